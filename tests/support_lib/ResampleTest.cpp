/*
 * Checks image resampling against a slow per-pixel reference and against values worked out by
 * hand. A test fills an Image, run wraps it and a new destination in views, sets the source window
 * and calls the resampler, and the result is compared in pixels and mask. The broad comparison
 * crosses sample types, geometries, resampling methods and ways of marking missing pixels. The
 * smaller tests pin down what a tolerance could hide: block means, ringing, masked edges, nodata
 * collisions, extreme values and refused arguments.
 */
#include <vandrel/support/Resample.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>

#include "support/ResampleReference.h"

using namespace Vandrel;
using ResampleReference::Image;
using Support::Resampling;

namespace {

// The loops over methods run through this list, so a method absent from it gets no comparison with
// the reference and no name round trip.
constexpr Resampling kAll[] = {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic,   Resampling::CubicSpline,
                               Resampling::Lanczos, Resampling::Gauss,    Resampling::Average, Resampling::Rms,
                               Resampling::Mode,    Resampling::Min,      Resampling::Max,     Resampling::Median,
                               Resampling::Q1,      Resampling::Q3};

// Left without a body on purpose of the specialisations below: a pixel type that has none fails to
// link instead of getting a wrong type tag.
template <class T>
ImageBufferInfo::SampleType typeOf();
template <>
ImageBufferInfo::SampleType typeOf<uint8_t>() {
  return ImageBufferInfo::UInt8;
}
template <>
ImageBufferInfo::SampleType typeOf<uint16_t>() {
  return ImageBufferInfo::UInt16;
}
template <>
ImageBufferInfo::SampleType typeOf<uint32_t>() {
  return ImageBufferInfo::UInt32;
}
template <>
ImageBufferInfo::SampleType typeOf<int8_t>() {
  return ImageBufferInfo::Int8;
}
template <>
ImageBufferInfo::SampleType typeOf<int16_t>() {
  return ImageBufferInfo::Int16;
}
template <>
ImageBufferInfo::SampleType typeOf<int32_t>() {
  return ImageBufferInfo::Int32;
}
template <>
ImageBufferInfo::SampleType typeOf<float>() {
  return ImageBufferInfo::Float32;
}
template <>
ImageBufferInfo::SampleType typeOf<double>() {
  return ImageBufferInfo::Float64;
}

// The view borrows the image's buffers, so the image must outlive it and its vectors must not be
// resized meanwhile. Rows are packed without padding. The mask has one byte per pixel, however
// many samples a pixel has, and is set only when the image has one.
template <class T>
Support::RasterView view(Image<T>& image) {
  Support::RasterView v;
  v.type = typeOf<T>();
  v.width = image.width;
  v.height = image.height;
  v.samples = image.samples;
  v.data = image.pixels.data();
  v.rowBytes = size_t(image.width) * image.samples * sizeof(T);
  if (!image.mask.empty()) {
    v.mask = image.mask.data();
    v.maskRowBytes = size_t(image.width);
  }
  return v;
}

// Samples spread over the type's range, with runs so that mode and the order statistics have ties.
template <class T>
Image<T> pattern(int width, int height, int samples, uint32_t seed) {
  Image<T> image;
  image.width = width, image.height = height, image.samples = samples;
  image.pixels.resize(size_t(width) * height * samples);
  uint32_t state = seed * 2654435761u + 7;
  for (auto& p : image.pixels) {
    state = state * 1664525u + 1013904223u;
    const uint32_t r = state >> 8;
    const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
    // The first matching divisor wins, so a multiple of 35 gives 0 and not the maximum. The other
    // integers fall on six even levels: for uint8_t 0, 51, 102, 153, 204 and 255. The frequent
    // zeros also serve as missing samples when the nodata value is 0. Floating samples run from
    // -2000.25 to 1999.75.
    if (std::numeric_limits<T>::is_integer)
      p = static_cast<T>((r % 5 == 0)    ? 0
                         : (r % 7 == 0)  ? hi
                         : (r % 11 == 0) ? lo
                                         : std::floor(lo + (hi - lo) * double(r % 6) / 5));
    else
      p = static_cast<T>(double(r % 4001) - 2000.25);
  }
  return image;
}

// The window x0, y0, w, h is in source pixels and may be fractional or reach past the image; it is
// stretched over the whole destination. The source is not const because view hands out a writable
// pointer.
template <class T>
Image<T> run(Image<T>& src, int width, int height, Resampling m, double x0, double y0, double w, double h,
             bool hasNoData = false, double noData = 0) {
  Image<T> dst;
  dst.width = width, dst.height = height, dst.samples = src.samples;
  dst.pixels.assign(size_t(width) * height * src.samples, T(0));
  // 77 is neither of the mask values the tests expect, 0 and 255, so a mask byte that the
  // resampler fails to write stands out.
  dst.mask.assign(size_t(width) * height, 77);
  Support::ResampleOptions o;
  o.method = m;
  o.x0 = x0, o.y0 = y0, o.width = w, o.height = h;
  o.hasNoData = hasNoData, o.noData = noData;
  Support::resample(view(src), view(dst), o);
  return dst;
}

// Two NaNs count as equal and a NaN against a number does not, since floating results are NaN
// where no valid source was found.
bool same(double a, double b, bool integer) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The engine sums small integers in float: a result a hair from .5 may round the other way.
  if (integer) return std::fabs(a - b) <= 1;
  // The tolerance is relative to b, the reference value, but never below 1e-4, so results near
  // zero are not held to an impossible precision. At 2000 it allows 0.2.
  return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b));
}

