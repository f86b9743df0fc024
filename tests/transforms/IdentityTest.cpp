// The identity: every layout and sample type on either side, against the per-pixel reference.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include <vandrel/common/Exception.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "transforms/Reference.h"

using namespace reference;
using Vandrel::_dimension;
using Vandrel::Transforms::makeTransformer;

namespace {

// The first test takes this list for the source and again for the destination, so 64 pairs of
// types are met in each pair of layouts.
const ImageBufferInfo::SampleType kTypes[] = {
    ImageBufferInfo::UInt8, ImageBufferInfo::UInt16, ImageBufferInfo::UInt32,  ImageBufferInfo::Int8,
    ImageBufferInfo::Int16, ImageBufferInfo::Int32,  ImageBufferInfo::Float32, ImageBufferInfo::Float64};

// A layout as a recipe instead of a value, because the sample type is chosen by the loops and the
// band runs also need the row width. The other recipes ignore the width.
struct NamedLayout {
  const char* name;
  std::function<ImageBufferInfo(ImageBufferInfo::SampleType, int width)> make;
};

// RGB in the layouts decoders and screens use, and a four-band RGB whose extra band must be copied.
const NamedLayout kRgbLayouts[] = {
    {"rgb", [](auto t, int) { return layout(ColorSpace::RGB, t); }},
    {"rgb-stride4", [](auto t, int) { return layout(ColorSpace::RGB, t, 4); }},
    {"bgr",
     [](auto t, int) {
       // The map gives the place of each band within the pixel: band 0 is the third sample and
       // band 2 the first.
       return layout(ColorSpace::RGB, t, 3, {2, 1, 0});
     }},
    {"bgr-stride4",
     [](auto t, int) {
       // Sample 3 belongs to no band, so expectIdentity looks at its bytes in the second pass.
       return layout(ColorSpace::RGB, t, 4, {2, 1, 0});
     }},
    {"xbgr",
     [](auto t, int) {
       // Here the unused sample comes first: the bands sit at samples 3, 2 and 1, and sample 0
       // must be left alone or copied with its row.
       return layout(ColorSpace::RGB, t, 4, {3, 2, 1});
     }},
    {"band-runs", [](auto t, int w) { return bandRuns(ColorSpace::RGB, t, w); }},
    {"rgb-4-bands", [](auto t, int) { return layout(ColorSpace(ColorSpace::RGB, 4), t, 4); }},
};

// The identity's expectations, pixel by pixel: band b of the destination is band b of the source
// converted, 0 beyond the source's bands; samples no band uses stay, unless identical rows are
// copied whole.
void expectIdentity(const Image& src, const Image& before, const Image& dest) {
  // Only with the same layout and sample type on both sides, and interleaved bands, are unused
  // samples expected to come over from the source. In the other cases they must keep what the
  // destination held before.
  const bool wholeRows = src.info == dest.info && src.info.getSampleType() == dest.info.getSampleType() &&
                         src.info.bandDistribution() == ImageBufferInfo::Interleaved;
  // The first pass marks each byte that a band occupies, and the second checks all the bytes left
  // unmarked, so together they cover the whole buffer, padding included.
  std::vector<bool> used(dest.bytes.size(), false);
  for (int y = 0; y < dest.height; ++y)
    for (int x = 0; x < dest.width; ++x)
      for (int b = 0; b < dest.bands(); ++b) {
        // A destination band that the source lacks must be written as 0 and not skipped: going
        // from three bands to four, band 3 is expected to be 0 in every pixel.
        const double want =
            b < src.bands() ? convertType(src.get(x, y, b), src.info.getSampleType(), dest.info.getSampleType()) : 0.0;
        const double got = dest.get(x, y, b);
        // NaN does not compare equal to itself, so an equality check would fail on a correct
        // result.
        if (std::isnan(want))
          ASSERT_TRUE(std::isnan(got)) << "pixel " << x << "," << y << " band " << b;
        else
          ASSERT_EQ(want, got) << "pixel " << x << "," << y << " band " << b << " from " << src.get(x, y, b);
        for (int k = 0; k < dest.info.bytesPerSample(); ++k) used[dest.offset(x, y, b) + k] = true;
      }
  for (std::size_t i = 0; i < dest.bytes.size(); ++i) {
    if (used[i]) continue;
    // For bytes ahead of the first row the unsigned subtraction wraps and both numbers mean
    // nothing. They are used only when inRow holds, and that asks first whether i has reached the
    // start of the rows.
    const std::size_t row = (i - dest.misalign) / dest.rowBytes, column = (i - dest.misalign) % dest.rowBytes;
    // Bytes beyond the reach of a row are padding between rows and must stay as they were, even
    // when rows are copied whole.
    const bool inRow = i >= static_cast<std::size_t>(dest.misalign) && column < dest.rowReach();
    // The two images may differ in padding and starting offset, so the same row and column are
    // looked up with the source's own numbers. Byte 3 of row 2 is read at misalign + 2 * rowBytes
    // + 3 of the source.
    const unsigned char want =
        wholeRows && inRow ? src.bytes[src.misalign + row * src.rowBytes + column] : before.bytes[i];
    ASSERT_EQ(want, dest.bytes[i]) << "unused byte " << i;
  }
}

// Runs one conversion and checks it. The asserts leave only this function or the one below it, so
// the caller's loops go on to their next case after a failure.
void run(const Image& src, Image& dest) {
  // The copy must be taken before transform, since it is the record of what untouched bytes should
  // still hold.
  const Image before = dest;
  auto t = makeTransformer(dest.info, src.info);
  ASSERT_NE(t, nullptr);
  src.setSource(*t);
  dest.setDestination(*t);
  t->transform();
  expectIdentity(src, before, dest);
}

}  // namespace

