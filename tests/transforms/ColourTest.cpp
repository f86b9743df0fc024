// Colour schemes and windows: every pair, through sample types and layouts, against the reference.
#include <gtest/gtest.h>

#include <random>

#include <vandrel/common/Exception.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "transforms/Reference.h"

using namespace reference;
using Vandrel::Transforms::makeTransformer;

namespace {

// Each ordered pair of two different schemes is tried, 6 * 5 = 30; with 14 type pairs and two
// layouts that makes 840 conversions. Multispectral is absent, as it is built with a band count
// and is handled in the window cases.
const ColorSpace::Scheme kSchemes[] = {ColorSpace::RGB,  ColorSpace::Grayscale, ColorSpace::CMYK,
                                       ColorSpace::RGBK, ColorSpace::YIQ,       ColorSpace::YIQK};

struct TypePair {
  ImageBufferInfo::SampleType from, to;
};
// A selection from the 64 possible combinations. Each of the eight sample types occurs at least
// once as a source and once as a destination, so a new type needs a row in each direction.
const TypePair kTypePairs[] = {
    {ImageBufferInfo::UInt8, ImageBufferInfo::UInt8},     {ImageBufferInfo::UInt16, ImageBufferInfo::UInt8},
    {ImageBufferInfo::UInt8, ImageBufferInfo::Float32},   {ImageBufferInfo::Float32, ImageBufferInfo::UInt16},
    {ImageBufferInfo::Float64, ImageBufferInfo::UInt32},  {ImageBufferInfo::UInt32, ImageBufferInfo::Float64},
    {ImageBufferInfo::Float32, ImageBufferInfo::Float32}, {ImageBufferInfo::Int16, ImageBufferInfo::UInt8},
    {ImageBufferInfo::UInt8, ImageBufferInfo::Int16},     {ImageBufferInfo::Int8, ImageBufferInfo::Float32},
    {ImageBufferInfo::Float32, ImageBufferInfo::Int16},   {ImageBufferInfo::Int32, ImageBufferInfo::Float64},
    {ImageBufferInfo::Float64, ImageBufferInfo::Int32},   {ImageBufferInfo::Int16, ImageBufferInfo::Int8},
};

// A plain layout, or the same scheme reversed in a wider pixel (stride + 1) when `shuffled`.
ImageBufferInfo schemeLayout(ColorSpace::Scheme s, ImageBufferInfo::SampleType t, bool shuffled) {
  const ColorSpace cs(s);
  if (!shuffled) return layout(cs, t);
  std::vector<int> map;
  // Bands are mapped from the last to the first and moved up by one: RGB gets {3, 2, 1} in a pixel
  // of four samples, where sample 0 belongs to no band.
  for (int b = cs.samplesPerPixel() - 1; b >= 0; --b) map.push_back(b + 1);
  return layout(cs, t, cs.samplesPerPixel() + 1, map);
}

double tolerance(ImageBufferInfo::SampleType t, double want) {
  // Integers may differ by one unit, for rounding. For floats the margin grows with the value but
  // has a floor: a wanted 5000 allows 0.5, and a wanted 0.2 still allows 0.0001.
  return isInteger(t) ? 1.0 : 1e-4 * std::max(1.0, std::fabs(want));
}

// Converts src into dest with the given windows and checks every band of every pixel.
void check(const Image& src, Image& dest, const WindowLevel& wl = {}) {
  auto t = makeTransformer(dest.info, src.info);
  // A fatal assertion returns from check alone, so a caller's loop goes on with its next case. The
  // same holds for the comparison below, which therefore reports only the first wrong band of a
  // conversion.
  ASSERT_NE(t, nullptr);
  src.setSource(*t);
  dest.setDestination(*t);
  t->setSrcWindow(wl.srcWindow);
  t->setSrcLevel(wl.srcLevel);
  t->setDestWindow(wl.destWindow);
  t->setDestLevel(wl.destLevel);
  t->transform();
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      // Eight samples is the most that a layout given to check may have per pixel; the
      // multispectral window case, with five bands, comes closest.
      double in[8], want[8];
      for (int b = 0; b < src.bands(); ++b) in[b] = src.get(x, y, b);
      // The expected samples are worked out from the source as it reads back, not from the numbers
      // given to fill, so any rounding on the way into the source type affects both sides alike.
      convertPixel(src.info.colorSpace().scheme(), src.info.getSampleType(), src.bands(),
                   dest.info.colorSpace().scheme(), dest.info.getSampleType(), dest.bands(), wl, in, want);
      for (int b = 0; b < dest.bands(); ++b)
        ASSERT_NEAR(want[b], dest.get(x, y, b), tolerance(dest.info.getSampleType(), want[b]))
            << "pixel " << x << "," << y << " band " << b << " (" << in[0] << ", " << in[1] << ", ...)";
    }
}

}  // namespace

