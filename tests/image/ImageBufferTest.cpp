/*
 * Follows an ImageBuffer through its fill cycle. begin() fixes the row size and strips, checks the
 * block and paints the first strip with the default pixel; load() clips source pixels to the
 * current strip and has a transformer write them; nextStrip() moves on and end() settles the byte
 * count. The transformer comes from the caller or from the static registry, so tests that rely on
 * the registry open a RegistryScope. Recording transformers reveal call order, and lent blocks
 * prefilled with a marker byte reveal any write outside the expected places.
 */
#include <vandrel/image/ImageBuffer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace vdtest;

namespace {

using Rect = ImageBuffer::Rect;

// Interleaved one-byte RGB with stride 3 and unpadded rows.
ImageBufferInfo rgb8() { return ImageBufferInfo(); }

// Rows y0..y1 of strips, as the decoder loop sees them.
std::vector<std::pair<int, int>> stripRows(ImageBuffer& b) {
  std::vector<std::pair<int, int>> rows;
  b.begin();
  while (b.hasMoreStrips()) {
    // Both ends are inclusive: a strip of 30 rows from the top gives {0, 29}.
    rows.emplace_back(b.getCurrentStripRect().ul.y, b.getCurrentStripRect().lr.y);
    b.nextStrip();
  }
  b.end();
  return rows;
}

// Records the hooks in the order they run.
class HookBuffer : public ImageBuffer {
 public:
  using ImageBuffer::ImageBuffer;
  std::vector<std::string> hooks;
  // Opens the protected accessor to the tests; the point is relative to the current strip, unlike
  // that of getData().
  void* stripData(_point<int> p) { return getStripData(p); }
  // Corners are inclusive, so lr.x = ul.x - 1 would be an empty width of 0. Subtracting 3 gives a
  // width of -2, which is inverted and not just empty.
  void invertBounds() { bounds.lr.x = bounds.ul.x - 3; }