TEST(Identity, EveryRgbLayoutAndSampleTypeOnEitherSide) {
  // The fixed seed gives the same generator sequence on each run, so a failing case can be met
  // again.
  std::mt19937 rng(7);
  const int w = 9, h = 4;
  for (const NamedLayout& from : kRgbLayouts)
    for (const NamedLayout& to : kRgbLayouts)
      for (auto st : kTypes)
        for (auto dt : kTypes) {
          // The trace puts layouts and types into each failure message; the asserts in
          // expectIdentity know only pixel and band.
          SCOPED_TRACE(std::string(from.name) + " " + typeName(st) + " -> " + to.name + " " + typeName(dt));
          // Rows padded by an odd number of bytes and a block starting off its type's alignment
          // on one side, so that row starts are unaligned too.
          Image src(from.make(st, w), w, h, 3, 1);
          Image dest(to.make(dt, w), w, h, 5, 0);
          // The bounds lie below 0 and above 255, so float sources also bring values that the
          // 8-bit types have to clamp.
          fill(src, rng, -20, 300, true);
          run(src, dest);
        }
}

TEST(Identity, EightBitRowsOfManyWidthsInEveryLayout) {
  // Long enough rows for the byte-shuffling kernels, and ends that fall anywhere in their steps.
  std::mt19937 rng(11);
  for (const NamedLayout& from : kRgbLayouts)
    for (const NamedLayout& to : kRgbLayouts)
      for (int w : {2, 13, 24, 37, 130}) {
        SCOPED_TRACE(std::string(from.name) + " -> " + to.name + " width " + std::to_string(w));
        Image src(from.make(ImageBufferInfo::UInt8, w), w, 3, 1, 0);
        Image dest(to.make(ImageBufferInfo::UInt8, w), w, 3, 0, 0);
        // Both sides are UInt8 here, so values pass unchanged and a mismatch points at a band or
        // byte in the wrong place.
        fill(src, rng, 0, 255);
        run(src, dest);
      }
}

