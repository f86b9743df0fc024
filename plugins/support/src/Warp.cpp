// Warping: per strip, source coordinates from an approximate transformer, one decode of the
// source window, and a sampler per target pixel, rows in parallel.
#include <vandrel/support/Warp.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/file/URL.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/support/CoordinateTransform.h>
#include <vandrel/support/RowFill.h>
#include <vandrel/support/ThreadPool.h>

#include "ModalValue.h"
#include "SourceNoData.h"

namespace Vandrel {
namespace Support {
namespace {

// Marks a target pixel without a source position. Infinity fails both the isfinite tests and the
// comparison with the source's size, so such a pixel ends up as fill.
constexpr double kInvalid = std::numeric_limits<double>::infinity();

// A system given in the options wins over the one in the source's metadata.
Crs sourceCrsOf(ImageSource& source, const WarpOptions& o) {
  const Crs crs = o.source ? o.source : Crs::fromMetadata(source.getMetadata());
  if (!crs) throw Exception("warp: the source has no coordinate reference system; give one");
  return crs;
}

// The transform must be invertible because warping runs backwards, from target pixels to source
// pixels.
AffineTransform sourceTransformOf(ImageSource& source) {
  const AffineTransform t = AffineTransform::ofSource(source);
  if (t.isNull() || !t.isInvertible()) throw Exception("warp: the source is not georeferenced");
  return t;
}

// Bounds of four zeros count as not given, and warpGrid then derives them from the source's
// footprint.
bool boundsSet(const MapBounds& b) { return b.minX != 0 || b.minY != 0 || b.maxX != 0 || b.maxY != 0; }

// Transformers handed to the pool's workers, one per worker at a time and kept for later strips.
class TransformPool {
 public:
  TransformPool(const Crs& from, const Crs& to) : from(from), to(to) {}
  std::unique_ptr<CoordinateTransform> take() {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!free.empty()) {
        auto t = std::move(free.back());
        free.pop_back();
        return t;
      }
    }
    // Built after the lock is released, so that threads which need a new transformer at the same
    // time do not wait for each other.
    return std::make_unique<CoordinateTransform>(from, to);
  }
  // The list grows only to the number of transformers that were out at once. One that is not given
  // back, as when a row throws, is simply destroyed by its owner.
  void give(std::unique_ptr<CoordinateTransform> t) {
    std::lock_guard<std::mutex> hold(lock);
    free.push_back(std::move(t));
  }

 private:
  Crs from, to;
  std::mutex lock;
  std::vector<std::unique_ptr<CoordinateTransform>> free;
};

// Target pixel (column i of row j, at its centre) to full-resolution source pixel coordinates.
struct Mapping {
  AffineTransform target, sourceInverse;
  // Returns false, with x and y untouched, when the point has no finite position in the source's
  // system. Results are continuous coordinates: the centre of the first source pixel is 0.5, not
  // 0.
  bool exact(const CoordinateTransform& ct, double i, double j, double& x, double& y) const {
    const std::array<double, 2> m = target.apply(i + 0.5, j + 0.5);
    double mx = m[0], my = m[1];
    if (!ct.inverse(mx, my) || !std::isfinite(mx) || !std::isfinite(my)) return false;
    const std::array<double, 2> p = {sourceInverse.a * mx + sourceInverse.b * my + sourceInverse.c,
                                     sourceInverse.d * mx + sourceInverse.e * my + sourceInverse.f};
    x = p[0], y = p[1];
    return true;
  }