// The scale comes from the window, not from the image size. The first entry maps a 10 x 8 window
// of a 9 x 7 image to 5 x 4 pixels, a factor of exactly 2 with the window one pixel past the right
// and lower edges. The second shrinks by 11/4 across and 9/3 down.
struct Geometry {
  int srcW, srcH, dstW, dstH;
  double x0, y0, w, h;
};

// Halving (odd sides), shrinking by a fraction, enlarging, the same size shifted by a fraction,
// and a window reaching past the image.
const Geometry kGeometries[] = {{9, 7, 5, 4, 0, 0, 10, 8},
                                {11, 9, 4, 3, 0, 0, 11, 9},
                                {4, 3, 9, 7, 0, 0, 4, 3},
                                {6, 5, 6, 5, 0.3, -0.4, 6, 5},
                                {6, 6, 5, 5, -2, 1.5, 7.5, 6}};

// One call makes 210 comparisons: 5 geometries, 3 kinds of validity and 14 methods. The first
// sample out of tolerance ends the call, so later combinations of that type are then not run.
template <class T>
void compareWithReference(int samples) {
  for (const Geometry& g : kGeometries)
    for (int validity = 0; validity < 3; ++validity)  // none, a mask, a nodata value
      for (Resampling m : kAll) {
        SCOPED_TRACE(std::string(Support::resamplingName(m)) + " " + std::to_string(g.srcW) + "x" +
                     std::to_string(g.srcH) + " -> " + std::to_string(g.dstW) + "x" + std::to_string(g.dstH) +
                     " validity " + std::to_string(validity) + " samples " + std::to_string(samples));
        Image<T> src = pattern<T>(g.srcW, g.srcH, samples, uint32_t(g.srcW * 31 + validity));
        const bool hasNoData = validity == 2;
        if (validity == 1) {
          src.mask.resize(size_t(g.srcW) * g.srcH);
          // This hides the pixels whose index leaves 1 or 4 when divided by 5, two in five,
          // scattered so that windows mix valid and missing pixels.
          for (size_t k = 0; k < src.mask.size(); ++k) src.mask[k] = (k * 7 + 3) % 5 < 2 ? 0 : 1;
          // Index 0 would be valid by the formula above (3 is not below 2), so the corner is
          // hidden explicitly.
          src.mask[0] = 0;
        }
        const Image<T> got = run(src, g.dstW, g.dstH, m, g.x0, g.y0, g.w, g.h, hasNoData, 0);
        Image<T> want;
        want.width = g.dstW, want.height = g.dstH, want.samples = samples;
        ResampleReference::resample(src, want, m, g.x0, g.y0, g.w, g.h, hasNoData, 0);
        for (size_t k = 0; k < want.pixels.size(); ++k)
          ASSERT_TRUE(same(double(got.pixels[k]), double(want.pixels[k]), std::numeric_limits<T>::is_integer))
              << "sample " << k << ": " << double(got.pixels[k]) << " against " << double(want.pixels[k]);
        // Pixels may differ slightly, but validity may not: the masks must match byte for byte.
        EXPECT_EQ(got.mask, want.mask);
      }
}