TEST(Identity, OtherSchemesAndBandCounts) {
  std::mt19937 rng(11);
  // The two sides may differ in band count as long as the scheme is the same. From 5 to 7 bands,
  // bands 5 and 6 must come out as 0; from 2 to 1, the second band is dropped.
  struct Case {
    const char* name;
    ImageBufferInfo src, dest;
  } cases[] = {
      {"gray -> gray stride 2", layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16),
       layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8, 2, {1})},
      {"multispectral 5 -> 7 bands", layout(ColorSpace(ColorSpace::Multispectral, 5), ImageBufferInfo::Float32, 6),
       layout(ColorSpace(ColorSpace::Multispectral, 7), ImageBufferInfo::UInt16, 7, {6, 5, 4, 3, 2, 1, 0})},
      {"elevation 1 band", layout(ColorSpace(ColorSpace::Elevation, 1), ImageBufferInfo::Float64),
       layout(ColorSpace(ColorSpace::Elevation, 1), ImageBufferInfo::Float32)},
      {"user scheme 2 -> 1 band", layout(ColorSpace(ColorSpace::Scheme(60000), 2), ImageBufferInfo::UInt32),
       layout(ColorSpace(ColorSpace::Scheme(60000), 1), ImageBufferInfo::UInt32)},
      {"cmyk u8 -> u16", layout(ColorSpace::CMYK, ImageBufferInfo::UInt8),
       layout(ColorSpace::CMYK, ImageBufferInfo::UInt16, 5, {4, 3, 2, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(c.src, 6, 3, 2);
    Image dest(c.dest, 6, 3, 1);
    // The upper bound is above 65535, so the Float32 to UInt16 case meets the clamp at the top as
    // well as below 0.
    fill(src, rng, -5, 70000, true);
    run(src, dest);
  }
}

TEST(Identity, RoundTripsThatMustBeExact) {
  std::mt19937 rng(3);
  const int w = 64, h = 8;
  // Widenings, to floats and back, between signedness, RGB -> RGBA -> RGB: all exact.
  struct Trip {
    // The values start in layout a, go through b and come back into a fresh image laid out as a.
    ImageBufferInfo a, b;
  } trips[] = {
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt8), layout(ColorSpace::RGB, ImageBufferInfo::UInt16)},
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt16), layout(ColorSpace::RGB, ImageBufferInfo::UInt32)},
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt8), layout(ColorSpace::RGB, ImageBufferInfo::Float32)},
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt8),
       layout(ColorSpace(ColorSpace::RGB, 4), ImageBufferInfo::UInt8, 4)},
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt16, 3, {2, 1, 0}),
       layout(ColorSpace::RGB, ImageBufferInfo::UInt8, 4, {0, 1, 2})},
      {layout(ColorSpace::RGB, ImageBufferInfo::Int8), layout(ColorSpace::RGB, ImageBufferInfo::Int16)},
      {layout(ColorSpace::RGB, ImageBufferInfo::Int16), layout(ColorSpace::RGB, ImageBufferInfo::Int32)},
      {layout(ColorSpace::RGB, ImageBufferInfo::Int16), layout(ColorSpace::RGB, ImageBufferInfo::Float32)},
      {layout(ColorSpace::RGB, ImageBufferInfo::UInt16), layout(ColorSpace::RGB, ImageBufferInfo::Int16)},
      {layout(ColorSpace::RGB, ImageBufferInfo::Int8), layout(ColorSpace::RGB, ImageBufferInfo::UInt32)},
  };
  for (const Trip& trip : trips) {
    Image a(trip.a, w, h), b(trip.b, w, h), back(trip.a, w, h);
    fill(a, rng);
    auto there = makeTransformer(b.info, a.info);
    a.setSource(*there);
    b.setDestination(*there);
    there->transform();
    // The way back needs a transformer of its own, with b now as the source. An Int8 value of -5
    // stored as UInt32 shows why it is exact: 0xFB with its sign bit flipped is 0x7B, widened to
    // 0x7B7B7B7B; the top byte gives 0x7B again, and flipping the bit gives -5.
    auto home = makeTransformer(back.info, b.info);
    b.setSource(*home);
    back.setDestination(*home);
    home->transform();
    // True for the one listed trip that passes through a narrower type. Its low byte is gone, so
    // the expected value is worked out instead of taken from a.
    const bool lossy =
        trip.a.getSampleType() == ImageBufferInfo::UInt16 && trip.b.getSampleType() == ImageBufferInfo::UInt8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          // Narrowing keeps the high byte and widening repeats it, which is a product with 257:
          // 0x1234 = 4660 gives 18 after the division, and 18 * 257 = 4626 = 0x1212.
          const double want = lossy ? std::floor(a.get(x, y, k) / 256) * 257 : a.get(x, y, k);
          ASSERT_EQ(want, back.get(x, y, k));
        }
  }
}

