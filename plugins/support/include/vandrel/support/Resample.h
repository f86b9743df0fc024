#pragma once
// Resampling rasters: any output size, any method, nodata and masks honoured.
//
// Coordinates: the centre of source pixel k (along either axis) is at k + 0.5. A destination of
// n pixels covers the source window [x0, x0 + w): destination pixel i covers the footprint
// [x0 + i f, x0 + (i + 1) f) with f = w / n source pixels per destination pixel, and samples the
// source at its centre u = x0 + (i + 0.5) f.
//
// Kernels are written for enlarging; when shrinking (f > 1) they are stretched by f, so a
// destination pixel filters every source pixel its footprint spans instead of skipping some: the
// weight of source pixel k is w((k + 0.5 - u) / s) with s = max(1, f), over a support of r s.
// Every kernel is separable: a pass along rows, then one down the columns, each with weights
// computed once per destination column and row.
//
// Validity: a source sample is left out of every kernel when its pixel is masked out (mask byte
// 0), when it equals the nodata value, or when it is a floating-point NaN; the weights of the
// samples left in are renormalised to sum to one. Taps outside the source view are left out the
// same way, so an image edge is never darkened. A destination sample with no valid source
// sample under its kernel is invalid: it takes the nodata value (else NaN for floating-point
// types, 0 for integers) and its pixel is masked out in the destination mask when no sample of
// the pixel is valid. A valid sample a kernel computes never takes the nodata value: landing on
// it, it moves one step off (to the next value up, down at the top of the type).
//
// Results are clamped to the range of the valid source samples the kernel gives a weight to (so
// the negative lobes of Cubic and Lanczos never overshoot, at an edge of the data or of the
// type), then to the destination type's range; integers round to nearest, halves away from zero.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

enum class Resampling : int32_t {
  /// The source pixel under the sample point u: pixel ceil(u) - 1, so a point on a boundary
  /// (within 1e-7 pixel) takes the pixel above or left of it; halving takes each 2x2 block's
  /// upper-left pixel. Never stretched. An invalid pixel gives an invalid destination pixel.
  Nearest,
  /// Triangle: w(x) = 1 - |x| for |x| < 1; support 1.
  Bilinear,
  /// Keys cubic convolution, a = -0.5: w(x) = 1.5|x|^3 - 2.5|x|^2 + 1 for |x| < 1,
  /// -0.5|x|^3 + 2.5|x|^2 - 4|x| + 2 for 1 <= |x| < 2; support 2. Negative lobes.
  Cubic,
  /// Cubic B-spline (smoothing, positive): w(x) = (3|x|^3 - 6|x|^2 + 4) / 6 for |x| < 1,
  /// (2 - |x|)^3 / 6 for 1 <= |x| < 2; support 2.
  CubicSpline,
  /// Lanczos, three lobes: w(x) = sinc(x) sinc(x / 3) with sinc(t) = sin(pi t) / (pi t), for
  /// |x| < 3; support 3. Negative lobes.
  Lanczos,
  /// Gaussian of standard deviation 1/2: w(x) = exp(-2 x^2) for |x| < 1.5; support 1.5.
  Gauss,
  /// Mean over the footprint, each source pixel weighted by the length of the footprint it covers
  /// along each axis (a box of width f; exactly the 2x2 mean when halving).
  Average,
  /// Root of the mean square, weighted as Average.
  Rms,
  /// The most frequent value of the source pixels the footprint overlaps; among values equally
  /// frequent, the one that reaches that count first in reading order (row by row), so a block
  /// of distinct values gives its first.
  Mode,
  /// Least and greatest value of the source pixels the footprint overlaps.
  Min,
  Max,
  /// Order statistics of the n valid source pixels the footprint overlaps, sorted: the value of
  /// rank floor(p (n - 1)) for p = 1/2, 1/4 and 3/4 (always a source value, never a blend).
  Median,
  Q1,
  Q3
};

