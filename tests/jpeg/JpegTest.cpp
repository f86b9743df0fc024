/*
 * Writes synthetic pictures with JpegWriter, reads them back through the JPEG source and compares
 * pixels, levels, windows and metadata with what went in. The JpegTest fixture supplies a
 * temporary directory, the copying identity transformer and write(), which most of the tests start
 * from. JPEG is lossy, so comparisons with the original picture use a PSNR floor, while
 * comparisons between two decodes of one file demand equal bytes. Interrupt handling goes through
 * a global poll counter that a test has to reset before use.
 */
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/jpeg/JpegFormat.h>
#include <vandrel/jpeg/JpegWriter.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

#include "support/Decode.h"
#include "support/Picture.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
namespace fs = std::filesystem;

namespace {

using vdtest::fill;
using vdtest::Picture;

// Peak signal-to-noise ratio in decibels, over all bands together. A mean squared error of about
// 6.5 gives 10 * log10(65025 / 6.5) = 40 dB, so 40 dB means samples are off by about 2.5 on
// average (root mean square).
double psnr(const Picture& p, const vdtest::Decoded& d) {
  double sum = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int b = 0; b < p.bands; ++b) {
        const double e = double(d.sample(x, y, b)) - p.at(x, y, b);
        sum += e * e;
      }
  const double mse = sum / (double(p.width) * p.height * p.bands);
  // Identical pictures would divide by zero, so they get a fixed high score.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class JpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  // Encodes the picture and returns its path. The size check runs while the writer still exists,
  // so fill() must already have left the complete file at that path.
  std::string write(const Picture& p, const std::string& name, int quality, bool progressive = false) {
    const std::string path = dir.file(name);
    Jpeg::JpegWriter writer{FileSpecification(path)};
    writer.setQuality(quality);
    writer.setProgressive(progressive);
    fill(writer, p);
    EXPECT_EQ(writer.getNumBytesWritten(), fs::file_size(path));
    return path;
  }
  // Members are constructed before SetUp() runs, so the scope is in place before the identity
  // factory is changed.
  vdtest::RegistryScope transformers;
  vdtest::TempDir dir;
};

// Shared by the tests that interrupt a load; a count left from an earlier test would stop the next
// load too soon.
int polls = 0;
// Returns 0, 0, then 1: the third call is the first that asks for a stop.
int stopAfterTwoPolls() { return ++polls > 2 ? 1 : 0; }

}  // namespace

TEST_F(JpegTest, QualityNinetyFiveKeepsFortyDecibels) {
  struct Case {
    int bands;
    bool progressive;
    const char* colorSpace;
  } cases[] = {{3, false, "ycbcr"}, {3, true, "ycbcr"}, {1, false, "gray"}, {4, false, "cmyk"}};
  for (const Case& c : cases) {
    // Neither side is a multiple of 8 (203 = 25 * 8 + 3, 141 = 17 * 8 + 5), so the right and
    // bottom edges end in partly filled blocks.
    const Picture p(203, 141, c.bands);
    // Gives each case a file of its own, such as 3p.jpg for three bands, progressive.
    const std::string name = std::to_string(c.bands) + (c.progressive ? "p" : "b") + ".jpg";
    SmartPointer<ImageSource> source = Jpeg::open(FileSpecification(write(p, name, 95, c.progressive)));
    EXPECT_TRUE(source->getDefaultPixel().getProperties() == p.layout()) << name;
    EXPECT_EQ(source->getDimensions(), _dimension<int>(p.width, p.height));
    EXPECT_TRUE(source->getMetadata()->getValue("JPEG::COLOR_SPACE") == MetadataValue(c.colorSpace)) << name;
    EXPECT_TRUE(source->getMetadata()->getValue("JPEG::PROGRESSIVE") == MetadataValue(c.progressive ? "yes" : "no"));
    const double db = psnr(p, vdtest::decodeAll(*source, 0, 7));
    EXPECT_GE(db, 40.0) << name;
    RecordProperty("psnr_" + name, std::to_string(db));
    std::printf("%s: PSNR %.2f dB at quality 95\n", name.c_str(), db);
  }
}