 protected:
  // These overrides record and do not call their base versions, so the tests see the order of the
  // hooks and nothing of their work.
  void doPreLoadingActions() override { hooks.push_back("pre"); }
  void doPostLoadingActions() override { hooks.push_back("post"); }
  void beginLoadStrip() override { hooks.push_back("beginStrip"); }
  void endLoadStrip() override { hooks.push_back("endStrip"); }
  void normalizeProperties() override { hooks.push_back("normalize"); }
};

TEST(ImageBuffer, RowBytesPadToTheAlignment) {
  struct Case {
    int width, stride;
    ImageBufferInfo::SampleType type;
    int alignment, rowBytes;
  } cases[] = {
      {10, 3, ImageBufferInfo::UInt8, 4, 32},  {10, 3, ImageBufferInfo::UInt8, 1, 30},
      {10, 4, ImageBufferInfo::UInt16, 8, 80}, {7, 3, ImageBufferInfo::Float32, 8, 88},
      {10, 3, ImageBufferInfo::UInt8, 0, 30},  {10, 3, ImageBufferInfo::UInt8, -4, 30},  // below 1 counts as 1
  };
  // The row size is width * stride * sample bytes, rounded up to the alignment. 7 * 3 * 4 = 84
  // becomes 88 for an alignment of 8, while 10 * 4 * 2 = 80 is a multiple of 8 already and stays.
  for (const Case& c : cases) {
    ImageBufferInfo info = rgb8();
    info.setStride(c.stride);
    info.setSampleType(c.type);
    info.setAlignment(static_cast<ImageBufferInfo::ScanLineAlignment>(c.alignment));
    ImageBuffer b(info);
    b.resize(_dimension<int>(c.width, 3));
    b.begin();
    EXPECT_EQ(b.getRowBytes(), c.rowBytes) << c.width << " " << c.alignment;
    b.end();
    // Padding counts as written, so the total is three padded rows.
    EXPECT_EQ(b.getNumBytesWritten(), 3u * c.rowBytes);
  }
}

TEST(ImageBuffer, StripsCoverTheBoundsFromTheTop) {
  ImageBuffer tall;
  tall.resize(_dimension<int>(8, 100));
  EXPECT_EQ(stripRows(tall), (std::vector<std::pair<int, int>>{{0, 99}}));
  tall.setStripHeight(30);
  EXPECT_EQ(stripRows(tall), (std::vector<std::pair<int, int>>{{0, 29}, {30, 59}, {60, 89}, {90, 99}}));
  EXPECT_FALSE(tall.hasMoreStrips());
  // Height 0 stands for one strip as tall as the bounds, and getStripHeight() then reports that
  // height, 100, and not 0.
  tall.setStripHeight(0);
  EXPECT_EQ(stripRows(tall), (std::vector<std::pair<int, int>>{{0, 99}}));
  EXPECT_EQ(tall.getStripHeight(), 100);

  // Without resize() the bounds are empty. The cycle is still valid; it just has no strips.
  ImageBuffer unsized;
  unsized.begin();
  EXPECT_FALSE(unsized.hasMoreStrips());
  unsized.end();

  HookBuffer inverted;
  inverted.resize(_dimension<int>(4, 4));
  inverted.invertBounds();
  EXPECT_THROW(inverted.begin(), GeometryException);
  // The loading state is set before the bounds are checked, so a begin() that throws leaves the
  // buffer in the middle of a cycle until end() is called.
  EXPECT_TRUE(inverted.isLoading());
}

TEST(ImageBuffer, FillCycleRunsHooksAndTransformerCallsInOrder) {
  auto log = std::make_shared<TransformerLog>();
  RecordingTransformer t(log);
  HookBuffer b;
  b.resize(_dimension<int>(10, 100));
  b.getProperties().setAlignment(ImageBufferInfo::DWordAligned);
  b.setStripHeight(30);
  b.setSrcWindow(4.0f);
  b.setDestLevel(2.0f);
  // The source rows take 40 bytes although 10 pixels need 30. That differs from the buffer's 32,
  // so a mix-up of the two row sizes would be noticed.
  std::vector<unsigned char> src(40 * 30);
  b.begin();
  EXPECT_TRUE(b.isLoading());
  b.load(src.data(), _dimension<int>(10, 30), 40, rgb8(), _point<int>(0, 0, 0), t);
  EXPECT_EQ(b.getNumBytesWritten(), 0u);
  b.nextStrip();
  b.load(src.data(), _dimension<int>(5, 2), 40, rgb8(), _point<int>(1, 3, 0), t);
  b.nextStrip();
  b.end();
  // The second nextStrip() reaches a third strip, but nothing is loaded there and no beginStrip or
  // endStrip appears for it: the pair belongs to strips that receive a load().
  EXPECT_EQ(b.hooks,
            (std::vector<std::string>{"normalize", "pre", "beginStrip", "endStrip", "beginStrip", "endStrip", "post"}));
  // Windows and levels must arrive before transform(), as must source and destination. setClut is
  // absent because this buffer was given no colour table.
  const std::vector<std::string> oneLoad{"setSrcWindow", "setSrcLevel",    "setDestWindow", "setDestLevel",
                                         "setSource",    "setDestination", "transform"};
  std::vector<std::string> twoLoads = oneLoad;
  twoLoads.insert(twoLoads.end(), oneLoad.begin(), oneLoad.end());
  EXPECT_EQ(log->names(), twoLoads);
  // Unset values are passed on too.
  EXPECT_EQ(log->calls[0].value, 4.0f);
  // The source level was never set and arrives as 0; an unset window arrives as kWindowNotSet. The
  // 4 and the 2 are the values set above.
  EXPECT_EQ(log->calls[1].value, 0.0f);
  EXPECT_EQ(log->calls[2].value, kWindowNotSet);
  EXPECT_EQ(log->calls[3].value, 2.0f);

  // The second load goes to row 30 + 3 and column 1 of a 32-byte-row block.
  const Call dest = log->last("setDestination");
  const auto* block = static_cast<const unsigned char*>(b.getData());
  // Row 33 starts at 33 * 32 bytes, and column 1 adds one 3-byte pixel.
  EXPECT_EQ(static_cast<const unsigned char*>(dest.data), block + 33 * 32 + 3);
  EXPECT_EQ(dest.rowBytes, 32);
  EXPECT_EQ(dest.width, 5);
  EXPECT_EQ(dest.height, 2);
  EXPECT_EQ(log->last("setSource").rowBytes, 40);
  // end() was called after two of the four strips, yet the count covers the full block of 100 * 32
  // bytes.
  EXPECT_EQ(b.getNumBytesWritten(), 3200u);
  EXPECT_FALSE(b.isLoading());
}

TEST(ImageBuffer, StripDataOfTheSecondStripAndTheColourTable) {
  auto log = std::make_shared<TransformerLog>();
  RecordingTransformer t(log);
  HookBuffer b;
  b.resize(_dimension<int>(10, 100));
  b.getProperties().setAlignment(ImageBufferInfo::DWordAligned);
  b.setStripHeight(30);
  b.setClut(Clut(ColorSpace(ColorSpace::RGB), 5, ImageBufferInfo::UInt8, nullptr));
  b.begin();
  b.nextStrip();
  // Row 0 of the second strip is image row 30, so it starts 30 * 32 = 960 bytes into the block.
  EXPECT_EQ(static_cast<unsigned char*>(b.stripData(_point<int>(0, 0, 0))),
            static_cast<const unsigned char*>(b.getData()) + 960);
  const unsigned char px[3] = {};
  b.load(px, _dimension<int>(1, 1), 3, rgb8(), _point<int>(0, 0, 0), t);
  EXPECT_EQ(log->count("setClut"), 1);
  EXPECT_EQ(log->last("setClut").clutLength, 5);
  b.end();
}

TEST(ImageBuffer, LoadWithoutTransformerKeepsOneFromTheRegistryForTheCycle) {
  RegistryScope scope;
  ImageBuffer b;
  b.resize(_dimension<int>(4, 4));
  const unsigned char src[4 * 4 * 3] = {1, 2, 3, 4, 5, 6};
  b.begin();
  // The scope has emptied the registry and no transformer is passed, so load() has nowhere to get
  // one.
  try {
    b.load(src, _dimension<int>(4, 4), 12, rgb8(), _point<int>(0, 0, 0));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No transformer registered");
  }
  // Closes the failed cycle before the same buffer is filled again.
  b.end();

  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log, copying())));
  b.begin();
  b.load(src, _dimension<int>(4, 2), 12, rgb8(), _point<int>(0, 0, 0));
  b.load(src, _dimension<int>(4, 2), 12, rgb8(), _point<int>(0, 2, 0));
  // A lookup for each load() would give 2. The transformer found by the first load is kept for the
  // second and released by the time end() returns.
  EXPECT_EQ(log->transformersMade, 1);
  b.nextStrip();
  b.end();
  EXPECT_EQ(log->transformersDeleted, 1);
  // Both loads read the same two source rows, so rows 0 and 2 of the buffer begin with the same
  // six bytes.
  EXPECT_EQ(std::memcmp(b.getData(), src, 6), 0);
  EXPECT_EQ(std::memcmp(b.getData(_point<int>(0, 2, 0)), src, 6), 0);
}

