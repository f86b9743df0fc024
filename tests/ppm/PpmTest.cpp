/*
 * Checks the PPM reader and writer on files built byte by byte from a sample formula. Images are
 * opened from disk or memory, decoded and compared with the formula; the round trip also streams
 * them through a navigator into the writer and reads the result again. Malformed headers, short
 * data and single flipped bits must end in the library's exceptions or in pixels. The last test
 * drives the writer by hand to show that a refused, abandoned or short fill leaves the old file in
 * place.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/ppm/PpmFormat.h>
#include <vandrel/ppm/PpmWriter.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

#include "support/Decode.h"
#include "support/ExpectThrow.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
namespace fs = std::filesystem;

namespace {

// Wide samples are multiplied by 263 so that their two bytes differ: pixel (1, 0) in band 0 has v
// = 5 and gives 1315, or 0x0523, so a byte swap would show.
unsigned sampleAt(int x, int y, int b, bool wide) {
  const unsigned v = unsigned(x * 5 + y * 11 + b * 70) ^ unsigned(x * y);
  return wide ? (v * 263u) & 0xFFFF : v & 0xFF;
}

// A P5 or P6 file built byte by byte.
std::string pnm(int width, int height, int channels, unsigned maxval, const std::string& comment = "") {
  // The comment goes in as given, so it must bring its own # and line end. One newline separates
  // the maximum from the first sample.
  std::string s = std::string(channels == 3 ? "P6" : "P5") + "\n" + comment + std::to_string(width) + " " +
                  std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  const bool wide = maxval > 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < channels; ++b) {
        // The remainder keeps samples within 0 to maxval: with a maximum of 1000, 1315 becomes
        // 314.
        const unsigned v = sampleAt(x, y, b, wide) % (maxval + 1);
        // A maximum above 255 means two bytes per sample, high byte first.
        if (wide) s += char(v >> 8);
        s += char(v & 0xFF);
      }
  return s;
}

// Each test gets its own directory and a copying identity transformer, installed before its body
// runs.
class PpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  vdtest::RegistryScope transformers;
  vdtest::TempDir dir;
};

}  // namespace

TEST_F(PpmTest, ReadsAndWritesEveryLayoutExactly) {
  struct Case {
    int channels;
    unsigned maxval;
  } cases[] = {{1, 255}, {3, 255}, {1, 65535}, {3, 65535}, {3, 1000}, {1, 15}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.channels) + "-" + std::to_string(c.maxval);
    const std::string path = dir.write(name + ".pnm", pnm(29, 23, c.channels, c.maxval, "# a comment\n"));
    SmartPointer<ImageSource> source = Ppm::open(FileSpecification(path));
    const ImageBufferInfo layout = source->getDefaultPixel().getProperties();
    EXPECT_EQ(layout.colorSpace(), ColorSpace(c.channels == 3 ? ColorSpace::RGB : ColorSpace::Grayscale)) << name;
    EXPECT_EQ(layout.getSampleType(), c.maxval > 255 ? ImageBufferInfo::UInt16 : ImageBufferInfo::UInt8) << name;
    EXPECT_TRUE(source->getMetadata()->getValue("PPM::MAXVAL") == MetadataValue(static_cast<unsigned long>(c.maxval)));
    // The text after the # is kept with its leading space and without the line end.
    EXPECT_TRUE(source->getMetadata()->getValue("PPM::COMMENT") == MetadataValue(" a comment"));

    // Read it, write it through the writer, read that again: the samples as stored each time.
    const std::string out = dir.file(name + "-out.pnm");
    Ppm::PpmWriter writer{FileSpecification(out)};
    writer.setProperties(layout);
    // Strips of 6 rows do not divide 23, so the fourth and last holds 5.
    writer.setStripHeight(6);
    ImageNavigator nav(source);
    nav.fullExtent();
    nav.loadImage(writer);
    EXPECT_EQ(writer.getNumBytesWritten(), fs::file_size(out));
    const vdtest::Decoded d = vdtest::decodeAll(*Ppm::open(FileSpecification(out)), 0, 5);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 29; ++x)
        for (int b = 0; b < c.channels; ++b)
          ASSERT_EQ(d.sample(x, y, b), sampleAt(x, y, b, c.maxval > 255) % (c.maxval + 1)) << name;
    // At a full-range maximum the output must match byte for byte a file built without the
    // comment, which the writer does not carry over. For the other maxima the samples alone are
    // compared.
    if (c.maxval == 255 || c.maxval == 65535) {
      EXPECT_EQ(vdtest::readFile(out), pnm(29, 23, c.channels, c.maxval)) << name;
    }
  }
}

TEST_F(PpmTest, WindowsReadOnlyTheirRows) {
  SmartPointer<ImageSource> source = Ppm::openBytes(pnm(40, 50, 3, 255), "memory.ppm");
  // The window covers 39 by 22 pixels, of which 33 columns and 19 rows lie inside the 40 by 50
  // image. No background is passed, so the rest must be 0.
  const vdtest::Decoded d =
      vdtest::decodeWindow(*source, ImageDecoder::Rect(_point<int>(7, 31, 0), _point<int>(45, 52, 0)), 0, 4);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      for (int b = 0; b < 3; ++b) {
        const bool inside = 7 + x < 40 && 31 + y < 50;
        ASSERT_EQ(d.sample(x, y, b), inside ? sampleAt(7 + x, 31 + y, b, false) : 0u);
      }
}

TEST_F(PpmTest, OpensThroughTheRegistryWithItsWorldFile) {
  Vandrel::registerStandardFormats();
  for (const char* ext : {"ppm", "pgm", "pnm"}) EXPECT_TRUE(ImageSourceImpRegistry::supportsExt(ext));
  const std::string path = dir.write("scene.pgm", pnm(6, 4, 1, 255));
  // The fourth line is the negative pixel height, which GeoInfo holds as a positive 10.
  dir.write("scene.pgw", "10\n0\n0\n-10\n5\n35\n");
  ImageSource source{FileSpecification(path)};
  EXPECT_TRUE(source.getGeoInfo() == GeoInfo(10, 10, _point<double>(5, 35, 0), 0, 0));
  EXPECT_EQ(source.getWidth(), 6);
  // The registry is static, so it is emptied for the tests that follow.
  ImageSourceImpRegistry::clear();
}

TEST_F(PpmTest, MalformedOrShortFilesAreIOExceptionsNamingTheFile) {
  const std::string good = pnm(4, 3, 3, 255);
  // A 4 by 3 image of three 8-bit channels needs 36 bytes, so 35 is the nearest short case. Each
  // case must fail both from disk and from memory.
  const std::string cases[] = {
      "P3\n4 3\n255\n",                      // text format
      "P4\n4 3\n",                           // bitmap
      "P6 4 3",                              // no maximum
      "P6 4 3 255",                          // nothing after the maximum
      "P6 4 x3 255 ",                        // letters
      "P6 0 3 255 ",                         // no width
      "P6 4294967295 1 255 ",                // too wide
      "P6 4 3 0 ",                           // maximum 0
      "P6 4 3 65536 ",                       // maximum too large
      "P6 99999999999999999999 3 255 ",      // overflow
      "P6 4 3 255 " + std::string(35, 'x'),  // one byte short
      good.substr(0, good.size() - 1),
  };
  for (const std::string& bytes : cases) {
    const std::string path = dir.write("bad.ppm", bytes);
    try {
      Ppm::open(FileSpecification(path));
      ADD_FAILURE() << bytes << " opened";
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_THROW(Ppm::openBytes(bytes, "memory"), IOException) << bytes;
  }
  // Damaged copies of a good file: an error or pixels (any), never a crash under the sanitizers.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string copy = good;
    // Some flips leave a legal file: at i = 8 the maximum 255 becomes 245. That is why both
    // outcomes are accepted, though an exception outside the library's own still fails the test.
    copy[i] = char(copy[i] ^ (1 << (i % 8)));
    try {
      vdtest::decodeAll(*Ppm::openBytes(copy, "damaged.ppm"));
    } catch (const Exception&) {
    }
  }
}

TEST_F(PpmTest, WriterRefusesOtherLayoutsAndKeepsTheOldFileWhenNotCompleted) {
  const std::string target = dir.write("out.ppm", "old");
  {
    // Each writer lives in its own block, so all three are destroyed before the target and the
    // directory are checked.
    Ppm::PpmWriter writer{FileSpecification(target)};
    writer.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::CMYK, ImageBufferInfo::UInt8));
    writer.resize(_dimension<int>(2, 2));
    EXPECT_THROW(writer.begin(), InvalidArgumentException);
  }
  {
    Ppm::PpmWriter writer{FileSpecification(target)};
    writer.resize(_dimension<int>(5, 20));
    writer.setStripHeight(5);
    writer.begin();
    writer.nextStrip();  // then abandoned, as after an exception
  }
  {
    // Ended early: refused with the rows counted, and nothing written.
    Ppm::PpmWriter writer{FileSpecification(target)};
    writer.resize(_dimension<int>(5, 20));
    writer.setStripHeight(5);
    writer.begin();
    writer.nextStrip();
    // Each nextStrip completes 5 rows, so two of them make the 10 of 20 in the message.
    writer.nextStrip();
    try {
      writer.end();
      ADD_FAILURE() << "end() took a fill of 10 of 20 rows";
    } catch (const IOException& e) {
      const std::string text = vdtest::textOf(e);
      EXPECT_NE(text.find(target + ": the fill ended after 10 of 20 rows; nothing was written"), std::string::npos)
          << text;
    }
    EXPECT_EQ(writer.getNumBytesWritten(), 0u);
  }
  // One check covers all three attempts, since any of them could have replaced the target.
  EXPECT_EQ(vdtest::readFile(target), "old");
  // The target is the sole entry, so no working file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}