TEST_F(JpegTest, LevelsAreScaledDecodesCloseToAReduction) {
  const Picture p(203, 141, 3);
  SmartPointer<ImageSource> source = Jpeg::open(FileSpecification(write(p, "levels.jpg", 92)));
  ASSERT_EQ(source->getNumLevels(), 4);
  int w = p.width, h = p.height;
  for (int level = 1; level < 4; ++level) {
    // Sides halve rounding up: 203 x 141 becomes 102 x 71, 51 x 36 and 26 x 18.
    w = (w + 1) / 2, h = (h + 1) / 2;
    const vdtest::Decoded d = vdtest::decodeAll(*source, level);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    // Compare with the mean of each 2^level block of the picture (inner pixels: the codec's
    // edge blocks are padded differently).
    const int k = 1 << level;
    double sum = 0;
    int count = 0;
    // Leaves out the last row and column, and any block that would read past the picture. At level
    // 3, x stops at 24, whose block ends at column 199.
    for (int y = 0; y + 1 < h && (y + 1) * k <= p.height; ++y)
      for (int x = 0; x + 1 < w && (x + 1) * k <= p.width; ++x)
        for (int b = 0; b < 3; ++b) {
          double mean = 0;
          for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) mean += p.at(x * k + i, y * k + j, b);
          const double e = d.sample(x, y, b) - mean / (k * k);
          sum += e * e;
          ++count;
        }
    // The floor is lower than for full size, 30 dB being a mean squared error of about 65, because
    // the codec's scaled decode is not a plain block mean.
    EXPECT_GE(10 * std::log10(255.0 * 255.0 / (sum / count)), 30.0) << "level " << level;
  }
}

TEST_F(JpegTest, WindowsEqualThatPartOfTheWholeDecode) {
  const Picture p(203, 141, 3);
  for (int quality : {75, 95}) {  // 4:2:0 and 4:4:4
    for (bool progressive : {false, true}) {
      SmartPointer<ImageSource> source = Jpeg::open(FileSpecification(
          write(p, "w" + std::to_string(quality) + (progressive ? "p" : "b") + ".jpg", quality, progressive)));
      for (int level : {0, 1}) {
        const vdtest::Decoded whole = vdtest::decodeAll(*source, level);
        // Corners are inclusive and in the level's own pixels. The first window lies inside and
        // starts in the middle of a block, the second runs past the left, top and right edges, the
        // third past the bottom right corner.
        const ImageDecoder::Rect windows[] = {
            ImageDecoder::Rect(_point<int>(37, 45, 0), _point<int>(90, 70, 0)),
            ImageDecoder::Rect(_point<int>(-9, -4, 0), _point<int>(whole.width + 6, 12, 0)),
            ImageDecoder::Rect(_point<int>(whole.width - 5, whole.height - 3, 0),
                               _point<int>(whole.width + 20, whole.height + 9, 0)),
        };
        // Three different values, so that background pixels with swapped or missing bands would
        // show up.
        const unsigned char paint[3] = {1, 2, 3};
        const Pixel background(paint, source->getDefaultPixel().getProperties());
        for (const ImageDecoder::Rect& r : windows) {
          // Decodes in strips of 5 rows, which don't line up with the 8-row blocks, so strip seams
          // are tested as well.
          const vdtest::Decoded d = vdtest::decodeWindow(*source, r, level, 5, &background);
          for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
              for (int b = 0; b < 3; ++b) {
                const int ix = r.ul.x + x, iy = r.ul.y + y;
                const bool inside = ix >= 0 && iy >= 0 && ix < whole.width && iy < whole.height;
                // Exact equality holds although the file is lossy, since both sides are decodes of
                // the same data.
                ASSERT_EQ(d.sample(x, y, b), inside ? whole.sample(ix, iy, b) : paint[b])
                    << "quality " << quality << " level " << level << " at (" << ix << ", " << iy << ")";
              }
        }
      }
    }
  }
}

