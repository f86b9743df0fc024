// The whole road over a real file: registry, source, navigator focus, zoom and pan, loadImage into
// memory and into a file, and an interrupt raised part-way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>
#include <vandrel/image/FileImageBuffer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSource.h>

#include "TiffReaderTestUtil.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace tifftest;

namespace {

// The navigator takes plain functions as callbacks, so their counts live in these shared
// variables. A test must set them to zero before the load it measures.
int polls = 0;
// Asks to stop from the third poll on, not just at it, so a loader that polled again after
// stopping would push the count past 3 and be noticed.
int stopAtThirdPoll() { return ++polls >= 3 ? 1 : 0; }
int statusCalls = 0;
void countStatus(float) { ++statusCalls; }

Layout rgb() {
  Layout l;
  l.samples = 3;
  l.photometric = PHOTOMETRIC_RGB;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  l.tile = 32;
  return l;
}

// Ties raster corner (0, 0) to (350000, 6200000) with pixels of 10 units. The source reports the
// centre of its first pixel, hence the expected x of 350000 + 10 / 2 = 350005.
Extras geo() {
  Extras e;
  e.tags = [](TIFF* tif) {
    double tie[6] = {0, 0, 0, 350000, 6200000, 0};
    double scale[3] = {10, 10, 0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
  };
  return e;
}

}  // namespace

TEST(TiffRoadTest, FromFileNameToPixels) {
  vdtest::TempDir dir;
  registerStandardFormats();
  const Layout l = rgb();
  const std::string path = dir.file("valley.tif");
  writeTiff(path, l, 300, 200, {{1, FILETYPE_REDUCEDIMAGE}}, false, false, geo());
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(path)));
  ASSERT_EQ(source->getNumLevels(), 5);  // 300, 150, 75, 38, 19 pixels wide; tiles of 32
  EXPECT_DOUBLE_EQ(source->getGeoInfo().getULeft().x, 350005);

  ImageNavigator nav(source);
  EXPECT_EQ(nav.getLevel(), 4);
  nav.resize(64, 48, ImageNavigator::Rect::UpperLeft);
  ImageNavigator::ImageRect region;
  region.ul = _point<double>(0.25, 0.25, 0);
  region.lr = _point<double>(0.45, 0.45, 0);
  EXPECT_TRUE(nav.focus(region));
  nav.zoomBy(1);
  nav.panBy(-7, 5);
  // The level that focusing and zooming end on is not fixed here. What follows is worked out from
  // it: at level 2, for example, a pixel must span 10 * 4 = 40 units.
  const int level = nav.getLevel();
  EXPECT_DOUBLE_EQ(nav.getGeoInfo().getXres(), 10.0 * std::ldexp(1.0, level));

  ImageBuffer buffer;
  buffer.setStripHeight(16);
  nav.setStatusMethod(countStatus);
  statusCalls = 0;
  nav.loadImage(buffer);
  // One status call per finished strip: 48 rows in strips of 16 make 3.
  EXPECT_EQ(statusCalls, 3);
  // Expected pixels: the formula at level 1 (in the file) or halved from the nearest finer level.
  const int finer = level >= 1 ? 1 : 0;
  // halve() takes w and h by reference and leaves them at the size of the navigator's level. For
  // level 3 it starts at 150 x 100, halves twice, and ends at 38 x 25.
  int w = finer ? 150 : 300, h = finer ? 100 : 200;
  std::vector<uint8_t> expected = halve(formulaLevel(l, w, h, finer, ImageBufferInfo::UInt8), w, h, 3,
                                        ImageBufferInfo::UInt8, level - finer, Support::Resampling::Average);
  // The support is in pixels of the current level and may reach past its edges after the pan;
  // there the samples must be 0.
  const ImageNavigator::Rect& s = nav.getSupport();
  int bad = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto* px = static_cast<const uint8_t*>(buffer.getData(_point<int>(x, y, 0)));
      const int lx = s.ul.x + x, ly = s.ul.y + y;
      for (int b = 0; b < 3; ++b) {
        const bool inside = lx >= 0 && ly >= 0 && lx < w && ly < h;
        const uint8_t want = inside ? expected[(size_t(ly) * w + lx) * 3 + b] : 0;
        if (px[b] != want && ++bad < 4) ADD_FAILURE() << x << "," << y << " band " << b;
      }
    }

  // The same view streamed to a file: the same bytes.
  const std::string raw = dir.file("view.raw");
  {
    // 48 rows in strips of 10 leave a last strip of 8, so the bytes must not depend on how the
    // view is cut. The block ends the buffer's life before the file is read back.
    FileImageBuffer file{FileSpecification(raw)};
    file.setStripHeight(10);
    nav.loadImage(file);
  }
  const std::string bytes = vdtest::readFile(raw);
  // Must hold before the comparison, which reads this many bytes from memory: packed rows with no
  // header or padding.
  ASSERT_EQ(bytes.size(), 64u * 48u * 3u);
  EXPECT_EQ(std::memcmp(bytes.data(), buffer.getData(), bytes.size()), 0);
}

TEST(TiffRoadTest, InterruptStopsWithinOneRowOfTiles) {
  vdtest::TempDir dir;
  registerStandardFormats();
  const std::string path = dir.file("big.tif");
  writeTiff(path, rgb(), 256, 256);
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(path)));
  ImageNavigator nav(source);
  nav.fullExtent();
  ImageBuffer buffer;
  // The polls therefore fall before strip 1, before its first row of tiles and before its second.
  // The third one stops the load inside the first strip, so no status call is made.
  buffer.setStripHeight(64);  // two rows of tiles per strip
  polls = 0;
  statusCalls = 0;
  nav.setInterruptMethod(stopAtThirdPoll);
  nav.setStatusMethod(countStatus);
  EXPECT_THROW(nav.loadImage(buffer), Interrupt);
  EXPECT_EQ(polls, 3);  // polled before each strip and each row of tiles; nothing ran on
  EXPECT_EQ(statusCalls, 0);
  buffer.end();
  // Without this the count, already at 3, would stop the second load at once.
  nav.setInterruptMethod(nullptr);
  nav.loadImage(buffer);
  EXPECT_EQ(statusCalls, 4);
  // Row 250 lies in the last of the four strips, so this pixel is right only if the repeated load
  // ran to its end.
  const auto* px = static_cast<const uint8_t*>(buffer.getData(_point<int>(200, 250, 0)));
  EXPECT_EQ(px[2], static_cast<uint8_t>(formula(rgb(), 200, 250, 2, 0)));
}
