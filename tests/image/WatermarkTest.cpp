/*
 * Follows a watermark through an ImageBuffer: setWatermark stores it with an anchor, begin and end
 * leave its rectangle readable, and the strips in between have it stamped by a transformer from
 * the registry. A recording identity factory counts the transformers made and logs the pointers
 * and sizes they receive, which shows what was stamped and from where. Placement is tested apart
 * from stamping, since it needs no strips to be produced.
 */
#include <vandrel/image/Watermark.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <vandrel/image/ImageBuffer.h>

#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace vdtest;

namespace {

using Rect = ImageBuffer::Rect;

SharedBuffer<unsigned char> pixels(std::size_t bytes, unsigned char value) {
  SharedBuffer<unsigned char> b;
  std::memset(b.allocate(bytes), value, bytes);
  return b;
}

// Builds packed 8-bit RGB rows of w * 3 bytes, with each byte set to the same value, so a stamped
// sample is easy to recognise.
Watermark rgbWatermark(int w, int h, unsigned char value = 0x55) {
  return Watermark(pixels(static_cast<std::size_t>(w) * h * 3 + 1, value), _dimension<int>(w, h), w * 3,
                   ImageBufferInfo());
}

// The rectangle a buffer of W x H places a w x h watermark at.
Rect placed(int W, int H, int w, int h, int anchor) {
  ImageBuffer b;
  b.resize(_dimension<int>(W, H));
  b.setWatermark(rgbWatermark(w, h), static_cast<ImageBuffer::ReferencePoint>(anchor));
  // No strip is requested between begin and end, so the rectangle must be known without any
  // painting.
  b.begin();
  b.end();
  return b.getWatermarkRect();
}

// Runs one complete pass over the buffer; stamping happens strip by strip, so the tests that look
// at transformer calls need the whole loop.
void fill(ImageBuffer& b) {
  b.begin();
  while (b.hasMoreStrips()) b.nextStrip();
  b.end();
}

// Both corners belong to the rectangle: a mark 10 wide placed at 45 ends at 54.
Rect rect(int x0, int y0, int x1, int y1) { return Rect(_point<int>(x0, y0, 0), _point<int>(x1, y1, 0)); }

// Rows count downwards from the top. Center gives (100 - 10) / 2 = 45 and (50 - 4) / 2 = 23, and
// an odd remainder rounds down: (101 - 10) / 2 = 45. Anchors 0 and 12 fall back to the lower
// right. A mark 200 wide in a buffer of 100 starts at -100, so the rectangle is not clipped to the
// buffer.
TEST(Watermark, PlacementByAnchor) {
  struct Case {
    int W, H, w, h, anchor;
    Rect expected;
  } cases[] = {
      {100, 50, 10, 4, Rect::Center, rect(45, 23, 54, 26)},
      {100, 50, 10, 4, Rect::LowerRight, rect(90, 46, 99, 49)},
      {100, 50, 10, 4, Rect::UpperLeft, rect(0, 0, 9, 3)},
      {100, 50, 10, 4, 0, rect(90, 46, 99, 49)},
      {100, 50, 10, 4, 12, rect(90, 46, 99, 49)},
      {100, 50, 10, 4, Rect::CenterLeft, rect(0, 23, 9, 26)},
      {100, 50, 10, 4, Rect::CenterRight, rect(90, 23, 99, 26)},
      {100, 50, 10, 4, Rect::UpperCenter, rect(45, 0, 54, 3)},
      {100, 50, 10, 4, Rect::UpperRight, rect(90, 0, 99, 3)},
      {100, 50, 10, 4, Rect::LowerLeft, rect(0, 46, 9, 49)},
      {100, 50, 10, 4, Rect::LowerCenter, rect(45, 46, 54, 49)},
      {101, 51, 10, 5, Rect::Center, rect(45, 23, 54, 27)},
      {100, 50, 200, 4, Rect::LowerRight, rect(-100, 46, 99, 49)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(placed(c.W, c.H, c.w, c.h, c.anchor), c.expected) << c.W << "x" << c.H << " anchor " << c.anchor;
}

TEST(Watermark, EmptyWatermarkIsNeitherPlacedNorStamped) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log)));
  // The mark has memory but no width, so its dimensions alone make it empty. The factory is
  // installed to let the count of zero prove that no transformer was even requested.
  const Watermark flat(pixels(64, 1), _dimension<int>(0, 5), 0, ImageBufferInfo());
  EXPECT_TRUE(flat.empty());
  EXPECT_TRUE(Watermark().empty());
  ImageBuffer b;
  b.resize(_dimension<int>(10, 10));
  b.setWatermark(flat, Rect::UpperLeft);
  fill(b);
  EXPECT_TRUE(b.getWatermarkRect().isEmpty());
  EXPECT_EQ(log->transformersMade, 0);
}

