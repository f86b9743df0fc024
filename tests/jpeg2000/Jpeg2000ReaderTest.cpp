/*
 * Encodes known samples with OpenJPEG, opens the bytes through the library's JPEG 2000 source and
 * checks what comes out. Lossless files are compared with the formula that made them; lossy ones,
 * windows and banded decodes are compared with another decode of the same file. Palettes and sYCC
 * need hand-made JP2 boxes around a raw codestream. Some tests lower the global decode limits and
 * put the saved ones back before they end. The rest cover refusals, damaged bytes and metadata.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/Resample.h>

#include "Jpeg2000Fixture.h"

using namespace Vandrel;
using jp2test::Shape;

namespace {

class Jpeg2000Reader : public jp2test::Test {};

// Size of a side after the given number of halvings, each rounding up: 211 gives 106, 53, 27.
int sideAt(int side, int level) {
  for (int i = 0; i < level; ++i) side = (side + 1) / 2;
  return side;
}

// Reads one interleaved sample as a double, whatever its type. stride() counts samples, so in
// 8-bit RGB sample 1 of pixel 2 is at byte 2 * 3 + 1 = 7 of its row.
double sampleAt(const vdtest::Decoded& d, int x, int y, int c) {
  const int bytes = d.layout.bytesPerSample();
  const uint8_t* p = d.bytes.data() + size_t(y) * d.rowBytes + (size_t(x) * d.layout.stride() + size_t(c)) * bytes;
  switch (d.layout.getSampleType()) {
    case ImageBufferInfo::UInt8: return *p;
    case ImageBufferInfo::UInt16: {
      uint16_t v;
      // Copied instead of cast, because the byte buffer promises no alignment for wider types.
      std::memcpy(&v, p, 2);
      return v;
    }
    case ImageBufferInfo::Float32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      // What remains are the signed integer types, told apart by their size: one byte is read as
      // int8, anything else as int16.
      if (bytes == 1) return double(int8_t(*p));
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
  }
}

/// What a lossless decode of the full image must give for sample (x, y, c).
double expected(const Shape& s, int x, int y, int c) {
  const int32_t v = jp2test::value(s, x, y, c);
  // Unsigned samples below 8 bits are delivered stretched to 0..255, rounded to nearest. With 4
  // bits, 7 becomes (1785 + 7) / 15 = 119 and 15 becomes 255. Deeper or signed samples keep their
  // value.
  if (!s.isSigned && s.bits < 8) return double((v * 255 + ((1 << s.bits) - 1) / 2) / ((1 << s.bits) - 1));
  return v;
}

// Covers depths above and below 8 bits, signed samples, one to five components, raw codestreams
// and tile sizes that leave partial tiles at the edges, such as 70 pixels in tiles of 32.
const Shape kLossless[] = {
    {"gray8", 67, 45, 1, 8},
    {"rgb8 tiled", 150, 97, 3, 8, false, true, 64},
    {"rgba8 codestream", 40, 33, 4, 8, false, false},
    {"gray12", 50, 40, 1, 12},
    {"gray16 tiled", 70, 70, 1, 16, false, true, 32, 3},
    {"signed16", 31, 29, 1, 16, true},
    {"signed8 rgb", 20, 22, 3, 8, true, false},
    {"gray4", 25, 16, 1, 4},
    {"five bands", 30, 20, 5, 8, false, true, 16, 3},
    {"gray+alpha", 19, 23, 2, 8},
};

TEST_F(Jpeg2000Reader, LosslessFilesDecodeExactlyWithTheirLayout) {
  for (const Shape& s : kLossless) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> bytes = jp2test::encode(s);
    ASSERT_FALSE(bytes.empty());
    auto source = jp2test::openBytes(bytes);
    ASSERT_EQ(source->getWidth(), s.width);
    ASSERT_EQ(source->getHeight(), s.height);
    const ImageBufferInfo layout = source->getDefaultPixel().getProperties();
    EXPECT_EQ(layout.colorSpace().samplesPerPixel(), s.components);
    const ImageBufferInfo::SampleType type = layout.getSampleType();
    // Only rules out the unsigned types; sampleAt() copes with whichever signed or float type is
    // delivered.
    if (s.isSigned)
      EXPECT_TRUE(type != ImageBufferInfo::UInt8 && type != ImageBufferInfo::UInt16);
    else
      EXPECT_EQ(type, s.bits <= 8 ? ImageBufferInfo::UInt8 : ImageBufferInfo::UInt16);
    const ColorSpace::Scheme scheme = layout.colorSpace().scheme();
    // Two components count as gray and four as RGB, each with one extra sample; five go beyond
    // both.
    EXPECT_EQ(scheme, s.components <= 2   ? ColorSpace::Grayscale
                      : s.components <= 4 ? ColorSpace::RGB
                                          : ColorSpace::Multispectral);
    const vdtest::Decoded d = jp2test::window(*source, 0, 0, 0, s.width - 1, s.height - 1, 7);
    // Mismatches are counted and checked once, so a bad decode gives one failure instead of
    // thousands.
    int wrong = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        for (int c = 0; c < s.components; ++c) wrong += sampleAt(d, x, y, c) != expected(s, x, y, c);
    EXPECT_EQ(wrong, 0);
  }
}

/// The crop of a decoded level equals the decode of that window.
void expectCrop(const vdtest::Decoded& whole, const vdtest::Decoded& part, int x0, int y0, int levelW, int levelH) {
  const int pixel = whole.layout.stride() * whole.layout.bytesPerSample();
  int wrong = 0;
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) {
      // Maps a pixel of the part to its place in the whole level; x0 and y0 may be negative.
      const int wx = x0 + x, wy = y0 + y;
      const uint8_t* got = part.bytes.data() + size_t(y) * part.rowBytes + size_t(x) * pixel;
      // No background was passed for these windows, so pixels outside the level must be zero in
      // each byte.
      if (wx < 0 || wy < 0 || wx >= levelW || wy >= levelH) {
        wrong += std::any_of(got, got + pixel, [](uint8_t b) { return b != 0; });
        continue;
      }
      wrong += std::memcmp(got, whole.bytes.data() + size_t(wy) * whole.rowBytes + size_t(wx) * pixel, pixel) != 0;
    }
  EXPECT_EQ(wrong, 0) << "window at " << x0 << ", " << y0;
}

TEST_F(Jpeg2000Reader, WindowsAtEveryLevelEqualTheWholeLevel) {
  // The first two shapes are lossy, which is fine here since decodes are compared with decodes.
  // The third starts at (5, 3), so its pixels don't begin at the grid's zero point.
  const Shape shapes[] = {{"tiled", 300, 211, 3, 8, false, true, 64, 4, false},
                          {"one tile", 300, 211, 1, 8, false, false, 0, 3, false},
                          {"shifted origin", 157, 101, 1, 8, false, true, 32, 3, true, OPJ_CLRSPC_GRAY, 5, 3}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    auto source = jp2test::openBytes(jp2test::encode(s));
    ASSERT_GE(source->getNumLevels(), s.resolutions);
    for (int level = 0; level < source->getNumLevels(); ++level) {
      SCOPED_TRACE(level);
      const int w = sideAt(s.width, level), h = sideAt(s.height, level);
      const vdtest::Decoded whole = jp2test::window(*source, level, 0, 0, w - 1, h - 1, 16);
      // In turn: the top left corner, an inner part, a window past the bottom right, one past the
      // top left, and a column one pixel wide.
      const int windows[][4] = {{0, 0, 9, 9},
                                {w / 3, h / 4, 2 * w / 3, h / 2},
                                {w - 5, h - 3, w + 6, h + 2},
                                {-4, -3, 5, h / 2},
                                {w / 2, 0, w / 2, h - 1}};
      for (const auto& r : windows) {
        // Strips of 5 rows against 16 for the whole, so the result must not depend on the strip
        // height either.
        const vdtest::Decoded part = jp2test::window(*source, level, r[0], r[1], r[2], r[3], 5);
        expectCrop(whole, part, r[0], r[1], w, h);
      }
    }
  }
}

TEST_F(Jpeg2000Reader, BandsWithinASmallDecodeAllowanceGiveTheSamePixels) {
  const Shape s{"bands", 256, 300, 3, 8, false, true, 64, 3};
  auto source = jp2test::openBytes(jp2test::encode(s));
  // The reference is decoded before the limit is lowered.
  const vdtest::Decoded once = jp2test::window(*source, 0, 0, 0, s.width - 1, s.height - 1, 64);
  const Support::Limits saved = Support::Limits::get();
  Support::Limits small = saved;
  // Room for the 20 tiles' coding state and about 40 rows at a time.
  small.maxDecodeBytes = 20 * (6144 + 3 * 1088) + 256 * 40 * 20;
  // The allowance is 20 * 9408 + 204800 = 392960 bytes. At the 20 bytes per pixel assumed here,
  // all 300 rows would take 1536000, so the decode has to go in bands.
  Support::Limits::set(small);
  const vdtest::Decoded banded = jp2test::window(*source, 0, 0, 0, s.width - 1, s.height - 1, 16);
  Support::Limits::set(saved);
  EXPECT_EQ(banded.bytes, once.bytes);
}

TEST_F(Jpeg2000Reader, LevelsBelowTheFilesAreHalvedFromItsCoarsest) {
  const Shape s{"made", 1100, 700, 1, 8, false, true, 256, 2};
  auto source = jp2test::openBytes(jp2test::encode(s));
  // 1100 -> 550 from the file, then 275 and 138 made.
  ASSERT_EQ(source->getNumLevels(), 4);
  // Level 1 is the coarsest one stored in the file; level 3 is two halvings below it.
  const vdtest::Decoded coarsest = jp2test::window(*source, 1, 0, 0, 549, 349);
  const vdtest::Decoded made = jp2test::window(*source, 3, 0, 0, 137, 87);
  std::vector<uint8_t> a(coarsest.bytes), b;
  int w = 550, h = 350;
  // Repeats the halving one step at a time, since each step rounds; going from 550 to 138 directly
  // could give other values.
  for (int step = 0; step < 2; ++step) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    b.assign(size_t(hw) * hh, 0);
    Support::RasterView from, to;
    // The views treat rows as packed, one byte per pixel. They are set up anew in each round
    // because the swap below exchanges the buffers.
    from.width = w, from.height = h, from.data = a.data(), from.rowBytes = size_t(w);
    to.width = hw, to.height = hh, to.data = b.data(), to.rowBytes = size_t(hw);
    Support::ResampleOptions o;
    // Twice the target, not the source's own size: 275 columns become 138 with a width of 276,
    // which keeps the ratio at exactly 2.
    o.width = 2.0 * hw, o.height = 2.0 * hh;
    Support::resample(from, to, o);
    a.swap(b);
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  int wrong = 0;
  for (int y = 0; y < 88; ++y)
    for (int x = 0; x < 138; ++x) wrong += made.bytes[size_t(y) * made.rowBytes + x] != a[size_t(y) * 138 + x];
  EXPECT_EQ(wrong, 0);
}

TEST_F(Jpeg2000Reader, PaletteIndicesComeWithTheirColours) {
  const Shape s{"indices", 20, 10, 1, 8, false, false};
  // The entry count takes two bytes, then come the column count and each column's depth less one.
  std::vector<uint8_t> pclr = {0, 4, 3, 7, 7, 7};  // 4 entries of 3 8-bit columns
  const uint8_t colours[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
  for (const auto& c : colours) pclr.insert(pclr.end(), c, c + 3);
  std::vector<uint8_t> header;
  jp2test::putBox(header, "pclr", pclr);
  // Three mappings of four bytes each: component 0, mapped through the palette, to columns 0, 1
  // and 2.
  jp2test::putBox(header, "cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});
  Shape idx = s;
  // Two bits keep the samples within 0..3, the valid indices for four entries.
  idx.bits = 2;
  auto source = jp2test::openBytes(jp2test::wrap(jp2test::encode(idx), 20, 10, 1, 2, 16, header));
  const ImageProperties& props = source->getProperties();
  ASSERT_EQ(props.getClut().getLength(), 4);
  EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace(), ColorSpace(ColorSpace::Grayscale));
  // Entries are three bytes each, so the last one starts at byte 9.
  const auto* table = static_cast<const uint8_t*>(props.getClut().getTable());
  EXPECT_EQ(std::vector<uint8_t>(table + 9, table + 12), std::vector<uint8_t>({10, 20, 30}));
  const vdtest::Decoded d = jp2test::window(*source, 0, 0, 0, 19, 9);
  // The source delivers the indices themselves. They must not be stretched to 0..255 like other
  // 2-bit samples, or they would no longer point into the table: row 0 runs 0, 3, 2, 1 and
  // repeats.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(d.bytes[size_t(x)], jp2test::value(idx, x, 0, 0)) << x;
}

TEST_F(Jpeg2000Reader, SyccIsDeliveredAsRgb) {
  Shape s{"ycc", 32, 4, 3, 8, false, false, 0, 2};
  // Also makes encode() skip its colour transform, so the planes are stored as luma and chroma; 18
  // in wrap() declares them as sYCC.
  s.space = OPJ_CLRSPC_SYCC;
  auto source = jp2test::openBytes(jp2test::wrap(jp2test::encode(s), 32, 4, 3, 8, 18));
  EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace(), ColorSpace(ColorSpace::RGB));
  const vdtest::Decoded d = jp2test::window(*source, 0, 0, 0, 31, 3);
  for (int x = 0; x < 32; ++x) {
    const double l = jp2test::value(s, x, 0, 0), cb = jp2test::value(s, x, 0, 1) - 128.0,
                 cr = jp2test::value(s, x, 0, 2) - 128.0;
    // The tolerance allows for rounding to whole numbers. At x = 0 luma is 0, cb is -27 and cr is
    // 74: red is 103.7, delivered as 104, and blue is -47.8, clamped to 0.
    EXPECT_NEAR(sampleAt(d, x, 0, 0), std::clamp(l + 1.402 * cr, 0.0, 255.0), 0.51) << x;
    EXPECT_NEAR(sampleAt(d, x, 0, 2), std::clamp(l + 1.772 * cb, 0.0, 255.0), 0.51) << x;
  }
}

TEST_F(Jpeg2000Reader, LayoutsThatCannotBeDeliveredAreRefused) {
  // 20 bits per sample fit none of the integer layouts the other tests expect.
  Shape wide{"wide", 8, 8, 1, 20};
  EXPECT_THROW(jp2test::openBytes(jp2test::encode(wide)), DataFormatException);
  EXPECT_THROW(jp2test::openBytes({'n', 'o', 't', ' ', 'j', 'p', '2'}), IOException);
  // A header beyond the size limit is refused before anything is decoded.
  const Support::Limits saved = Support::Limits::get();
  Support::Limits small = saved;
  // The image is 120 wide, so the open itself has to throw.
  small.maxSide = 100;
  Support::Limits::set(small);
  EXPECT_THROW(jp2test::openBytes(jp2test::encode(Shape{"big", 120, 10, 1, 8})), DataFormatException);
  // So is one whose tiles' coding state OpenJPEG would set up would take more than a decode may.
  small = saved;
  small.maxDecodeBytes = 1 << 20;
  Support::Limits::set(small);
  // 640 / 16 gives 40 x 40 = 1600 tiles. At the 9408 bytes per tile used in the band test that is
  // about 15 million bytes, against an allowance of 1048576.
  EXPECT_THROW(jp2test::openBytes(jp2test::encode(Shape{"many tiles", 640, 640, 3, 8, false, false, 16, 1})),
               DataFormatException);
  // The limits are global, so later tests would inherit the small ones.
  Support::Limits::set(saved);
}

TEST_F(Jpeg2000Reader, DamagedCopiesFailCleanlyOrDecode) {
  const Shape s{"damaged", 96, 80, 3, 8, false, true, 32, 3};
  const std::vector<uint8_t> good = jp2test::encode(s);
  std::vector<std::vector<uint8_t>> copies;
  // The short cuts end in or near the headers, the last two within the coded data or just before
  // its end.
  for (size_t cut : {size_t(20), size_t(60), size_t(100), good.size() / 2, good.size() - 3})
    copies.emplace_back(good.begin(), good.begin() + long(cut));
  for (size_t at = 40; at < good.size(); at += good.size() / 23) {
    std::vector<uint8_t> flipped = good;
    // Changes four bits of one byte and sets the next to FF, the value that starts codestream
    // markers. The min() keeps that second write inside the vector.
    flipped[at] ^= 0x5A;
    flipped[std::min(at + 1, good.size() - 1)] = 0xFF;
    copies.push_back(flipped);
  }
  // Counts copies that opened, even if a decode failed later. Without it the test would pass if
  // each copy were turned down at the open and no decoder ever ran.
  int opened = 0;
  for (const auto& bytes : copies) {
    try {
      auto source = jp2test::openBytes(bytes);
      ++opened;
      // The inclusive far corner is the level's size itself, so these windows also reach one pixel
      // past the edge: for a width of 96, column 96.
      for (int level = 0; level < source->getNumLevels(); ++level)
        jp2test::window(*source, level, 0, 0, source->getWidth() / (1 << level), source->getHeight() / (1 << level));
    } catch (const Exception&) {
    }
  }
  EXPECT_GT(opened, 0);
}

TEST_F(Jpeg2000Reader, HeaderFactsAreInTheMetadata) {
  const Shape s{"meta", 64, 64, 3, 8, false, false, 32, 5};
  auto source = jp2test::openBytes(jp2test::encode(s));
  const MetadataReader* meta = source->getMetadata();
  // Stops here on null, because the lines below dereference it.
  ASSERT_NE(meta, nullptr);
  // The shape asks for a raw codestream, hence J2K. Each value is read through a cast to a
  // particular type, so a change of the stored type can matter here as well as a change of value.
  EXPECT_STREQ(static_cast<const char*>(meta->getValue(Jpeg2000::Keys::kCodec).getMetadataValue()), "J2K");
  EXPECT_EQ(static_cast<unsigned long>(meta->getValue(Jpeg2000::Keys::kResolutions).getMetadataValue()), 5u);
  EXPECT_EQ(static_cast<unsigned long>(meta->getValue(Jpeg2000::Keys::kTileWidth).getMetadataValue()), 32u);
  EXPECT_EQ(static_cast<unsigned short>(meta->getValue(Jpeg2000::Keys::kReversible).getMetadataValue()), 1);
  EXPECT_EQ(source->getProperties().getFormat().getName(), std::string("JPEG 2000"));
}

}  // namespace
