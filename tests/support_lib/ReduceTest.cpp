/*
 * Checks the halving of image rows, where two source rows become one row of half the width,
 * rounded up. A plain reference computes each output sample separately, and the routine under test
 * must agree with it for eight sample types over many widths, sample counts and modes. Both get
 * the same generated rows, with a null second row standing for the last row of an image of odd
 * height. The later tests use small hand-made rows for rounding, overflow, null and empty input.
 */
#include <vandrel/support/Reduce.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <vandrel/common/Exception.h>

using namespace Vandrel;
using Support::ReduceMode;
using Support::reduceRow2x2;

namespace {

// The block mean written out the slow way: every sample on its own, in long double.
template <class T>
std::vector<T> referenceReduce(const std::vector<T>& r0, const std::vector<T>* r1, int width, int samples,
                               ReduceMode mode) {
  // An odd last column still gets an output pixel: width 7 gives 4.
  const int outWidth = (width + 1) / 2;
  std::vector<T> out(size_t(outWidth) * samples);
  for (int x = 0; x < outWidth; ++x)
    for (int s = 0; s < samples; ++s) {
      // Nearest takes the left pixel of the upper row and leaves r1 alone, so r1 may be null.
      if (mode == ReduceMode::Nearest) {
        out[size_t(x) * samples + s] = r0[size_t(2 * x) * samples + s];
        continue;
      }
      long double sum = 0;
      int n = 0;
      // Only samples that exist are counted. With width 3, the block at x = 1 has column 2 but no
      // column 3, so n is 2 with a second row and 1 without.
      for (int dx = 0; dx < 2 && 2 * x + dx < width; ++dx) {
        sum += r0[size_t(2 * x + dx) * samples + s];
        ++n;
        if (r1) {
          sum += (*r1)[size_t(2 * x + dx) * samples + s];
          ++n;
        }
      }
      long double mean = sum / n;
      // Floor after adding a half sends ties upwards for negative means too: -1.5 becomes -1,
      // where rounding away from zero would give -2.
      if (std::numeric_limits<T>::is_integer) mean = std::floor(mean + 0.5L);
      out[size_t(x) * samples + s] = static_cast<T>(mean);
    }
  return out;
}

template <class T>
std::vector<T> pattern(int count, uint32_t seed) {
  std::vector<T> v(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& e : v) {
    state = state * 1664525u + 1013904223u;
    // The top bits of the state are kept, a shift of 24 for one-byte types and 16 for two-byte
    // ones, so integers spread over their whole range and signed types get negative values.
    // Floating types get fractions between -32768 and 32768.
    if (std::numeric_limits<T>::is_integer)
      e = static_cast<T>(state >> (32 - 8 * int(sizeof(T) < 4 ? sizeof(T) : 4)));
    else
      e = static_cast<T>(int32_t(state) / 65536.0);
  }
  return v;
}

template <class T>
void checkAgainstReference(ImageBufferInfo::SampleType type) {
  for (int samples : {1, 2, 3, 4, 5})
    for (int width : {1, 2, 3, 7, 16, 33})
      for (bool lastRow : {false, true})
        for (ReduceMode mode : {ReduceMode::Average, ReduceMode::Nearest}) {
          SCOPED_TRACE(testing::Message() << "samples " << samples << " width " << width << " lastRow " << lastRow
                                          << " nearest " << (mode == ReduceMode::Nearest));
          const auto r0 = pattern<T>(width * samples, width + 17 * samples);
          // The seed differs from that of r0 for each combination, so reading one row twice would
          // show up as a wrong mean.
          const auto r1 = pattern<T>(width * samples, width + 31 * samples + 5);
          const auto expected = referenceReduce<T>(r0, lastRow ? nullptr : &r1, width, samples, mode);
          // The extra element holds 42 as a guard; it must survive the call, which shows that an
          // odd width did not write one pixel too many.
          std::vector<T> out(expected.size() + 1, T(42));
          reduceRow2x2(type, r0.data(), lastRow ? nullptr : r1.data(), out.data(), width, samples, mode);
          for (size_t i = 0; i < expected.size(); ++i) {
            // Integers must match exactly. Floating results get a tolerance relative to the
            // expected value, as the reference sums in long double.
            if (std::numeric_limits<T>::is_integer)
              ASSERT_EQ(out[i], expected[i]) << "at " << i;
            else
              ASSERT_NEAR(out[i], expected[i], std::fabs(double(expected[i])) * 1e-6) << "at " << i;
          }
          EXPECT_EQ(out.back(), T(42)) << "wrote past the reduced row";
        }
}

}  // namespace