TEST(Watermark, OnlyStripsOverlappingTheStampCallTheTransformer) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log, copying())));
  const Watermark mark = rgbWatermark(10, 4, 0x77);
  ImageBuffer b;
  b.resize(_dimension<int>(100, 50));
  // The 50 rows fall into strips of 30 and 20. The mark covers rows 46 to 49, which lie in the
  // second strip only, so exactly one group of calls is expected.
  b.setStripHeight(30);
  b.setWatermark(mark, Rect::LowerRight);
  fill(b);
  EXPECT_EQ(log->transformersMade, 1);
  EXPECT_EQ(log->names(), (std::vector<std::string>{"setDestination", "setSource", "transform"}));
  const Call dest = log->last("setDestination"), src = log->last("setSource");
  EXPECT_EQ(dest.width, 10);
  EXPECT_EQ(dest.height, 4);
  // The transformer writes straight into the buffer at the mark's corner, stepping by the buffer's
  // row of 100 * 3 = 300 bytes, while the source steps by the mark's own 10 * 3 = 30.
  EXPECT_EQ(dest.data, b.getData(_point<int>(90, 46, 0)));
  EXPECT_EQ(dest.rowBytes, 300);
  EXPECT_EQ(src.data, mark.getData());
  EXPECT_EQ(src.rowBytes, 30);
  // (99, 49) is the last pixel of the stamp and index 2 its last band, so the value there shows
  // that the copy reached the end.
  const auto* corner = static_cast<const unsigned char*>(b.getData(_point<int>(99, 49, 0)));
  EXPECT_EQ(corner[2], 0x77);

  fill(b);  // the transformer is kept across fills
  EXPECT_EQ(log->transformersMade, 1);
  // Even the same mark drops the kept transformer when it is set again; the next fill then makes a
  // second one.
  b.setWatermark(mark, Rect::UpperLeft);  // ... until the next watermark
  EXPECT_EQ(log->transformersDeleted, 1);
  fill(b);
  EXPECT_EQ(log->transformersMade, 2);
}

TEST(Watermark, WiderThanTheBufferStampsOnlyTheOverlap) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log, copying())));
  const Watermark wide = rgbWatermark(200, 2);
  struct Case {
    ImageBuffer::ReferencePoint anchor;
    std::ptrdiff_t sourceColumn;
  } cases[] = {{Rect::UpperLeft, 0}, {Rect::LowerRight, 100}};
  for (const Case& c : cases) {
    log->calls.clear();
    ImageBuffer b;
    b.resize(_dimension<int>(100, 10));
    b.setWatermark(wide, c.anchor);
    fill(b);
    const Call src = log->last("setSource");
    EXPECT_EQ(src.width, 100);
    EXPECT_EQ(static_cast<const unsigned char*>(src.data), wide.getData() + c.sourceColumn * 3);
  }
}

// Two cases where stamping is silently left out: first no identity factory is set, then a factory
// exists but the mark has dimensions without pixels.
TEST(Watermark, NoTransformerOrNoPixelsMeansNoStamp) {
  RegistryScope scope;
  ImageBuffer b;
  b.resize(_dimension<int>(20, 20));
  b.setWatermark(rgbWatermark(5, 5), Rect::Center);
  EXPECT_NO_THROW(fill(b));

  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(log)));
  b.setWatermark(Watermark(SharedBuffer<unsigned char>(), _dimension<int>(5, 5), 15, ImageBufferInfo()), Rect::Center);
  fill(b);
  EXPECT_EQ(log->count("transform"), 0);
}

// Copy construction and assignment share one block, so a write through a shows in both b and c.
// Row 1, column 1 lies one row of 12 bytes and one pixel of 3 bytes further on.
TEST(Watermark, CopiesShareThePixels) {
  Watermark a = rgbWatermark(4, 2, 1);
  const Watermark b(a);
  Watermark c;
  c = a;
  a.getBuffer().get()[0] = 99;
  EXPECT_EQ(b.getData()[0], 99);
  EXPECT_EQ(c.getData()[0], 99);
  EXPECT_EQ(c.getData(_point<int>(1, 1, 0)), c.getData() + 12 + 3);
  EXPECT_EQ(c.getRowBytes(), 12);
  EXPECT_EQ(c.getDimensions(), _dimension<int>(4, 2));
}

}  // namespace