TEST_F(JpegTest, OpensThroughTheRegistryAndNavigatesItsLevels) {
  Vandrel::registerStandardFormats();
  // Mixed case is deliberate in the list: the lookup has to find JPEG as well as jpg.
  for (const char* ext : {"jpg", "JPEG", "jpe", "jfif"}) EXPECT_TRUE(ImageSourceImpRegistry::supportsExt(ext)) << ext;
  const Picture p(300, 200, 3);
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(write(p, "nav.jpg", 90))));
  ImageNavigator nav(source);
  // A new navigator starts at the coarsest level: 300 wide goes to 150, 75 and then 38 at level 3.
  EXPECT_EQ(nav.getLevel(), 3);
  EXPECT_EQ(nav.getWidth(), 38);
  ImageBuffer icon;
  nav.loadImage(icon);
  nav.fullExtent();
  ImageBuffer stopped;
  // Short strips leave room for the load to reach the third poll, the one that stops it.
  stopped.setStripHeight(32);
  polls = 0;
  nav.setInterruptMethod(stopAfterTwoPolls);
  EXPECT_THROW(nav.loadImage(stopped), Interrupt);
  // Exactly three, so nothing polls again after the stop was asked for.
  EXPECT_EQ(polls, 3);
  // The registry is global; clearing it keeps these formats out of later tests.
  ImageSourceImpRegistry::clear();
}

TEST_F(JpegTest, WriterKeepsTheOldFileWhenInterruptedAndWritesWorldFiles) {
  const Picture p(64, 64, 3);
  const std::string first = write(p, "first.jpg", 90);
  const std::string target = dir.write("target.jpg", "the old file");
  {
    Jpeg::JpegWriter writer{FileSpecification(target)};
    ImageNavigator nav(Jpeg::open(FileSpecification(first)));
    nav.fullExtent();
    polls = 0;
    nav.setInterruptMethod(stopAfterTwoPolls);
    writer.setStripHeight(8);
    // The inner block ends right after this, so the old content is checked once the interrupted
    // writer has been destroyed too.
    EXPECT_THROW(nav.loadImage(writer), Interrupt);
  }
  EXPECT_EQ(vdtest::readFile(target), "the old file");

  const GeoInfo geo(30.0, 30.0, _point<double>(500015.0, 4199985.0, 0.0), 0.0, 0.0);
  Jpeg::JpegWriter writer{FileSpecification(target)};
  writer.setGeoInfo(geo);
  fill(writer, p);
  EXPECT_TRUE(Jpeg::open(FileSpecification(target))->getGeoInfo() == geo);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. The exact list shows that a world file was made beside
  // the image and that neither write left a temporary file behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.jpg", "target.jgw", "target.jpg"}));
}

TEST_F(JpegTest, RefusesWhatItCannotReadOrWrite) {
  // RGB with a fourth sample and 16-bit gray are both turned down, and only at begin(); setting
  // the properties and the size has to succeed first.
  for (const ImageBufferInfo& layout :
       {ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB, 4), ImageBufferInfo::UInt8),
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::Grayscale, ImageBufferInfo::UInt16)}) {
    Jpeg::JpegWriter writer{FileSpecification(dir.file("refused.jpg"))};
    writer.setProperties(layout);
    writer.resize(_dimension<int>(4, 4));
    EXPECT_THROW(writer.begin(), InvalidArgumentException);
  }
  EXPECT_FALSE(fs::exists(dir.file("refused.jpg")));
  const std::string png = dir.write("png.jpg", "\x89PNG\r\n\x1A\n....");
  // A plain EXPECT_THROW couldn't look at the message, which has to name the file.
  try {
    Jpeg::open(FileSpecification(png));
    ADD_FAILURE() << "opened";
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find(png), std::string::npos) << e.what();
  }
  // A start-of-image marker with nothing usable after it.
  EXPECT_THROW(Jpeg::openBytes("\xFF\xD8\xFF", "memory"), IOException);
  EXPECT_THROW(Jpeg::open(FileSpecification(dir.file("missing.jpg"))), IOException);
}

TEST_F(JpegTest, ConcurrentDecodersOfOneSourceAgree) {
  // Each decode reads the file through a handle of its own; the source is shared read-only.
  const Picture p(150, 110, 3);
  SmartPointer<ImageSource> source = Jpeg::open(FileSpecification(write(p, "shared.jpg", 85, true)));
  // got has its final size before the threads start, so each thread writes its own element and no
  // lock is needed.
  std::vector<vdtest::Decoded> expected, got(8);
  for (int level = 0; level < 4; ++level) expected.push_back(vdtest::decodeAll(*source, level));
  std::vector<std::thread> threads;
  // Eight threads cover each of the four levels twice. The last argument runs from 5 to 12 and
  // must not change the bytes. i is captured by value because the loop changes it.
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = vdtest::decodeAll(*source, int(i % 4), int(5 + i)); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].bytes == expected[i % 4].bytes) << i;
}