TEST(Reduce, EveryTypeMatchesTheBlockMeanAndTheUpperLeftPixel) {
  checkAgainstReference<uint8_t>(ImageBufferInfo::UInt8);
  checkAgainstReference<uint16_t>(ImageBufferInfo::UInt16);
  checkAgainstReference<uint32_t>(ImageBufferInfo::UInt32);
  checkAgainstReference<int8_t>(ImageBufferInfo::Int8);
  checkAgainstReference<int16_t>(ImageBufferInfo::Int16);
  checkAgainstReference<int32_t>(ImageBufferInfo::Int32);
  checkAgainstReference<float>(ImageBufferInfo::Float32);
  checkAgainstReference<double>(ImageBufferInfo::Float64);
}

TEST(Reduce, IntegersRoundToNearestWithHalvesUp) {
  struct Case {
    // The sums divided by four are 1.25, 1.5, 1.75, 0.25 and 254.75, so the second case is the tie
    // that must go up.
    uint8_t a, b, c, d, mean;
  } cases[] = {{1, 1, 1, 2, 1}, {1, 1, 2, 2, 2}, {1, 2, 2, 2, 2}, {0, 0, 0, 1, 0}, {255, 255, 255, 254, 255}};
  for (const auto& c : cases) {
    const uint8_t r0[] = {c.a, c.b}, r1[] = {c.c, c.d};
    uint8_t out = 0;
    reduceRow2x2(ImageBufferInfo::UInt8, r0, r1, &out, 2, 1, ReduceMode::Average);
    EXPECT_EQ(out, c.mean) << int(c.a) << " " << int(c.b) << " " << int(c.c) << " " << int(c.d);
  }
}

TEST(Reduce, LargestSamplesDoNotOverflow) {
  const uint32_t u[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t uo[2] = {};
  // Width 3 covers a full block of four samples and a last block of two. Four of these values need
  // 34 bits, so a 32-bit sum would wrap.
  reduceRow2x2(ImageBufferInfo::UInt32, u, u, uo, 3, 1, ReduceMode::Average);
  EXPECT_EQ(uo[0], 0xFFFFFFFFu);
  EXPECT_EQ(uo[1], 0xFFFFFFFFu);

  const uint16_t w[] = {65535, 65535};
  uint16_t wo = 0;
  reduceRow2x2(ImageBufferInfo::UInt16, w, w, &wo, 2, 1, ReduceMode::Average);
  EXPECT_EQ(wo, 65535);

  const double big = std::numeric_limits<double>::max();
  const double d[] = {big, big, big};
  double dout[2] = {};
  // Adding two of these gives infinity, so the mean has to be formed without a plain sum in
  // double.
  reduceRow2x2(ImageBufferInfo::Float64, d, d, dout, 3, 1, ReduceMode::Average);
  EXPECT_EQ(dout[0], big);
  EXPECT_EQ(dout[1], big);

  const float fbig = std::numeric_limits<float>::max();
  const float f[] = {fbig, fbig};
  float fo = 0;
  reduceRow2x2(ImageBufferInfo::Float32, f, f, &fo, 2, 1, ReduceMode::Average);
  EXPECT_EQ(fo, fbig);
}

TEST(Reduce, NearestNeverReadsTheSecondRow) {
  const uint16_t r0[] = {7, 8, 9};
  uint16_t out[2] = {};
  reduceRow2x2(ImageBufferInfo::UInt16, r0, nullptr, out, 3, 1, ReduceMode::Nearest);
  EXPECT_EQ(out[0], 7);
  // The 9 is the odd last column, which forms a block by itself.
  EXPECT_EQ(out[1], 9);
}

TEST(Reduce, RefusesAnUnknownTypeAndIgnoresAnEmptyRow) {
  const uint8_t r[4] = {};
  uint8_t out[2] = {9, 9};
  EXPECT_THROW(reduceRow2x2(static_cast<ImageBufferInfo::SampleType>(5), r, r, out, 2, 1, ReduceMode::Average),
               InvalidArgumentException);
  // A width of 0 returns without an exception and writes nothing. The 9 checked below would also
  // reveal a write by the refused call above.
  reduceRow2x2(ImageBufferInfo::UInt8, r, r, out, 0, 1, ReduceMode::Average);
  EXPECT_EQ(out[0], 9);
}
