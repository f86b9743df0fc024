#include "image/StripPainter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBuffer.h>

using namespace Vandrel;

namespace {

// One random layout and pixel value, with the rows it is painted into.
struct Layout {
  ImageBufferInfo info;
  Pixel pixel;
  int width = 0;
  int rows = 0;
  int rowBytes = 0;
  std::string name;
};

// The plain painter: each band of each pixel written in turn at its sample-map offset. False when a
// band falls outside the row, which the painter refuses.
bool referencePaint(const Layout& l, unsigned char* row) {
  const int bps = l.info.bytesPerSample();
  const int bands = l.info.colorSpace().samplesPerPixel();
  const int* map = l.info.sampleMap();
  const auto* value = static_cast<const unsigned char*>(l.pixel.getData());
  for (int i = 0; i < bands; ++i)
    for (long long x : {0LL, l.width - 1LL}) {
      const long long at = (x * l.info.pixelIncrement() + map[i]) * bps;
      if (at < 0 || at + bps > l.rowBytes) return false;
    }
  for (int y = 0; y < l.rows; ++y)
    for (int x = 0; x < l.width; ++x)
      for (int i = 0; i < bands; ++i)
        std::memcpy(row + static_cast<std::size_t>(y) * l.rowBytes +
                        static_cast<std::size_t>((x * l.info.pixelIncrement() + map[i]) * bps),
                    value + i * bps, static_cast<std::size_t>(bps));
  return true;
}

Layout randomLayout(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const ImageBufferInfo::SampleType types[] = {ImageBufferInfo::UInt8, ImageBufferInfo::UInt16,
                                                      ImageBufferInfo::Float32};
  static const ColorSpace::Scheme schemes[] = {ColorSpace::Grayscale, ColorSpace::RGB, ColorSpace::CMYK};
  Layout l;
  const ImageBufferInfo::SampleType type = types[pick(0, 2)];
  const ColorSpace space(schemes[pick(0, 2)]);
  const int bands = space.samplesPerPixel();
  const bool sequential = pick(0, 7) == 0;
  l.width = pick(0, 9) == 0 ? pick(1, 4) : pick(1, 700);
  l.rows = pick(1, 4);
  l.info = ImageBufferInfo(sequential ? ImageBufferInfo::BandSequential : ImageBufferInfo::Interleaved, space, type);
  // Strides from packed to sparse; maps in order, reversed, shuffled, shared, or reaching past the pixel.
  const int stride = sequential ? bands : bands + (pick(0, 2) == 0 ? 0 : pick(0, 5));
  l.info.setStride(stride);
  std::vector<int> map(static_cast<std::size_t>(bands));
  const int style = pick(0, 4);
  for (int i = 0; i < bands; ++i) {
    if (sequential)
      map[i] = i * l.width;
    else if (style == 0)
      map[i] = i;
    else if (style == 1)
      map[i] = stride - 1 - i;
    else if (style == 2)
      map[i] = pick(0, stride - 1);
    else if (style == 3)
      map[i] = pick(0, 1);
    else
      map[i] = pick(0, stride + 2);
  }
  l.info.setSampleMap(map.data());
  const int bps = l.info.bytesPerSample();
  const int reach = sequential ? bands * l.width : l.width * stride + pick(0, 3);
  l.rowBytes = reach * bps + (pick(0, 2) == 0 ? 0 : pick(1, 9) * (pick(0, 1) ? 1 : 64));
  if (pick(0, 9) == 0) l.rowBytes = std::max(l.rowBytes - 5 * bps, 0);  // some rows too short

  ImageBufferInfo pixelLayout(ImageBufferInfo::Interleaved, space, type);
  l.pixel = Pixel(pixelLayout);
  auto* value = static_cast<unsigned char*>(l.pixel.getData());
  const bool uniform = pick(0, 3) == 0;
  const unsigned char one = static_cast<unsigned char>(pick(0, 255));
  for (std::size_t i = 0; i < l.pixel.getDataSize(); ++i)
    value[i] = uniform ? one : static_cast<unsigned char>(pick(0, 255));
  l.name = "type " + std::to_string(type) + " bands " + std::to_string(bands) + " stride " + std::to_string(stride) +
           (sequential ? " sequential" : "") + " style " + std::to_string(style) + " width " + std::to_string(l.width) +
           " rowBytes " + std::to_string(l.rowBytes) + (uniform ? " uniform" : "");
  return l;
}

// Cached and streaming stores against the plain painter on random layouts, from every start
// alignment within a cache line; the bytes around the rows show any write outside them.
TEST(StripPainter, CachedAndStreamingStoresMatchThePlainPainter) {
  std::mt19937 rng(20261225);
  constexpr std::size_t kMargin = 128;
  for (int round = 0; round < 400; ++round) {
    const Layout l = randomLayout(rng);
    const std::size_t shift = static_cast<std::size_t>(round % 64);
    const std::size_t bytes = static_cast<std::size_t>(l.rows) * static_cast<std::size_t>(l.rowBytes);
    std::vector<unsigned char> before(bytes + 2 * kMargin);
    for (unsigned char& c : before) c = static_cast<unsigned char>(rng());

    std::vector<unsigned char> want = before;
    const bool valid = referencePaint(l, want.data() + kMargin + shift);
    StripPainter painter;
    if (!valid) {
      EXPECT_THROW(painter.build(l.info, l.pixel, l.width, l.rowBytes), Exception) << l.name;
      EXPECT_FALSE(painter.builtFor(l.info, l.pixel, l.width, l.rowBytes)) << l.name;
      continue;
    }
    painter.build(l.info, l.pixel, l.width, l.rowBytes);
    ASSERT_TRUE(painter.builtFor(l.info, l.pixel, l.width, l.rowBytes)) << l.name;
    for (StripPainter::Stores stores : {StripPainter::Stores::Cached, StripPainter::Stores::Streaming}) {
      std::vector<unsigned char> block = before;
      painter.paint(block.data() + kMargin + shift, l.rows, static_cast<std::size_t>(l.rowBytes), stores);
      ASSERT_EQ(block, want) << l.name << (stores == StripPainter::Stores::Cached ? " cached" : " streaming")
                             << " shift " << shift;
    }
  }
}

TEST(StripPainter, PlanIsKeptOnlyForTheSameLayoutPixelAndRow) {
  ImageBufferInfo bgrx;
  bgrx.setStride(4);
  const int map[] = {2, 1, 0};
  bgrx.setSampleMap(map);
  const unsigned char samples[] = {1, 2, 3};
  const Pixel pixel(samples, ImageBufferInfo());
  StripPainter painter;
  EXPECT_FALSE(painter.builtFor(bgrx, pixel, 10, 40));
  painter.build(bgrx, pixel, 10, 40);
  EXPECT_TRUE(painter.builtFor(bgrx, pixel, 10, 40));
  EXPECT_TRUE(painter.builtFor(bgrx, Pixel(pixel), 10, 40));  // another pixel with the same samples

  const unsigned char other[] = {1, 2, 4};
  EXPECT_FALSE(painter.builtFor(bgrx, Pixel(other, ImageBufferInfo()), 10, 40));
  EXPECT_FALSE(painter.builtFor(bgrx, pixel, 9, 40));
  EXPECT_FALSE(painter.builtFor(bgrx, pixel, 10, 44));
  ImageBufferInfo remapped = bgrx;
  const int swapped[] = {0, 1, 2};
  remapped.setSampleMap(swapped);
  EXPECT_FALSE(painter.builtFor(remapped, pixel, 10, 40));
  ImageBufferInfo wider = bgrx;
  wider.setStride(5);
  EXPECT_FALSE(painter.builtFor(wider, pixel, 10, 40));
  ImageBufferInfo sixteen = bgrx;
  sixteen.setSampleType(ImageBufferInfo::UInt16);  // the layouts compare equal, the samples do not
  EXPECT_FALSE(painter.builtFor(sixteen, pixel, 10, 40));

  // The last band of pixel 9 ends at byte 39: a shorter row is refused, and the refused plan is never
  // taken for a good one.
  EXPECT_THROW(painter.build(bgrx, pixel, 10, 38), Exception);
  EXPECT_FALSE(painter.builtFor(bgrx, pixel, 10, 38));
  EXPECT_FALSE(painter.builtFor(bgrx, pixel, 10, 40));
}

// The kept plan must follow every change between fills: the pixel's samples, the width (here with
// the same row length, so only the padding shows it) and the sample map.
TEST(ImageBuffer, RepaintsWithWhatChangedBetweenFills) {
  ImageBufferInfo bgrx;
  bgrx.setStride(4);
  const int map[] = {2, 1, 0};
  bgrx.setSampleMap(map);
  bgrx.setAlignment(ImageBufferInfo::QWordAligned);  // 6 or 5 pixels: rows of 24 bytes
  std::vector<unsigned char> block(24 * 2);
  ImageBuffer b(bgrx, block.data(), block.size());
  const auto fill = [&](int width) {
    std::fill(block.begin(), block.end(), 0xEE);
    b.resize(_dimension<int>(width, 2));
    b.begin();
    while (b.hasMoreStrips()) b.nextStrip();
    b.end();
  };
  const auto pixelAt = [&](int x, int y) {
    const auto at = block.begin() + y * 24 + x * 4;
    return std::vector<unsigned char>(at, at + 4);
  };
  using Bytes = std::vector<unsigned char>;
  const unsigned char a[] = {1, 2, 3}, c[] = {4, 5, 6};
  b.setDefaultPixelValue(Pixel(a, ImageBufferInfo()));
  fill(6);
  EXPECT_EQ(pixelAt(5, 1), (Bytes{3, 2, 1, 0xEE}));
  b.setDefaultPixelValue(Pixel(c, ImageBufferInfo()));
  fill(6);
  EXPECT_EQ(pixelAt(5, 1), (Bytes{6, 5, 4, 0xEE}));
  fill(5);
  EXPECT_EQ(pixelAt(4, 1), (Bytes{6, 5, 4, 0xEE}));
  EXPECT_EQ(pixelAt(5, 1), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
  const int identity[] = {0, 1, 2};
  b.getProperties().setSampleMap(identity);
  fill(5);
  EXPECT_EQ(pixelAt(4, 1), (Bytes{4, 5, 6, 0xEE}));
}

}  // namespace