/// "nearest", "bilinear", "cubic", "cubicspline", "lanczos", "gauss", "average", "rms", "mode",
/// "min", "max", "median", "q1", "q3".
VD_SUPPORT_API const char* resamplingName(Resampling method);
/// The method of a name above (any case; "med" is taken for "median"); throws
/// InvalidArgumentException naming the known methods for anything else.
VD_SUPPORT_API Resampling resamplingFromName(const std::string& name);
/// The weight w(x) of a kernel method above, and its support r (0 for the other methods): for
/// resamplers that place their own taps, such as warping.
VD_SUPPORT_API double resamplingWeight(Resampling method, double x);
VD_SUPPORT_API double resamplingSupport(Resampling method);

/// Every method's name, in the order of the enumeration.
VD_SUPPORT_API std::vector<std::string> resamplingNames();
/// What a viewer expects when it resizes by f source pixels per destination pixel: Average when
/// shrinking, Bilinear when enlarging, Nearest at the same size.
VD_SUPPORT_API Resampling viewingResampling(double sourcePerDestination);
/// Whether the method picks a source value rather than blending them (Nearest, Mode, Min, Max,
/// Median, Q1, Q3): the choice for palette indices and class rasters.
VD_SUPPORT_API bool picksSourceValues(Resampling method);

/// Pixels of interleaved samples: width x height pixels of `samples` samples of `type`, rows
/// rowBytes apart. mask, when set, holds one byte per pixel (0: masked out), rows maskRowBytes
/// apart.
struct RasterView {
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  int width = 0, height = 0, samples = 1;
  void* data = nullptr;
  size_t rowBytes = 0;
  uint8_t* mask = nullptr;
  size_t maskRowBytes = 0;
};

struct ResampleOptions {
  Resampling method = Resampling::Average;
  /// The source window the destination covers, in source pixels from the view's upper-left corner.
  /// It may reach past the view: taps outside it are left out, and destination pixels with no tap
  /// are invalid. A zero width or height means the whole view.
  double x0 = 0, y0 = 0, width = 0, height = 0;
  /// A value whose source samples are left out, and which invalid destination samples take.
  bool hasNoData = false;
  double noData = 0;
};

/// Fills dst from src. Both views have the same sample type and number of samples. dst.mask, when
/// set, receives 255 for a pixel with a valid sample and 0 for one without. Throws
/// InvalidArgumentException for views that do not match, an unknown type or method, and a
/// negative or non-finite window; an empty destination is left alone.
VD_SUPPORT_API void resample(const RasterView& src, const RasterView& dst, const ResampleOptions& options);

/// Builds the next level of a pyramid while the rows of a level stream in, in order: a level of
/// width x height gives one of (width + 1) / 2 x (height + 1) / 2, whose pixel (i, j) covers the
/// pixels 2i, 2i + 1 and rows 2j, 2j + 1 (a last odd column or row alone). Only the rows the
/// method's kernel reads are kept: about 2 r + 2 rows for a kernel of support r, plus a band of
/// 32 rows of the smaller level, which are handed on together.
class VD_SUPPORT_API RowHalver {
 public:
  /// A row of the smaller level and its mask (null when the level has none), both valid during
  /// the call only.
  using Sink = std::function<void(const void* row, const uint8_t* mask)>;

  /// options give the method and the nodata value (its window is set here); withMask: rows come
  /// with a mask row and the smaller level gets one.
  RowHalver(ImageBufferInfo::SampleType type, int width, int height, int samples, const ResampleOptions& options,
            bool withMask);

  /// The next row (and its mask when withMask); rows of the smaller level go to sink as soon as
  /// every row they read has arrived, the last ones with the last row.
  void push(const void* row, const uint8_t* mask, const Sink& sink);

  int outputWidth() const { return (width + 1) / 2; }
  int outputHeight() const { return (height + 1) / 2; }

 private:
  void emit(int count, const Sink& sink);

  ImageBufferInfo::SampleType type;
  int width, height, samples;
  ResampleOptions options;
  bool withMask;
  size_t rowBytes;
  std::vector<int> firstRow, lastRow;  // the rows each row of the smaller level reads
  int received = 0, base = 0, next = 0;
  std::vector<uint8_t> rows, masks, band, bandMasks;
};

}  // namespace Support
}  // namespace Vandrel