TEST(ImageBuffer, PaintsEachStripWithTheDefaultPixelLeavingUnusedSamples) {
  ImageBufferInfo bgrx = rgb8();
  bgrx.setStride(4);
  // Entry i is the place of band i within the pixel. Band 0 goes to byte 2, so the value {1, 2, 3}
  // is stored as 3, 2, 1, and byte 3 belongs to no band and must keep its marker.
  const int map[] = {2, 1, 0};
  bgrx.setSampleMap(map);
  bgrx.setAlignment(ImageBufferInfo::QWordAligned);  // 5 * 4 = 20 bytes, padded to 24
  std::vector<unsigned char> block(24 * 7, 0xEE);
  ImageBuffer b(bgrx, block.data(), block.size());
  b.resize(_dimension<int>(5, 7));
  b.setStripHeight(3);
  const unsigned char rgb[] = {1, 2, 3};
  b.setDefaultPixelValue(Pixel(rgb, ImageBufferInfo()));
  b.begin();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const unsigned char* p = &block[y * 24 + x * 4];
      EXPECT_EQ(std::vector<unsigned char>(p, p + 4), (std::vector<unsigned char>{3, 2, 1, 0xEE})) << x << "," << y;
    }
  EXPECT_EQ(block[3 * 24], 0xEE);  // later strips are painted only when reached
  EXPECT_EQ(block[20], 0xEE);      // row padding is never painted
  b.nextStrip();
  b.nextStrip();
  // Seven rows in strips of 3 leave row 6 alone in the last strip; this is its last pixel.
  EXPECT_EQ(block[6 * 24 + 4 * 4], 3);
  EXPECT_EQ(block[6 * 24 + 4 * 4 + 3], 0xEE);
  b.nextStrip();
  b.end();
}