TEST(Identity, NarrowingKeepsTheHighBitsAndFloatsRoundAndClamp) {
  struct Case {
    ImageBufferInfo::SampleType from, to;
    // Doubles hold every 32-bit integer exactly, so one pair of fields serves all the types. Two
    // results worked through: Int8 0 becomes 0x80 by the sign flip, 0x8080 by widening and 0x0080
    // = 128 by flipping back; Int32 -1 becomes 0x7FFFFFFF, whose top byte is 127. Floats follow
    // floor(v + 0.5), so -3.5 gives -3 and -3.6 gives -4.
    double in, out;
  } cases[] = {
      {ImageBufferInfo::UInt16, ImageBufferInfo::UInt8, 0xFEFF, 0xFE},
      {ImageBufferInfo::UInt8, ImageBufferInfo::UInt16, 0x12, 0x1212},
      {ImageBufferInfo::UInt8, ImageBufferInfo::UInt32, 0x80, 0x80808080},
      {ImageBufferInfo::UInt32, ImageBufferInfo::UInt16, 0xFFFF0001, 0xFFFF},
      {ImageBufferInfo::Float32, ImageBufferInfo::UInt8, 254.5, 255},
      {ImageBufferInfo::Float32, ImageBufferInfo::UInt8, 1.49, 1},
      {ImageBufferInfo::Float32, ImageBufferInfo::UInt8, -3, 0},
      {ImageBufferInfo::Float64, ImageBufferInfo::UInt32, 1e12, 4294967295.0},
      {ImageBufferInfo::Float32, ImageBufferInfo::UInt16, std::nan(""), 0},
      {ImageBufferInfo::UInt16, ImageBufferInfo::Float32, 65535, 65535},
      // Signed integers meet other integers lowest to lowest, highest to highest: their sign bit
      // flipped, then the unsigned rules.
      {ImageBufferInfo::Int8, ImageBufferInfo::UInt8, -128, 0},
      {ImageBufferInfo::Int8, ImageBufferInfo::UInt8, 0, 128},
      {ImageBufferInfo::Int8, ImageBufferInfo::UInt8, 127, 255},
      {ImageBufferInfo::UInt8, ImageBufferInfo::Int8, 0, -128},
      {ImageBufferInfo::UInt8, ImageBufferInfo::Int8, 255, 127},
      {ImageBufferInfo::Int16, ImageBufferInfo::Int8, -32768, -128},
      {ImageBufferInfo::Int16, ImageBufferInfo::Int8, -1, -1},
      {ImageBufferInfo::Int16, ImageBufferInfo::Int8, 0, 0},
      {ImageBufferInfo::Int16, ImageBufferInfo::Int8, 32767, 127},
      {ImageBufferInfo::Int8, ImageBufferInfo::Int16, -128, -32768},
      {ImageBufferInfo::Int8, ImageBufferInfo::Int16, 127, 32767},
      {ImageBufferInfo::Int8, ImageBufferInfo::Int16, 0, 128},
      {ImageBufferInfo::Int8, ImageBufferInfo::Int16, -1, -129},
      {ImageBufferInfo::Int16, ImageBufferInfo::UInt32, -32768, 0},
      {ImageBufferInfo::Int16, ImageBufferInfo::UInt32, 32767, 4294967295.0},
      {ImageBufferInfo::Int32, ImageBufferInfo::UInt8, -2147483648.0, 0},
      {ImageBufferInfo::Int32, ImageBufferInfo::UInt8, -1, 127},
      {ImageBufferInfo::Int32, ImageBufferInfo::UInt8, 2147483647, 255},
      {ImageBufferInfo::UInt16, ImageBufferInfo::Int32, 0, -2147483648.0},
      {ImageBufferInfo::UInt16, ImageBufferInfo::Int32, 65535, 2147483647},
      {ImageBufferInfo::Int32, ImageBufferInfo::UInt32, 0, 2147483648.0},
      // To and from floats by value, rounded half up and clamped to the signed range.
      {ImageBufferInfo::Int8, ImageBufferInfo::Float32, -5, -5},
      {ImageBufferInfo::Int32, ImageBufferInfo::Float64, -2147483648.0, -2147483648.0},
      {ImageBufferInfo::Int16, ImageBufferInfo::Float32, -32768, -32768},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int8, -128.5, -128},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int8, -300, -128},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int8, -3.5, -3},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int8, -3.6, -4},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int8, 2.5, 3},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int16, 1e9, 32767},
      {ImageBufferInfo::Float32, ImageBufferInfo::Int16, std::nan(""), 0},
      {ImageBufferInfo::Float64, ImageBufferInfo::Int32, -1e12, -2147483648.0},
      {ImageBufferInfo::Float64, ImageBufferInfo::Int32, 2147483646.5, 2147483647},
      {ImageBufferInfo::Float64, ImageBufferInfo::Int32, -2147483648.4, -2147483648.0},
  };
  for (const Case& c : cases) {
    // A single grey pixel, so that nothing but the change of sample type can alter the value.
    Image src(layout(ColorSpace::Grayscale, c.from), 1, 1), dest(layout(ColorSpace::Grayscale, c.to), 1, 1);
    src.put(0, 0, 0, c.in);
    auto t = makeTransformer(dest.info, src.info);
    src.setSource(*t);
    dest.setDestination(*t);
    t->transform();
    // An expectation and not an assertion, so one wrong value does not hide the cases after it.
    EXPECT_EQ(c.out, dest.get(0, 0, 0)) << typeName(c.from) << " " << c.in << " -> " << typeName(c.to);
  }
}