TEST(Colour, EveryPairOfSchemesThroughTypesAndLayouts) {
  std::mt19937 rng(5);
  for (auto from : kSchemes)
    for (auto to : kSchemes)
      for (const TypePair& types : kTypePairs)
        for (bool shuffled : {false, true}) {
          if (from == to) continue;
          SCOPED_TRACE(std::string(ColorSpace(from).c_str()) + " " + typeName(types.from) + " -> " +
                       ColorSpace(to).c_str() + " " + typeName(types.to) + (shuffled ? " shuffled" : ""));
          // Exactly one side is shuffled in each pass: a reversed source goes into a plain
          // destination, and a plain source into a reversed one.
          Image src(schemeLayout(from, types.from, shuffled), 300, 2, 1, shuffled ? 1 : 0);
          Image dest(schemeLayout(to, types.to, !shuffled), 300, 2, 3);
          // Float sources in the destination's units, which is how they are read.
          fill(src, rng, lowest(types.to), lowest(types.to) + (isInteger(types.to) ? full(types.to) : 1));
          check(src, dest);
        }
}

TEST(Colour, KnownValues) {
  // A few values worked by hand, so that the reference itself is pinned down.
  struct Case {
    ColorSpace::Scheme from, to;
    std::vector<double> in, out;
  } cases[] = {
      {ColorSpace::RGB, ColorSpace::Grayscale, {255, 0, 0}, {76}},  // 0.299 * 255 = 76.2
      {ColorSpace::RGB, ColorSpace::Grayscale, {10, 200, 30}, {124}},
      {ColorSpace::Grayscale, ColorSpace::RGB, {77}, {77, 77, 77}},
      {ColorSpace::RGB, ColorSpace::CMYK, {255, 128, 0}, {0, 127, 255, 0}},
      {ColorSpace::RGB, ColorSpace::CMYK, {100, 50, 0}, {0, 128, 255, 155}},
      {ColorSpace::CMYK, ColorSpace::RGB, {0, 128, 255, 155}, {100, 50, 0}},
      {ColorSpace::RGB, ColorSpace::RGBK, {100, 50, 0}, {255, 128, 0, 155}},
      {ColorSpace::RGB, ColorSpace::YIQ, {255, 255, 255}, {255, 128, 128}},
      {ColorSpace::RGB, ColorSpace::YIQ, {255, 0, 0}, {76, 255, 179}},
      {ColorSpace::YIQ, ColorSpace::RGB, {76, 255, 179}, {255, 0, 0}},
      {ColorSpace::YIQK, ColorSpace::Grayscale, {200, 128, 128, 51}, {160}},
  };
  for (const Case& c : cases) {
    Image src(layout(ColorSpace(c.from), ImageBufferInfo::UInt8), 1, 1);
    Image dest(layout(ColorSpace(c.to), ImageBufferInfo::UInt8), 1, 1);
    for (int b = 0; b < src.bands(); ++b) src.put(0, 0, b, c.in[b]);
    auto t = makeTransformer(dest.info, src.info);
    src.setSource(*t);
    dest.setDestination(*t);
    t->transform();
    for (int b = 0; b < dest.bands(); ++b)
      EXPECT_NEAR(c.out[b], dest.get(0, 0, b), 1) << ColorSpace(c.from).c_str() << " -> " << ColorSpace(c.to).c_str();
  }
}