// Painting must equal writing each band of each pixel in turn, leaving every other byte alone.
TEST(ImageBuffer, PaintingMatchesBandByBandWrites) {
  struct Case {
    const char* name;
    int width, stride;
    ImageBufferInfo::BandDistribution distribution;
    // Sample offset of each band from the start of its pixel. In the band-sequential case pixels
    // are one sample apart, so {0, 50, 100} places three runs of 50 samples in a row.
    std::vector<int> map;
    ImageBufferInfo::SampleType type;
    int alignment;
    std::vector<unsigned char> value;  // one sample's bytes per band
  } cases[] = {
      {"rgb narrow", 5, 3, ImageBufferInfo::Interleaved, {0, 1, 2}, ImageBufferInfo::UInt8, 4, {1, 2, 3}},
      {"rgb wide", 301, 3, ImageBufferInfo::Interleaved, {0, 1, 2}, ImageBufferInfo::UInt8, 8, {1, 2, 3}},
      {"bgrx narrow", 5, 4, ImageBufferInfo::Interleaved, {2, 1, 0}, ImageBufferInfo::UInt8, 1, {1, 2, 3}},
      {"bgrx wide", 300, 4, ImageBufferInfo::Interleaved, {2, 1, 0}, ImageBufferInfo::UInt8, 8, {1, 2, 3}},
      {"xrgb wide", 77, 4, ImageBufferInfo::Interleaved, {1, 2, 3}, ImageBufferInfo::UInt8, 1, {1, 2, 3}},
      {"u16 wide", 200, 3, ImageBufferInfo::Interleaved, {0, 1, 2}, ImageBufferInfo::UInt16, 4, {1, 2, 3, 4, 5, 6}},
      {"f32 wide",
       100,
       3,
       ImageBufferInfo::Interleaved,
       {2, 0, 1},
       ImageBufferInfo::Float32,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"zeros padded", 7, 3, ImageBufferInfo::Interleaved, {0, 1, 2}, ImageBufferInfo::UInt8, 8, {0, 0, 0}},
      {"uniform dense", 64, 3, ImageBufferInfo::Interleaved, {0, 1, 2}, ImageBufferInfo::UInt8, 1, {5, 5, 5}},
      {"shared offset", 200, 3, ImageBufferInfo::Interleaved, {0, 0, 1}, ImageBufferInfo::UInt8, 1, {1, 2, 3}},
      {"neighbour reach", 90, 3, ImageBufferInfo::Interleaved, {0, 1, 4}, ImageBufferInfo::UInt8, 8, {1, 2, 3}},
      {"band runs", 50, 3, ImageBufferInfo::BandSequential, {0, 50, 100}, ImageBufferInfo::UInt8, 1, {1, 2, 3}},
  };
  const int height = 5;
  // Two cases make the write order matter. In "shared offset" bands 0 and 1 use the same byte, and
  // the later band's 2 must win. In "neighbour reach" band 2 lands at x * 3 + 4, which is band 1
  // of the next pixel and gets overwritten by it; for the last pixel, 89 * 3 + 4 = 271 falls into
  // the padding of the 272-byte row and stays.
  for (const Case& c : cases) {
    ImageBufferInfo info(c.distribution, ColorSpace(ColorSpace::RGB), c.type);
    info.setStride(c.stride);
    info.setSampleMap(c.map.data());
    info.setAlignment(static_cast<ImageBufferInfo::ScanLineAlignment>(c.alignment));
    const int bps = info.bytesPerSample();
    int rowBytes = c.width * c.stride * bps;
    // The outer remainder keeps exact multiples unchanged. 301 * 3 = 903 with alignment 8 leaves 7
    // and gets 1 more byte, giving 904; with alignment 1 nothing is added.
    rowBytes += (c.alignment - rowBytes % c.alignment) % c.alignment;
    std::vector<unsigned char> expected(static_cast<std::size_t>(rowBytes) * height, 0xEE);
    // Builds the reference row by row, left to right and band by band. Where offsets overlap the
    // last write counts, so the nesting of these loops is part of the expected result.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int i = 0; i < 3; ++i)
          std::memcpy(&expected[y * rowBytes + (x * info.pixelIncrement() + c.map[i]) * bps], &c.value[i * bps], bps);

    std::vector<unsigned char> block(expected.size(), 0xEE);
    ImageBuffer b(info, block.data(), block.size());
    b.resize(_dimension<int>(c.width, height));
    // Five rows in strips of 2 end with a strip of a single row, so a short strip is painted as
    // well.
    b.setStripHeight(2);
    // Has the buffer's colour space and sample type but plain sample order, so c.value can be
    // copied in band by band while stride and map come from the buffer.
    ImageBufferInfo pixelLayout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), c.type);
    Pixel pixel(pixelLayout);
    std::memcpy(pixel.getData(), c.value.data(), c.value.size());
    b.setDefaultPixelValue(pixel);
    b.begin();
    while (b.hasMoreStrips()) b.nextStrip();
    b.end();
    EXPECT_EQ(block, expected) << c.name;
  }

  // A band beyond the end of the row is refused before anything is written.
  ImageBufferInfo spill;
  // Three bands do not fit a stride of 2: the last of 4 pixels would put band 2 at byte 3 * 2 + 2
  // = 8, one past the 8-byte row.
  spill.setStride(2);
  std::vector<unsigned char> block(2 * 4 * 2, 0xEE);
  ImageBuffer b(spill, block.data(), block.size());
  b.resize(_dimension<int>(4, 2));
  b.setDefaultPixelValue(Pixel(spill));
  EXPECT_THROW(b.begin(), Exception);
  EXPECT_EQ(block, std::vector<unsigned char>(block.size(), 0xEE));
}