TEST(Resample, EveryMethodAndTypeMatchesThePerPixelReference) {
  compareWithReference<uint8_t>(1);
  compareWithReference<uint8_t>(3);
  compareWithReference<uint16_t>(2);
  compareWithReference<uint32_t>(1);
  compareWithReference<int8_t>(1);
  compareWithReference<int16_t>(3);
  compareWithReference<int32_t>(1);
  compareWithReference<float>(1);
  compareWithReference<double>(4);
}

TEST(Resample, HalvingAveragesEachBlockAndNearestTakesItsUpperLeftPixel) {
  Image<uint8_t> src;
  src.width = 3, src.height = 2;
  src.pixels = {10, 11, 40,  //
                20, 22, 50};
  // The window is 4 wide although the image has 3 columns, which keeps two source columns per
  // output pixel. A width of 3 would give 1.5 columns each and blend the middle column into both.
  const Image<uint8_t> mean = run(src, 2, 1, Resampling::Average, 0, 0, 4, 2);
  EXPECT_EQ(mean.pixels, (std::vector<uint8_t>{16, 45}));  // 15.75 and 45: the odd column alone
  const Image<uint8_t> upperLeft = run(src, 2, 1, Resampling::Nearest, 0, 0, 4, 2);
  EXPECT_EQ(upperLeft.pixels, (std::vector<uint8_t>{10, 40}));
}

TEST(Resample, NegativeLobesStayWithinTheValuesTheKernelReads) {
  // A step from 20 to 200: cubic and lanczos ring on either side of it without the clamp, and
  // enlarging UInt8 would wrap or pin at the type's ends.
  Image<uint8_t> src;
  src.width = 8, src.height = 1;
  src.pixels = {20, 20, 20, 20, 200, 200, 200, 200};
  for (Resampling m : {Resampling::Cubic, Resampling::Lanczos}) {
    // Width 3 shrinks the row and 29 enlarges it, so the limits are tested with both stretched and
    // unstretched kernels.
    for (int width : {3, 29}) {
      const Image<uint8_t> out = run(src, width, 1, m, 0, 0, 8, 1);
      for (uint8_t v : out.pixels) {
        EXPECT_GE(v, 20) << Support::resamplingName(m) << " to " << width;
        EXPECT_LE(v, 200) << Support::resamplingName(m) << " to " << width;
      }
    }
  }
  Image<float> flat;
  flat.width = 6, flat.height = 6;
  flat.pixels.assign(36, 3.25f);
  // With equal samples the lowest and highest value read are the same, so the result must be
  // exactly 3.25 and no tolerance is needed.
  for (float v : run(flat, 13, 4, Resampling::Lanczos, 0, 0, 6, 6).pixels) EXPECT_EQ(v, 3.25f);
}