TEST(Window, MapsTheWindowOntoTheDestinationsRange) {
  std::mt19937 rng(9);
  struct Case {
    const char* name;
    ColorSpace::Scheme from, to;
    ImageBufferInfo::SampleType st, dt;
    // The order is source window, source level, destination window, destination level. A window is
    // a width and a level its centre: {3000, 1200} covers -300 to 2700. The destination's pair
    // counts only while the source's window is unset, as in {kWindowNotSet, 0, 500, 100}, which
    // covers -150 to 350.
    WindowLevel wl;
  } cases[] = {
      {"12-bit in 16 to 8 bits",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::UInt16,
       ImageBufferInfo::UInt8,
       {4096, 2048}},
      {"elevation floats to 8 bits",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Float32,
       ImageBufferInfo::UInt8,
       {3000, 1200}},
      {"the destination's window",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Float64,
       ImageBufferInfo::UInt16,
       {Vandrel::kWindowNotSet, 0, 500, 100}},
      {"the source's wins",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Float32,
       ImageBufferInfo::UInt8,
       {800, 400, 10, 5}},
      {"a level of 0 centres the window on 0",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Float32,
       ImageBufferInfo::Float32,
       {2000, 0}},
      {"a level without a window does nothing",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::UInt16,
       ImageBufferInfo::UInt8,
       {Vandrel::kWindowNotSet, 300}},
      {"RGB 16 bits windowed into 8-bit CMYK",
       ColorSpace::RGB,
       ColorSpace::CMYK,
       ImageBufferInfo::UInt16,
       ImageBufferInfo::UInt8,
       {30000, 20000}},
      {"a signed elevation onto a signed range",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Int16,
       ImageBufferInfo::Int8,
       {3000, 1000}},
      {"signed floats onto 32-bit signed",
       ColorSpace::Grayscale,
       ColorSpace::Grayscale,
       ImageBufferInfo::Float64,
       ImageBufferInfo::Int32,
       {6000, -500}},
      {"signed 32 bits into 8-bit RGB",
       ColorSpace::Grayscale,
       ColorSpace::RGB,
       ImageBufferInfo::Int32,
       ImageBufferInfo::UInt8,
       {2e9, -1e9}},
      {"multispectral bands to 8 bits",
       ColorSpace::Multispectral,
       ColorSpace::Multispectral,
       ImageBufferInfo::UInt32,
       ImageBufferInfo::UInt8,
       {1e9, 2e9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColorSpace from = c.from == ColorSpace::Multispectral ? ColorSpace(c.from, 5) : ColorSpace(c.from);
    const ColorSpace to = c.to == ColorSpace::Multispectral ? ColorSpace(c.to, 5) : ColorSpace(c.to);
    Image src(layout(from, c.st), 257, 3), dest(layout(to, c.dt, 0, {}), 257, 3);
    // One range serves all cases. For the float elevations, -2000 to 5000 passes the window of
    // -300 to 2700 on both sides, so values beyond either end are compared too.
    fill(src, rng, -2000, 5000, true);
    check(src, dest, c.wl);
  }
}

TEST(Window, RefusesWindowsThatAreNotPositiveAndFinite) {
  // NaN needs its own entry: a bare test for <= 0 is false for it and would let it pass.
  for (float bad : {0.0f, -10.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    Image src(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16), 4, 1);
    Image dest(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8), 4, 1);
    // Kept to show that the refusal comes before any destination byte has changed.
    const Image before = dest;
    auto t = makeTransformer(dest.info, src.info);
    src.setSource(*t);
    dest.setDestination(*t);
    t->setSrcWindow(bad);
    EXPECT_THROW(t->transform(), Vandrel::InvalidArgumentException) << bad;
    EXPECT_EQ(before.bytes, dest.bytes);
  }
}

TEST(Window, EveryValueOfEightAndSixteenBitSources) {
  // These sources go through a table of every value they can hold; each entry is checked.
  struct Case {
    ColorSpace::Scheme from, to;
    ImageBufferInfo::SampleType st, dt;
    // Either 0 or one sample more than the destination has bands, 2 for Grayscale and 4 for RGB,
    // so that some cases write pixels with an unused sample in each.
    int destStride;
    WindowLevel wl;
  } cases[] = {
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::UInt8, ImageBufferInfo::UInt8, 0, {100, 60}},
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::UInt8, ImageBufferInfo::Float32, 2, {300, 0}},
      {ColorSpace::RGB, ColorSpace::RGB, ImageBufferInfo::UInt8, ImageBufferInfo::UInt16, 4, {1.5f, 0.5f}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt8, ImageBufferInfo::UInt8, 0, {}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt8, ImageBufferInfo::Float32, 4, {40, 200}},
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::UInt16, ImageBufferInfo::UInt8, 0, {4096, 2048}},
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::UInt16, ImageBufferInfo::UInt8, 2, {4096, 2048}},
      {ColorSpace::RGB, ColorSpace::RGB, ImageBufferInfo::UInt16, ImageBufferInfo::UInt8, 4, {30000, 20000}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt16, ImageBufferInfo::UInt8, 0, {}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt16, ImageBufferInfo::Float32, 0, {70000, 9000}},
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::Int8, ImageBufferInfo::UInt8, 0, {100, -20}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::Int8, ImageBufferInfo::Int16, 4, {}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::Int8, ImageBufferInfo::Float32, 0, {}},
      {ColorSpace::Grayscale, ColorSpace::Grayscale, ImageBufferInfo::Int16, ImageBufferInfo::Int8, 2, {4096, -2048}},
      {ColorSpace::RGB, ColorSpace::RGB, ImageBufferInfo::Int16, ImageBufferInfo::Float32, 4, {30000, 0}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::Int16, ImageBufferInfo::UInt16, 0, {}},
      {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::Int16, ImageBufferInfo::Float64, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ColorSpace(c.from).c_str()) + " " + typeName(c.st) + " -> " + ColorSpace(c.to).c_str() +
                 " " + typeName(c.dt));
    // The row has one pixel for each value of the type: 256 for 8 bits, 65536 for 16.
    const int values = static_cast<int>(full(c.st)) + 1;
    Image src(layout(ColorSpace(c.from), c.st), values, 1);
    // Each band runs through all the values once, but band b is 97 * b ahead: in UInt8, pixel 200
    // holds 200, 41 and 138. Different samples within a pixel let swapped bands show up. Signed
    // types start at their lowest value, so Int8 runs from -128 to 127.
    for (int x = 0; x < values; ++x)
      for (int b = 0; b < src.bands(); ++b) src.put(x, 0, b, lowest(c.st) + (x + 97 * b) % values);
    Image dest(layout(ColorSpace(c.to), c.dt, c.destStride), values, 1);
    check(src, dest, c.wl);
  }
}