TEST(ImageBuffer, PaintsEveryTypedSampleType) {
  RegistryScope scope;
  // The default pixel below is UInt8, so the wider sample types need a transformer that converts
  // values and does not just copy bytes.
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(converting()));
  struct Case {
    ImageBufferInfo::SampleType type;
    double expected;
  } cases[] = {{ImageBufferInfo::UInt8, 200}, {ImageBufferInfo::UInt16, 200}, {ImageBufferInfo::Float32, 200}};
  for (const Case& c : cases) {
    ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), c.type);
    ImageBuffer b(info);
    b.resize(_dimension<int>(3, 2));
    const unsigned char px[] = {200, 100, 50};
    b.setDefaultPixelValue(Pixel(px, ImageBufferInfo()));  // UInt8: converted to the buffer's type first
    b.begin();
    const auto* last = static_cast<const unsigned char*>(b.getData(_point<int>(2, 1, 0)));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(SampleTypeConverter::read(c.type, last), c.expected);
    // Two samples further on is band 2, whose value in the default pixel is 50.
    EXPECT_EQ(SampleTypeConverter::read(c.type, last + 2 * info.bytesPerSample()), 50.0);
    // The buffer replaces its stored default pixel with the converted one.
    EXPECT_EQ(b.getDefaultPixelValue().getProperties().getSampleType(), c.type);
    b.end();
  }

  // UInt32 has a known size but cannot be painted. The pixel is built in the buffer's own layout,
  // so the refusal is about the sample type and not about a missing conversion.
  ImageBufferInfo wide(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt32);
  ImageBuffer b(wide);
  b.resize(_dimension<int>(3, 2));
  b.setDefaultPixelValue(Pixel(wide));
  try {
    b.begin();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid properties.");
  }
}