TEST(Resample, MaskedAndNodataEdgesAreNotDarkened) {
  // A bright part beside a masked (or nodata) dark one: every method gives the bright value for
  // pixels that reach valid data, and no value for pixels that reach none (the first column,
  // outside the kernels' reach).
  Image<uint8_t> src;
  src.width = 8, src.height = 4;
  src.pixels.resize(32);
  src.mask.resize(32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The hidden columns hold 0, which is also the nodata value, so one picture can be tested
      // through the mask and through nodata with the same expected result.
      src.pixels[size_t(y) * 8 + x] = x < 2 ? 0 : 180;
      src.mask[size_t(y) * 8 + x] = x < 2 ? 0 : 255;
    }
  Image<uint8_t> byValue = src;
  byValue.mask.clear();
  for (Resampling m : kAll) {
    SCOPED_TRACE(Support::resamplingName(m));
    for (int viaNoData = 0; viaNoData < 2; ++viaNoData) {
      Image<uint8_t>& in = viaNoData ? byValue : src;
      const Image<uint8_t> out = run(in, 4, 2, m, 0, 0, 8, 4, viaNoData != 0, 0);
      // Output column 0 covers source columns 0 and 1, both missing. Methods that stay within that
      // block find nothing there, while the wider kernels reach the valid column 2 and must give
      // the full 180, not a blend with 0.
      const bool reaches = !Support::picksSourceValues(m) && m != Resampling::Average && m != Resampling::Rms;
      for (int y = 0; y < 2; ++y) {
        if (!reaches) {
          EXPECT_EQ(out.mask[size_t(y) * 4], 0);
          EXPECT_EQ(out.pixels[size_t(y) * 4], 0);
        }
        // Column 0 is checked here only for the kernels that reach valid data; for the others it
        // was checked as missing just above.
        for (int x = reaches ? 0 : 1; x < 4; ++x) {
          EXPECT_EQ(out.mask[size_t(y) * 4 + x], 255) << x;
          EXPECT_EQ(out.pixels[size_t(y) * 4 + x], 180) << x;
        }
      }
    }
  }
}

TEST(Resample, InvalidDestinationSamplesTakeNodataOrNaN) {
  Image<float> src;
  src.width = 2, src.height = 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  src.pixels = {nan, nan, nan, 5.5f};
  // A NaN is never averaged in; a window past the image reads nothing.
  EXPECT_EQ(run(src, 1, 1, Resampling::Average, 0, 0, 2, 2).pixels[0], 5.5f);
  // The window starts at 10, 10, well outside the 2 x 2 image. Without a nodata value a floating
  // destination gets NaN.
  EXPECT_TRUE(std::isnan(run(src, 1, 1, Resampling::Bilinear, 10, 10, 2, 2).pixels[0]));
  // With a nodata value given, the same miss writes that value, and the mask still marks the pixel
  // as missing.
  const Image<float> filled = run(src, 1, 1, Resampling::Lanczos, 10, 10, 2, 2, true, -9999);
  EXPECT_EQ(filled.pixels[0], -9999.f);
  EXPECT_EQ(filled.mask[0], 0);
}

// Shrinks one row to a single pixel, with a window as wide as the row so that the samples weigh
// the same. Needs at least two samples, as the failure message prints the first two.
template <class T>
void averageOfValidSamples(std::vector<T> samples, T noData, T want) {
  Image<T> src;
  src.width = int(samples.size()), src.height = 1;
  src.pixels = samples;
  const Image<T> out = run(src, 1, 1, Resampling::Average, 0, 0, src.width, 1, true, double(noData));
  EXPECT_EQ(out.pixels[0], want) << double(samples[0]) << " and " << double(samples[1]);
  // The result must also be marked valid, because moving off the nodata value is pointless if the
  // mask calls the pixel missing.
  EXPECT_EQ(out.mask[0], 255);
}