  // Columns i0 to i0 + width - 1 of row j: exact at the ends of spans of at most 64 pixels, each
  // span split at its middle until linear interpolation there is within maxError.
  void row(const CoordinateTransform& ct, int j, int i0, int width, double maxError, double* xs, double* ys) const {
    // Tells which columns already have a value, so that shared span ends are transformed once and
    // interpolation never overwrites an exact result.
    std::vector<char> known(size_t(width), 0);
    auto at = [&](int i) {
      if (!known[size_t(i)]) {
        if (!exact(ct, i0 + i, j, xs[i], ys[i])) xs[i] = ys[i] = kInvalid;
        known[size_t(i)] = 1;
      }
    };
    std::vector<std::pair<int, int>> spans;
    // Neighbouring spans share an end. A width of 130 gives 0 to 64, 64 to 128 and 128 to 129.
    for (int a = 0; a < width - 1; a += 64) spans.push_back({a, std::min(a + 64, width - 1)});
    // A width of 1 yields no span at all, so its only column must be computed here.
    at(0);
    while (!spans.empty()) {
      const auto [a, b] = spans.back();
      spans.pop_back();
      at(a), at(b);
      // Nothing lies between adjacent columns, which is also what ends the splitting.
      if (b - a <= 1) continue;
      const int m = (a + b) / 2;
      at(m);
      // The middle is not halfway in a span of odd length: from 0 to 5 it is column 2, and t is
      // 0.4.
      const double t = double(m - a) / (b - a);
      // A span with an invalid point is split down to single columns. This keeps the edge of the
      // transformable area sharp, and keeps infinities out of the interpolation, where they would
      // turn into NaN.
      const bool finite = std::isfinite(xs[a]) && std::isfinite(xs[b]) && std::isfinite(xs[m]);
      if (finite && std::hypot(xs[a] + t * (xs[b] - xs[a]) - xs[m], ys[a] + t * (ys[b] - ys[a]) - ys[m]) <= maxError) {
        for (int i = a + 1; i < b; ++i) {
          // The middle column and any other computed before keep their exact values.
          if (known[size_t(i)]) continue;
          const double u = double(i - a) / (b - a);
          xs[i] = xs[a] + u * (xs[b] - xs[a]);
          ys[i] = ys[a] + u * (ys[b] - ys[a]);
          known[size_t(i)] = 1;
        }
        continue;
      }
      // The middle becomes an end of both halves, and its value is reused from xs and ys.
      spans.push_back({a, m});
      spans.push_back({m, b});
    }
  }
};

template <class T>
T toSample(double v) {
  if (std::is_integral<T>::value) {
    v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    return static_cast<T>(
        std::clamp(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
  }
  return static_cast<T>(v);
}

// A kernel tabulated at 1/1024 pixel with linear interpolation in between (within 1e-7 of the
// formula for every kernel): the sampler evaluates it at every tap of every pixel, where sines
// and exponentials would cost more than the rest of the warp.
class KernelTable {
 public:
  explicit KernelTable(Resampling m) : support(resamplingSupport(m)) {
    // Methods without a kernel leave the table empty. The sampler decides by the same support
    // value and does not look anything up for them.
    if (support <= 0) return;
    values.resize(size_t(support * kSteps) + 2);
    for (size_t k = 0; k < values.size(); ++k) values[k] = resamplingWeight(m, double(k) / kSteps);
    // The last entry is forced to zero so that interpolation fades out at the end of the support.
    // A support of 2 gives 2050 entries, of which index 2049 is this zero.
    values.back() = 0;
  }
  // The kernel is taken as symmetric, hence the absolute value. At x = 0.5 the position is 512 and
  // that entry is returned as it is.
  double operator()(double x) const {
    const double a = std::fabs(x) * kSteps;
    // Keeps k + 1 inside the table. The negated test sends NaN to 0 as well.
    if (!(a < double(values.size() - 1))) return 0;
    const size_t k = size_t(a);
    const double f = a - double(k);
    return values[k] + f * (values[k + 1] - values[k]);
  }

 private:
  static constexpr int kSteps = 1024;
  double support;
  std::vector<double> values;
};

// A decoded source window at some level and how to sample it.
template <class T>
struct Sampler {
  // Null when no pixel of the block falls inside the source; sampleRows then writes fill without
  // calling sample.
  const T* data;
  size_t rowPixels;  // pixels between rows
  int width, height, samples;
  Resampling method;
  double scale;  // window pixels per target pixel
  bool hasNoData;
  const uint8_t* mask;  // one byte per window pixel, 0: masked out; null: none
  size_t maskRow;
  double noData;
  T fill;
  const KernelTable* kernelTable;

  // The self-comparison finds NaN, which is always treated as missing in floating-point data, even
  // when no nodata value is set. The nodata comparison is made in double, so the value need not be
  // representable in T.
  bool valid(T v) const {
    if (!std::is_integral<T>::value && v != v) return false;
    return !(hasNoData && double(v) == noData);
  }
  // The offset is counted in samples rather than bytes, and x and y are relative to the window,
  // not to the whole level.
  const T* pixel(int x, int y) const { return data + (size_t(y) * rowPixels + size_t(x)) * size_t(samples); }
  bool masked(int x, int y) const { return mask && !mask[size_t(y) * maskRow + size_t(x)]; }

  // Kernels over integer samples without a nodata value: every tap is valid, so the weights are
  // normalised once per pixel. False when they cancel out (the general path handles that).
  static constexpr int kFastTaps = 24;
  // The caller must have checked that at most kFastTaps taps fall on each axis, since the weights
  // live in fixed arrays. Nothing is written to out before the weight sum is accepted, so a false
  // return leaves the pixel for the general path.
  bool sampleFast(double u, double v, double s, int x0, int x1, int y0, int y1, T* out) const {
    double wx[kFastTaps], wy[kFastTaps], sx = 0, sy = 0;
    const int nx = x1 - x0 + 1, ny = y1 - y0 + 1;
    // The kernel is separable, so the sum over all taps equals the product of the two axis sums,
    // and one factor normalises every channel.
    for (int k = 0; k < nx; ++k) sx += wx[k] = (*kernelTable)((x0 + k + 0.5 - u) / s);
    for (int k = 0; k < ny; ++k) sy += wy[k] = (*kernelTable)((y0 + k + 0.5 - v) / s);
    // Also catches an empty tap range, whose sums are zero, and a negative product.
    if (!(sx * sy > 1e-4)) return false;
    const double norm = 1 / (sx * sy);
    const bool clamp = method == Resampling::Cubic || method == Resampling::Lanczos;
    for (int c = 0; c < samples; ++c) {
      // The range of the contributing taps is tracked because Cubic and Lanczos have negative
      // weights and may overshoot next to sharp edges. Taps of zero weight are left out of it.
      double a = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
      for (int y = 0; y < ny; ++y) {
        if (wy[y] == 0) continue;
        const T* p = pixel(x0, y0 + y) + c;
        double row = 0;
        for (int x = 0; x < nx; ++x, p += samples) {
          row += wx[x] * double(*p);
          if (clamp && wx[x] != 0) lo = std::min(lo, double(*p)), hi = std::max(hi, double(*p));
        }
        a += wy[y] * row;
      }
      double r = a * norm;
      if (clamp) r = std::clamp(r, lo, hi);
      out[c] = toSample<T>(r);
    }
    return true;
  }

  // Writes the samples of the target pixel whose centre falls at (u, v) in window pixels.
  void sample(double u, double v, T* out, std::vector<double>& wx, std::vector<double>& wy, std::vector<double>& values,
              std::vector<std::pair<double, size_t>>& scratch) const {
    if (method == Resampling::Nearest) {
      // The limits catch a position that lands just past the window. Validity is tested per
      // sample, so one channel may be filled while the others are copied.
      const int x = std::clamp(int(std::floor(u)), 0, width - 1), y = std::clamp(int(std::floor(v)), 0, height - 1);
      const T* p = pixel(x, y);
      for (int s = 0; s < samples; ++s) out[s] = valid(p[s]) && !masked(x, y) ? p[s] : fill;
      return;
    }
    const double r = resamplingSupport(method);
    const bool kernel = r > 0;
    // When shrinking, the kernel is stretched so that it covers every window pixel under the
    // target pixel; when enlarging, it stays at its natural width. The area methods use the true
    // footprint, kept above zero so that the box is not empty.
    const double s = kernel ? std::max(1.0, scale) : std::max(scale, 1e-9);
    int x0, x1, y0, y1;
    if (kernel) {
      // Takes the pixels whose centres lie within r * s of u. For u = 10.3 and r * s = 2 these are
      // 8 to 11.
      x0 = int(std::ceil(u - r * s - 0.5)), x1 = int(std::floor(u + r * s - 0.5));
      y0 = int(std::ceil(v - r * s - 0.5)), y1 = int(std::floor(v + r * s - 0.5));
    } else {
      // Takes every pixel the box touches, even partly. For u = 10.3 and s = 3 the box runs from
      // 8.8 to 11.8 and again gives 8 to 11.
      x0 = int(std::floor(u - s / 2)), x1 = int(std::ceil(u + s / 2)) - 1;
      y0 = int(std::floor(v - s / 2)), y1 = int(std::ceil(v + s / 2)) - 1;
    }
    // Taps beyond the window are dropped, not repeated from the edge; dividing by the sum of the
    // remaining weights makes up for them.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width - 1), y1 = std::min(y1, height - 1);
    // The fast path does no validity test, so it is limited to data in which no tap can be
    // missing.
    if (kernel && std::is_integral<T>::value && !hasNoData && !mask && x1 - x0 < kFastTaps && y1 - y0 < kFastTaps &&
        sampleFast(u, v, s, x0, x1, y0, y1, out))
      return;
    wx.clear(), wy.clear();
    // Without a kernel the weight is the length of the pixel that the box covers: for the box from
    // 8.8 to 11.8 the weights are 0.2, 1, 1 and 0.8.
    for (int x = x0; x <= x1; ++x)
      wx.push_back(kernel ? (*kernelTable)((x + 0.5 - u) / s)
                          : std::max(0.0, std::min(x + 1.0, u + s / 2) - std::max(double(x), u - s / 2)));
    for (int y = y0; y <= y1; ++y)
      wy.push_back(kernel ? (*kernelTable)((y + 0.5 - v) / s)
                          : std::max(0.0, std::min(y + 1.0, v + s / 2) - std::max(double(y), v - s / 2)));
    const bool clamp = method == Resampling::Cubic || method == Resampling::Lanczos;
    for (int c = 0; c < samples; ++c) {
      // a and b sum the weighted values and weights of the valid taps, while pa and pb do the same
      // for positive weights only.
      double a = 0, b = 0, lo = HUGE_VAL, hi = -HUGE_VAL, pa = 0, pb = 0;
      values.clear();
      for (int y = y0; y <= y1; ++y) {
        const double wyv = wy[size_t(y - y0)];
        if (std::fabs(wyv) < 1e-9) continue;
        for (int x = x0; x <= x1; ++x) {
          const double w = wyv * wx[size_t(x - x0)];
          // Taps of practically no weight are skipped altogether, so that they neither widen the
          // clamping range nor count in the ranked methods.
          if (std::fabs(w) < 1e-12) continue;
          const T sv = pixel(x, y)[c];
          if (!valid(sv) || masked(x, y)) continue;
          const double value = double(sv);
          if (kernel || method == Resampling::Average || method == Resampling::Rms) {
            // Rms averages squares; the root is taken after the division.
            const double q = method == Resampling::Rms ? value * value : value;
            a += w * q, b += w;
            if (w > 0) pa += w * q, pb += w;
          }
          lo = std::min(lo, value), hi = std::max(hi, value);
          // Mode, Min, Max, Median and the quartiles count each touched pixel once, however little
          // of it the box covers.
          if (!kernel) values.push_back(value);
        }
      }
      // The range is still inverted, so no tap was valid in this channel and the other channels
      // are decided separately.
      if (!(hi >= lo)) {
        out[c] = fill;
        continue;
      }
      double result;
      if (kernel || method == Resampling::Average || method == Resampling::Rms) {
        // Missing taps can leave mostly negative weights, and dividing by a sum near zero would
        // blow the value up. The average over the positive weights replaces it then, and the
        // smallest valid value is the last resort.
        result = b > 1e-4 ? a / b : pb > 0 ? pa / pb : lo;
        if (method == Resampling::Rms) result = std::sqrt(std::max(result, 0.0));
        if (clamp) result = std::clamp(result, lo, hi);
      } else if (method == Resampling::Mode) {
        result = modalValue(values, scratch);
      } else {
        // NaN has been removed by valid() before this point, which sorting needs to have a
        // consistent order.
        std::sort(values.begin(), values.end());
        switch (method) {
          case Resampling::Min: result = values.front(); break;
          case Resampling::Max: result = values.back(); break;
          // The rank is rounded down, so the result is always a value that occurs in the data: of
          // four values the median is the second, not a mean of two.
          case Resampling::Median: result = values[size_t(std::floor(0.5 * double(values.size() - 1)))]; break;
          case Resampling::Q1: result = values[size_t(std::floor(0.25 * double(values.size() - 1)))]; break;
          default: result = values[size_t(std::floor(0.75 * double(values.size() - 1)))];
        }
      }
      out[c] = toSample<T>(result);
    }
  }
};

// xs and ys hold full-resolution source coordinates, row after row. They are scaled to the chosen
// level and shifted to the window's origin: with x = 100.5, a level at half size and a window
// starting at 40, u is 10.25.
template <class T>
void sampleRows(const Sampler<T>& sampler, const std::vector<double>& xs, const std::vector<double>& ys, int width,
                int rows, double toLevelX, double toLevelY, double originX, double originY, int fullW, int fullH,
                uint8_t* band, size_t pitch) {
  ThreadPool::shared().parallelFor(rows, [&](int r) {
    // The scratch vectors belong to one row, as rows run on different threads. Each row writes
    // only its own part of the band, so no lock is needed.
    std::vector<double> wx, wy, values;
    std::vector<std::pair<double, size_t>> scratch;
    T* out = reinterpret_cast<T*>(band + size_t(r) * pitch);
    // The output pointer advances in the loop header, so that the early continue moves it too.
    for (int i = 0; i < width; ++i, out += sampler.samples) {
      const double x = xs[size_t(r) * width + i], y = ys[size_t(r) * width + i];
      // A target pixel whose centre falls outside the source is outside.
      if (!(x >= 0 && y >= 0 && x < fullW && y < fullH) || sampler.data == nullptr) {
        // The test above is negated so that infinity and NaN count as outside.
        std::fill(out, out + sampler.samples, sampler.fill);
        continue;
      }
      sampler.sample(x * toLevelX - originX, y * toLevelY - originY, out, wx, wy, values, scratch);
    }
  });
}

// Fills blocks of the grid's pixels, each from one decode of the source window it reads.
class Warper {
 public:
  Warper(const SmartPointer<ImageSource>& source, const WarpOptions& o, const WarpGrid& grid,
         const ImageBufferInfo& layout, const SmartPointer<VD_ProcessCallbacks>& callbacks)
      : source(source),
        o(o),
        grid(grid),
        mapping{grid.transform, sourceTransformOf(*source).inverse()},
        transforms(sourceCrsOf(*source, o), grid.crs),
        tight(ImageBufferInfo::Interleaved, layout.colorSpace(), layout.getSampleType()),
        samples(layout.colorSpace().samplesPerPixel()),
        pixelBytes(size_t(samples) * size_t(tight.bytesPerSample())),
        nav(source),
        table(o.method) {
    // The rows are built interleaved in the tight layout, which takes just the colour space and
    // sample type from the requested one.
    if (layout.bandDistribution() != ImageBufferInfo::Interleaved)
      throw InvalidArgumentException("warp: the output's layout must be interleaved");
    if (grid.width < 1 || grid.height < 1) throw InvalidArgumentException("warp: an empty grid");
    transforms.give(transforms.take());  // fails here, before any pixel, when PROJ knows no way
    // Read from the source's metadata and used to recognise missing input; the value written to
    // missing output is the grid's own.
    hasSrcNoData = sourceNoData(source->getMetadata(), srcNoData);
    if (callbacks.get()) nav.setCallbacks(callbacks);
    if (o.mask.get()) {
      // Mask pixels are looked up with source coordinates, so a different size would mask the
      // wrong places.
      if (o.mask->getDimensions() != source->getDimensions() || o.mask->getColorSpace().samplesPerPixel() != 1)
        throw InvalidArgumentException("warp: the mask must have one band and the source's size");
      maskNav = std::make_unique<ImageNavigator>(o.mask);
    }
  }

  size_t bytesPerPixel() const { return pixelBytes; }

  // Rows j0 to j0 + rows - 1, columns i0 to i0 + width - 1 of the grid into dst, rows pitch
  // bytes apart.
  void fill(int j0, int rows, int i0, int width, uint8_t* dst, size_t pitch) {
    const int fullW = source->getWidth(), fullH = source->getHeight();
    xs.assign(size_t(rows) * width, kInvalid);
    ys.assign(size_t(rows) * width, kInvalid);
    // The transformer's spans start at whole multiples of 64 columns, so that a window computes
    // the coordinates the whole row has: the columns around the window up to those are computed.
    const int from = i0 / 64 * 64, to = std::min((i0 + width - 1) / 64 * 64 + 64, grid.width - 1);
    ThreadPool::shared().parallelFor(rows, [&](int r) {
      std::unique_ptr<CoordinateTransform> ct = transforms.take();
      double* x = xs.data() + size_t(r) * width;
      double* y = ys.data() + size_t(r) * width;
      // A whole row always takes this branch and is written in place, without the wide copies.
      if (from == i0 && to == i0 + width - 1) {
        mapping.row(*ct, j0 + r, i0, width, o.maxError, x, y);
      } else {
        std::vector<double> wideX(size_t(to - from + 1)), wideY(size_t(to - from + 1));
        mapping.row(*ct, j0 + r, from, to - from + 1, o.maxError, wideX.data(), wideY.data());
        std::copy_n(wideX.begin() + (i0 - from), width, x);
        std::copy_n(wideY.begin() + (i0 - from), width, y);
      }
      transforms.give(std::move(ct));
    });
    // The source pixels the rows read, and how many there are per target pixel.
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL, scaleSum = 0;
    int scaleCount = 0;
    for (int r = 0; r < rows; ++r)
      for (int i = 0; i < width; ++i) {
        const size_t k = size_t(r) * width + i;
        const double x = xs[k], y = ys[k];
        // Positions outside the source do not enlarge the window, and they get fill later anyway.
        if (!(x >= 0 && y >= 0 && x < fullW && y < fullH)) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        // The distance between the source positions of two neighbours is the number of source
        // pixels per target pixel. Every sixteenth column is enough for a mean.
        if (i + 1 < width && std::isfinite(xs[k + 1]) && (i % 16) == 0) {
          scaleSum += std::hypot(xs[k + 1] - x, ys[k + 1] - y);
          ++scaleCount;
        }
      }
    ImageBuffer read, maskRead;
    // With nothing measured, as in a block one column wide, a scale of one keeps the
    // full-resolution level.
    double scale = scaleCount ? scaleSum / scaleCount : 1.0;
    int level = 0;
    // Looks for the smallest level that is still at least as fine as the target. With a scale of
    // 5, levels 1 and 2 leave 2.5 and 1.25 and qualify, while level 3 would leave 0.625.
    // Synthesized levels are passed over, but the search goes on behind them.
    for (int l = 1; l < source->getNumLevels() && scale / std::ldexp(1.0, l) >= 1.0; ++l)
      if (!isSynthesizedLevel(*source, l)) level = l;
    const std::array<int, 2> size = levelSize(*source, level);
    // The ratio comes from the level's real size, since whole pixel counts need not be an exact
    // power of two apart.
    const double toLevelX = double(size[0]) / fullW, toLevelY = double(size[1]) / fullH;
    const double levelScale = scale * std::max(toLevelX, toLevelY);
    // The margin around the window covers the sampler's taps: the kernel's radius, or half a pixel
    // for the area methods, stretched just as sample() stretches it, plus one pixel for rounding.
    const double reach = std::max(0.5, resamplingSupport(o.method)) * std::max(1.0, levelScale) + 1;
    // These values describe an empty window and remain when no target pixel falls inside the
    // source; nothing is decoded then.
    int bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;
    if (maxX >= minX) {
      // Both corners are inclusive and given in pixels of the chosen level.
      bx0 = std::clamp(int(std::floor(minX * toLevelX - reach)), 0, size[0] - 1);
      by0 = std::clamp(int(std::floor(minY * toLevelY - reach)), 0, size[1] - 1);
      bx1 = std::clamp(int(std::ceil(maxX * toLevelX + reach)), 0, size[0] - 1);
      by1 = std::clamp(int(std::ceil(maxY * toLevelY + reach)), 0, size[1] - 1);
      read.setProperties(tight);
      if (nav.isZoomable()) nav.setLevel(level);
      nav.setSupport(ImageNavigator::Rect(_point<int>(bx0, by0, 0), _point<int>(bx1, by1, 0)));
      nav.loadImage(read);
      if (maskNav) {
        if (maskNav->isZoomable()) maskNav->setLevel(std::min(level, o.mask->getNumLevels() - 1));
        maskNav->setSupport(ImageNavigator::Rect(_point<int>(bx0, by0, 0), _point<int>(bx1, by1, 0)));
        // The mask is requested as 8-bit grey whatever its own type, because the sampler reads one
        // byte per pixel.
        maskRead.setProperties(
            ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
        maskNav->loadImage(maskRead);
      }
    }
    // The argument is only a tag: its type picks the sample type for which the sampler is
    // instantiated.
    auto run = [&](auto tag) {
      using T = decltype(tag);
      Sampler<T> s;
      // Null tells sampleRows that nothing was decoded.
      s.data = maxX >= minX ? static_cast<const T*>(read.getData()) : nullptr;
      s.rowPixels = maxX >= minX ? size_t(read.getRowBytes()) / pixelBytes : 0;
      s.width = bx1 - bx0 + 1, s.height = by1 - by0 + 1, s.samples = samples;
      s.method = o.method, s.scale = levelScale;
      s.hasNoData = hasSrcNoData, s.noData = srcNoData;
      s.mask = maskNav && maxX >= minX ? static_cast<const uint8_t*>(maskRead.getData()) : nullptr;
      s.maskRow = maskNav && maxX >= minX ? size_t(maskRead.getRowBytes()) : 0;
      // The nodata value is fitted to the sample type, so -9999 becomes 0 in unsigned bytes.
      // Without one, missing pixels are zero.
      s.fill = grid.hasNoData ? toSample<T>(grid.noData) : T(0);
      s.kernelTable = &table;
      sampleRows<T>(s, xs, ys, width, rows, toLevelX, toLevelY, bx0, by0, fullW, fullH, dst, pitch);
    };
    switch (tight.getSampleType()) {
      case ImageBufferInfo::UInt8: run(uint8_t()); break;
      case ImageBufferInfo::UInt16: run(uint16_t()); break;
      case ImageBufferInfo::UInt32: run(uint32_t()); break;
      case ImageBufferInfo::Int8: run(int8_t()); break;
      case ImageBufferInfo::Int16: run(int16_t()); break;
      case ImageBufferInfo::Int32: run(int32_t()); break;
      case ImageBufferInfo::Float32: run(float()); break;
      case ImageBufferInfo::Float64: run(double()); break;
      default: throw InvalidArgumentException("warp: unknown sample type");
    }
  }

  const ImageBufferInfo& layout() const { return tight; }

 private:
  SmartPointer<ImageSource> source;
  WarpOptions o;
  WarpGrid grid;
  Mapping mapping;
  TransformPool transforms;
  // The order of these members matters, since they are initialised as declared: samples is read
  // from the layout passed in, and pixelBytes needs both tight and samples.
  ImageBufferInfo tight;
  int samples;
  size_t pixelBytes;
  ImageNavigator nav;
  std::unique_ptr<ImageNavigator> maskNav;
  KernelTable table;
  bool hasSrcNoData = false;
  double srcNoData = 0;
  std::vector<double> xs, ys;
};

}  // namespace

// Checks the options, finds the target bounds and then settles the pixel size from a given size, a
// given resolution or the source's own detail. The grid is always north-up, with its origin at the
// upper left corner of the bounds.
WarpGrid warpGrid(ImageSource& source, const WarpOptions& o) {
  if (!o.target) throw InvalidArgumentException("warp: no target coordinate reference system");
  if ((o.resX != 0 || o.resY != 0) && (o.width != 0 || o.height != 0))
    throw InvalidArgumentException("warp: give the target resolution or its size, not both");
  // Zero for both means not given; one alone, negative numbers, NaN and infinities are refused.
  if (o.resX < 0 || o.resY < 0 || (o.resX > 0) != (o.resY > 0) || !std::isfinite(o.resX) || !std::isfinite(o.resY))
    throw InvalidArgumentException("warp: the target resolution needs two positive numbers");
  if (o.width < 0 || o.height < 0 || (o.width > 0) != (o.height > 0))
    throw InvalidArgumentException("warp: the target size needs a positive width and height");
  // Row splitting compares against this error, and the negated test refuses NaN too.
  if (!(o.maxError > 0)) throw InvalidArgumentException("warp: the transformer's error must be positive");
  const Crs from = sourceCrsOf(source, o);
  const AffineTransform st = sourceTransformOf(source);
  const CoordinateTransform ct(from, o.target);
  const int w = source.getDimensions().getWidth(), h = source.getDimensions().getHeight();

  MapBounds b = o.bounds;
  if (boundsSet(b)) {
    if (!(b.maxX > b.minX && b.maxY > b.minY) || !std::isfinite(b.minX) || !std::isfinite(b.maxX) ||
        !std::isfinite(b.minY) || !std::isfinite(b.maxY))
      throw InvalidArgumentException("warp: the target bounds need MINX < MAXX and MINY < MAXY");
  } else {
    // The footprint: points along the edges and across the inside.
    constexpr int kSteps = 20;
    // Starts inverted, so that the first transformed point sets all four sides and a footprint
    // without any stays recognisable below.
    b = MapBounds{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int gy = 0; gy <= kSteps; ++gy)
      for (int gx = 0; gx <= kSteps; ++gx) {
        // Gives 21 by 21 points, corners included. The inside is sampled as well because a
        // projection may have its extremes there, for example around a pole.
        const std::array<double, 2> m = st.apply(double(w) * gx / kSteps, double(h) * gy / kSteps);
        double x = m[0], y = m[1];
        // Points that the target system cannot represent are left out, so a source that is partly
        // transformable still gets a grid.
        if (!ct.forward(x, y) || !std::isfinite(x) || !std::isfinite(y)) continue;
        b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
      }
    // Fails when no point was transformed, or when all of them fall on one line along an axis.
    if (!(b.maxX > b.minX && b.maxY > b.minY))
      throw Exception("warp: the source's footprint does not transform into the target coordinate reference system");
  }
  double rx = o.resX, ry = o.resY;
  WarpGrid g;
  g.crs = o.target;
  if (o.width > 0) {
    g.width = o.width, g.height = o.height;
    // A given size keeps the bounds exactly, so the pixels may come out other than square.
    rx = (b.maxX - b.minX) / o.width, ry = (b.maxY - b.minY) / o.height;
  } else {
    // Testing one value is enough, as the checks above allow only both or neither.
    if (rx == 0) {
      // Square pixels, as many along the diagonal as the source has.
      const std::array<double, 2> p0 = st.apply(0, 0), p1 = st.apply(w, h);
      double x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1];
      // The diagonal of the bounds stands in when one of the two corners cannot be transformed.
      double diagonal = std::hypot(b.maxX - b.minX, b.maxY - b.minY);
      if (ct.forward(x0, y0) && ct.forward(x1, y1) && std::isfinite(x0 + y0 + x1 + y1))
        diagonal = std::hypot(x1 - x0, y1 - y0);
      // A diagonal of 5000 units over a source of 300 by 400 pixels, whose diagonal is 500, gives
      // pixels of 10 units.
      rx = ry = diagonal / std::hypot(double(w), double(h));
    }
    const double cw = std::round((b.maxX - b.minX) / rx), chh = std::round((b.maxY - b.minY) / ry);
    // Must come before the conversion to int, which is undefined for values out of range; NaN is
    // refused too.
    if (!(cw <= 2147483647.0 && chh <= 2147483647.0))
      throw InvalidArgumentException("warp: the target grid would have more than 2^31 pixels a side");
    g.width = std::max(1, int(cw)), g.height = std::max(1, int(chh));
    // The upper left corner stays and the other two sides move to a whole number of pixels: 1000
    // units at 30 per pixel become 33 columns and 990 units.
    b.maxX = b.minX + rx * g.width;
    b.minY = b.maxY - ry * g.height;
  }
  if (!(rx > 0 && ry > 0)) throw InvalidArgumentException("warp: the target grid is empty");
  // Rows run downwards while y runs upwards, hence the negative step.
  g.transform = AffineTransform(rx, 0, b.minX, 0, -ry, b.maxY);
  g.hasNoData = o.hasNoData;
  g.noData = o.noData;
  // The source's nodata value is used only when the options give none.
  if (!g.hasNoData) g.hasNoData = sourceNoData(source.getMetadata(), g.noData);
  return g;
}

void warp(const SmartPointer<ImageSource>& source, const WarpOptions& o, const WarpGrid& grid, ImageBuffer& out,
          const SmartPointer<VD_ProcessCallbacks>& callbacks) {
  if (!source.get()) throw NullPointerException("warp: no source");
  Warper warper(source, o, grid, out.getProperties(), callbacks);
  const size_t bandRow = size_t(grid.width) * warper.bytesPerPixel();
  // Each group of rows needs one decode of the source area below it, so fewer rows keep both the
  // band and that window small.
  constexpr int kRowsAtOnce = 64;
  std::vector<uint8_t> band;
  // Strips are filled in the order the buffer offers them, over the full width of the grid.
  while (out.hasMoreStrips()) {
    const auto strip = out.getCurrentStripRect();
    for (int done = 0; done < strip.getHeight(); done += kRowsAtOnce) {
      const int rows = std::min(kRowsAtOnce, strip.getHeight() - done);
      band.assign(size_t(rows) * bandRow, 0);
      // The grid wants its own row number, strip start included, whereas the load below places the
      // rows by their offset within the strip.
      warper.fill(strip.ul.y + done, rows, 0, grid.width, band.data(), bandRow);
      out.load(band.data(), _dimension<int>(grid.width, rows), int(bandRow), warper.layout(), _point<int>(0, done, 0));
    }
    out.nextStrip();
  }
}

namespace {

// The grid of a level of the warped source: the same extent in fewer, larger pixels.
WarpGrid levelGrid(const WarpGrid& grid, int level) {
  WarpGrid g = grid;
  g.width = levelSize(grid.width, level), g.height = levelSize(grid.height, level);
  // The transform is recomputed from the rounded sizes, so that a level covers the same area
  // although its sides are whole pixels.
  g.transform = grid.transform.atLevel(grid.width, grid.height, g.width, g.height);
  return g;
}

// Built once by warpedSource and then shared as const between the source and its decoders, which
// keeps it alive for whichever lasts longest.
struct WarpedImage {
  SmartPointer<ImageSource> source;
  WarpOptions options;
  WarpGrid grid;
  ImageBufferInfo layout;
};

// Rows of a level's grid, warped as they are asked for.
class WarpedRows : public RowReader {
 public:
  // Every reader has a Warper of its own, with its own navigators and coordinate buffers, so
  // decoders do not share changing state.
  WarpedRows(const WarpedImage& image, const WarpGrid& grid, int firstColumn, int columns,
             const SmartPointer<VD_ProcessCallbacks>& callbacks)
      : warper(image.source, image.options, grid, image.layout, callbacks),
        firstColumn(firstColumn),
        columns(columns) {}
  void read(unsigned char* dst, std::size_t pitch, int n) override {
    warper.fill(row, n, firstColumn, columns, dst, pitch);
    row += n;
  }
  // Skipped rows cost nothing, since fill can start at any row of the grid.
  void skip(int n) override { row += n; }

 private:
  Warper warper;
  int firstColumn, columns;
  // The next row to deliver, counted from the top of the level's grid.
  int row = 0;
};

class WarpedDecoder : public ImageDecoder {
 public:
  explicit WarpedDecoder(std::shared_ptr<const WarpedImage> image) : image(std::move(image)) {
    multiResolution = true;
    selective = true;
  }
  void initialize() override {}
  void finish() override {}
  void decode(ImageBuffer& buffer) override {
    // A negative level is treated as full size. The pixels are warped straight onto the smaller
    // grid rather than reduced from a larger result.
    const WarpGrid g = levelGrid(image->grid, std::max(level, 0));
    RowLayout rows;
    rows.width = g.width, rows.height = g.height, rows.info = image->layout;
    rows.pixelBytes = size_t(image->layout.colorSpace().samplesPerPixel()) * size_t(image->layout.bytesPerSample());
    // Only the columns of the support that lie in the grid are warped (none when it lies outside).
    rows.firstColumn = std::clamp(support.ul.x, 0, g.width - 1);
    rows.columns = std::clamp(support.lr.x, 0, g.width - 1) - rows.firstColumn + 1;
    WarpedRows reader(*image, g, rows.firstColumn, rows.columns, callbacks);
    fillFromRows(
        buffer, support, reader, rows, [this] { checkInterrupt(); }, [this](float done) { updateStatus(done); });
  }

 private:
  std::shared_ptr<const WarpedImage> image;
};

class WarpedSource : public ImageSourceImp {
 public:
  explicit WarpedSource(std::shared_ptr<const WarpedImage> i) : image(std::move(i)) {
    const ImageSource& src = *image->source;
    location = src.getLocation();
    // Position, coordinate system and nodata value all come from the grid, so the result describes
    // the target and not the source it was made from.
    geo = image->grid.transform.toGeoInfo();
    properties.setColorSpace(image->layout.colorSpace());
    properties.setClut(src.getProperties().getClut());
    defaultPixel = Pixel(image->layout);
    properties.setDefaultColor(defaultPixel);
    std::vector<MetadataElement> items;
    items.emplace_back(kCrsWktKey, image->grid.crs.toWkt2().c_str());
    if (image->grid.hasNoData) {
      char text[40];
      // Seventeen significant digits are enough to read back the same double.
      std::snprintf(text, sizeof text, "%.17g", image->grid.noData);
      items.emplace_back("GDAL::NODATA", text);
    }
    metadata.insert(items.data(), items.data() + items.size());
    // Levels are added until the longer side is at most 256 pixels, so a small grid has just one.
    while (std::max(levelSize(image->grid.width, levels - 1), levelSize(image->grid.height, levels - 1)) > 256)
      ++levels;
  }

  const URL& getLocation() override { return location; }
  _dimension<int> getDimensions() override { return _dimension<int>(image->grid.width, image->grid.height); }
  int getNumLevels() override { return levels; }
  const GeoInfo& getGeoInfo() override { return geo; }
  const MetadataReader* getMetadata() const override { return &metadata; }
  bool isEditable() override { return false; }
  const ImageProperties& getProperties() override { return properties; }
  const Pixel& getDefaultPixel() override { return defaultPixel; }
  // The decoder gets its own share of the image and does not depend on this object's lifetime.
  ImageDecoder* createDecoder() override { return new WarpedDecoder(image); }

 private:
  std::shared_ptr<const WarpedImage> image;
  URL location;
  GeoInfo geo;
  ImageProperties properties;
  Pixel defaultPixel;
  ZolvarMetadata metadata;
  int levels = 1;
};

}  // namespace

// No pixel is warped here. The grid is computed at once, so unsuitable options or a source without
// georeferencing fail in this call, whereas a mask of the wrong size is only noticed when a
// decoder runs.
SmartPointer<ImageSource> warpedSource(const SmartPointer<ImageSource>& source, const WarpOptions& options) {
  if (!source.get()) throw NullPointerException("warp: no source");
  auto image = std::make_shared<WarpedImage>();
  image->source = source;
  image->options = options;
  image->grid = warpGrid(*source, options);
  const Pixel& dp = source->getDefaultPixel();
  // The sample type is that of the source's default pixel, or 8-bit when that pixel holds no data.
  image->layout = ImageBufferInfo(ImageBufferInfo::Interleaved, source->getColorSpace(),
                                  dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8);
  return SmartPointer<ImageSource>(new ImageSource(SmartPointer<ImageSourceImp>(new WarpedSource(image))));
}

}  // namespace Support
}  // namespace Vandrel