TEST(ImageBuffer, DefaultPixelIsConvertedWhenItsLayoutOrWindowDiffers) {
  RegistryScope scope;
  ImageBuffer b;
  b.resize(_dimension<int>(2, 2));
  const unsigned char g = 7;
  b.setDefaultPixelValue(Pixel(
      &g, ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8)));
  EXPECT_THROW(b.begin(), Exception);  // no transformer from Grayscale to RGB
  // Ends the cycle that the failed begin() left open, so the buffer can be filled again.
  b.end();

  auto log = std::make_shared<TransformerLog>();
  // Both factories are needed: this one converts the gray pixel, and the identity factory serves
  // the later RGB to RGB conversion caused by the new window.
  DefaultTransformerRegistry::registerFactory(
      new SchemeFactory(ColorSpace::Grayscale, ColorSpace::RGB, recording(log, copying())));
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log, copying())));
  b.begin();
  b.end();
  EXPECT_EQ(log->transformersMade, 1);
  EXPECT_EQ(static_cast<const unsigned char*>(b.getData())[0], 7);
  EXPECT_EQ(b.getDefaultPixelValue().getProperties().colorSpace(), ColorSpace(ColorSpace::RGB));
  b.begin();  // already in the buffer's layout
  b.end();
  // The first conversion was stored, so the second fill finds a matching pixel and makes no
  // transformer.
  EXPECT_EQ(log->transformersMade, 1);
  b.setDestWindow(10.0f);  // a window of its own makes the pixel differ again
  b.begin();
  b.end();
  // The pixel is RGB by now, so this one comes from the identity factory. It receives the window
  // of 10, which the stored pixel then carries as well.
  EXPECT_EQ(log->transformersMade, 2);
  EXPECT_EQ(b.getDefaultPixelValue().getWindow(), 10.0f);
  EXPECT_EQ(log->last("setDestWindow").value, 10.0f);
}

TEST(ImageBuffer, DetachHandsOverOnlyAnOwnedBlock) {
  ImageBuffer owning;
  owning.resize(_dimension<int>(2, 2));
  owning.begin();
  owning.end();
  EXPECT_TRUE(owning.ownsData());
  void* block = owning.detach();
  EXPECT_NE(block, nullptr);
  EXPECT_FALSE(owning.ownsData());
  EXPECT_EQ(owning.getData(), nullptr);
  // After detach() the block belongs to the caller and is released with free(), not delete[].
  std::free(block);
  owning.begin();  // a new block for the next fill
  EXPECT_NE(owning.getData(), nullptr);
  owning.end();

  unsigned char lent[12];
  ImageBuffer borrowed(lent);
  EXPECT_FALSE(borrowed.ownsData());
  // A lent block is not the buffer's to give away: the result is null and the buffer goes on using
  // it.
  EXPECT_EQ(borrowed.detach(), nullptr);
  EXPECT_EQ(borrowed.getData(), lent);
}