TEST(Resample, AValidAverageNeverLandsOnNodata) {
  // The mean of valid samples equal to the nodata value would be read back as missing: it moves
  // one step off, to the side of the exact mean.
  averageOfValidSamples<int16_t>({-3, 1}, -1, 0);
  // The exact mean lies below -1, so the step goes down to -2. Where the mean equals nodata
  // exactly, as in the line above with (-3 + 1) / 2 = -1, the step goes up.
  averageOfValidSamples<int16_t>({-4, 0, 0}, -1, -2);  // -1.33 rounds onto nodata
  averageOfValidSamples<uint8_t>({253, 255}, 254, 255);
  // The mean of 15 does not meet nodata and must stay unchanged.
  averageOfValidSamples<uint8_t>({10, 20}, 254, 15);
  averageOfValidSamples<float>({1.f, 3.f}, 2.f, std::nextafter(2.0f, 3.0f));
  averageOfValidSamples<double>({-5.0, 5.0}, 0.0, std::nextafter(0.0, 1.0));
}

TEST(Resample, WideSamplesNeitherOverflowNorLosePrecision) {
  Image<uint32_t> u;
  u.width = 2, u.height = 2;
  u.pixels = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFDu};
  EXPECT_EQ(run(u, 1, 1, Resampling::Average, 0, 0, 2, 2).pixels[0], 0xFFFFFFFFu);  // ...FE.8 rounds up
  // A float cannot hold this value: it would round to 2 to the power 32, one more than the type
  // can store.
  EXPECT_EQ(run(u, 3, 3, Resampling::Cubic, 0, 0, 2, 2).pixels[0], 0xFFFFFFFFu);
  Image<double> d;
  d.width = 2, d.height = 1;
  d.pixels = {1e300, 1e300};
  // Squaring 1e300 directly would give infinity, so the root mean square has to be computed in a
  // way that keeps the squares in range.
  EXPECT_EQ(run(d, 1, 1, Resampling::Rms, 0, 0, 2, 1).pixels[0], 1e300);
}

TEST(Resample, NamesRoundTripAndUnknownOnesAreRefused) {
  for (Resampling m : kAll) EXPECT_EQ(Support::resamplingFromName(Support::resamplingName(m)), m);
  // Names are matched without regard to case, and short forms such as med are accepted, but an
  // unknown name throws and does not fall back to a default.
  EXPECT_EQ(Support::resamplingFromName("LANCZOS"), Resampling::Lanczos);
  EXPECT_EQ(Support::resamplingFromName("med"), Resampling::Median);
  EXPECT_THROW(Support::resamplingFromName("bicubic-ish"), InvalidArgumentException);
  // Factors of 2.5 and 0.5 fall on different sides of the switch between the two methods; where it
  // happens is not fixed here.
  EXPECT_EQ(Support::viewingResampling(2.5), Resampling::Average);
  EXPECT_EQ(Support::viewingResampling(0.5), Resampling::Bilinear);
  EXPECT_TRUE(Support::picksSourceValues(Resampling::Mode));
  EXPECT_FALSE(Support::picksSourceValues(Resampling::Gauss));
}

TEST(Resample, RefusesViewsThatDoNotMatchAndBadWindows) {
  Image<uint8_t> a = pattern<uint8_t>(4, 4, 1, 1);
  Image<uint16_t> b = pattern<uint16_t>(2, 2, 1, 2);
  Support::ResampleOptions o;
  // The sample types differ, and the resampler must refuse this rather than convert.
  EXPECT_THROW(Support::resample(view(a), view(b), o), InvalidArgumentException);
  Image<uint8_t> c = pattern<uint8_t>(2, 2, 1, 3);
  // NaN needs a check of its own kind, since it compares false with everything and would slip past
  // a test such as w <= 0. The views match here, so the width is what gets refused.
  for (double w : {-1.0, std::nan(""), HUGE_VAL}) {
    o.width = w;
    EXPECT_THROW(Support::resample(view(a), view(c), o), InvalidArgumentException);
  }
}

}  // namespace