// These run under AddressSanitizer in CI: every write must stay inside its block.
TEST(ImageBuffer, BlocksAreNeverWrittenBeyondTheirEnd) {
  const unsigned char rgb[] = {9, 9, 9};
  // An owning buffer grown between fills gets a fresh block, painted to its end.
  ImageBuffer grown;
  grown.setDefaultPixelValue(Pixel(rgb, ImageBufferInfo()));
  grown.resize(_dimension<int>(2, 2));
  grown.begin();
  grown.end();
  // The first fill needed 2 * 2 * 3 = 12 bytes, this one needs 64 * 64 * 3 = 12288; keeping the
  // old block would overrun it.
  grown.resize(_dimension<int>(64, 64));
  grown.begin();
  // Sample 2 of pixel (63, 63) is the last byte of the new block.
  EXPECT_EQ(static_cast<const unsigned char*>(grown.getData(_point<int>(63, 63, 0)))[2], 9);
  grown.end();

  // A lent block that is too small is refused before anything is written.
  std::vector<unsigned char> small(4 * 4 * 3 - 1, 0xAB);
  // 47 bytes are lent where 4 * 4 * 3 = 48 are needed, so a check that is off by one would let
  // this through.
  ImageBuffer sized(ImageBufferInfo(), small.data(), small.size());
  sized.setDefaultPixelValue(Pixel(rgb, ImageBufferInfo()));
  sized.resize(_dimension<int>(4, 4));
  EXPECT_THROW(sized.begin(), InvalidArgumentException);
  EXPECT_EQ(small, std::vector<unsigned char>(small.size(), 0xAB));

  // A lent block of unknown size is taken as large as its first fill needs.
  std::vector<unsigned char> exact(2 * 2 * 3);
  ImageBuffer unsized(exact.data());
  unsized.resize(_dimension<int>(2, 2));
  unsized.begin();
  unsized.end();
  // The first fill fixed the size at 12 bytes; 3 * 2 pixels need 18.
  unsized.resize(_dimension<int>(3, 2));
  EXPECT_THROW(unsized.begin(), InvalidArgumentException);
}

TEST(ImageBuffer, LoadWritesOnlyThePartOfTheBlockInsideTheStrip) {
  ImageBufferInfo gray(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8);
  std::vector<unsigned char> block(10 * 8, 0);
  ImageBuffer b(gray, block.data(), block.size());
  b.resize(_dimension<int>(10, 8));
  b.setStripHeight(4);
  std::vector<unsigned char> src(6 * 6);
  // Values 1 to 36 are all different and none is 0, so each copied byte shows where it came from
  // and cannot be confused with the cleared block.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i + 1);
  CopyTransformer copy;
  b.begin();
  b.nextStrip();  // rows 4..7, the last strip
  // 6 x 6 at (-2, 2): columns 0..3 and rows 6..7 of the buffer get source columns 2..5 of rows 0..1.
  b.load(src.data(), _dimension<int>(6, 6), 6, gray, _point<int>(-2, 2, 0), copy);
  // Wholly outside the strip: nothing.
  b.load(src.data(), _dimension<int>(6, 6), 6, gray, _point<int>(10, 0, 0), copy);
  // Relative to the strip this covers rows -6 to -1, which are image rows -2 to 3. It would change
  // rows 0 to 3 if load() clipped to the image and not to the strip.
  b.load(src.data(), _dimension<int>(6, 6), 6, gray, _point<int>(0, -6, 0), copy);
  b.nextStrip();
  b.end();
  std::vector<unsigned char> expected(10 * 8, 0);
  // The two columns cut off on the left shift the source by 2: at x = 0, y = 0, byte 6 * 10 = 60
  // gets src[2], which is 3.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) expected[(6 + y) * 10 + x] = src[y * 6 + 2 + x];
  EXPECT_EQ(block, expected);

  EXPECT_EQ(b.getData(_point<int>(0, 8, 0)), nullptr);  // outside the block
  EXPECT_EQ(b.getData(_point<int>(-1, 0, 0)), nullptr);
  // The last valid position: 7 * 10 + 9 = 79 in a block of 80 bytes.
  EXPECT_EQ(b.getData(_point<int>(9, 7, 0)), block.data() + 79);
}

}  // namespace
