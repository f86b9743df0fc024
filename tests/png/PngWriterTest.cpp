/*
 * Checks the PNG writer by streaming fixture images into it and reading the results back. The
 * writer is itself an image buffer: a navigator fills it strip by strip, and the finished file
 * takes its name at the end of the fill. Tests that drive it by hand call resize, begin, nextStrip
 * and end in that order. Besides pixels, they check that a refused, interrupted or short fill
 * leaves the directory as it was, and that world and projection files appear and vanish together
 * with the image.
 */
#include <vandrel/png/PngWriter.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/png/PngFormat.h>
#include <vandrel/source/ImageNavigator.h>

#include "PngFixture.h"
#include "support/Decode.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using pngtest::Shape;
namespace fs = std::filesystem;

namespace {

// Each test starts with an empty directory, so a listing of it shows exactly what the fixtures and
// the writer left behind.
class PngWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  SmartPointer<ImageSource> fixture(const Shape& s) {
    const std::string path = dir.file(std::string(s.name) + ".png");
    EXPECT_TRUE(pngtest::writeFixture(s, path));
    return Png::open(FileSpecification(path));
  }
  // Names of all entries, folders included. They are sorted because directory iteration has no
  // fixed order, so expected lists must be sorted as well.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  vdtest::RegistryScope transformers;
  vdtest::TempDir dir;
};

// Streams the whole of source into writer through a navigator, in strips of 8 rows.
void convert(const SmartPointer<ImageSource>& source, ImageBuffer& writer) {
  // Properties, colour table and georeferencing must be set on the writer before this call. The
  // file is complete when loadImage returns, and callers read it with no further step.
  ImageNavigator nav(source);
  nav.fullExtent();
  writer.setStripHeight(8);
  nav.loadImage(writer);
}

int polls = 0;
// Lets three polls pass and stops at the fourth; polls must be set to 0 before use.
int stopAfterThreePolls() { return ++polls > 3 ? 1 : 0; }

}  // namespace

TEST_F(PngWriterTest, RoundTripsEveryLayoutExactly) {
  const Shape shapes[] = {
      {"gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, 45, 30},
      {"gray16", PNG_COLOR_TYPE_GRAY, 16, false, false, 45, 30},
      {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 45, 30},
      {"grayalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 45, 30},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, 45, 30},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, true, false, 45, 30},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 45, 30},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 45, 30},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, true, 45, 30},  // written back as RGBA
  };
  for (const Shape& s : shapes) {
    SmartPointer<ImageSource> source = fixture(s);
    const ImageBufferInfo layout = source->getDefaultPixel().getProperties();
    const std::string out = dir.file(std::string("out-") + s.name + ".png");
    Png::PngWriter writer{FileSpecification(out)};
    writer.setProperties(layout);
    // Deflate is lossless at any level, so using both 9 and 1 must make no difference to the
    // pixels.
    writer.setCompressionLevel(s.bitDepth == 16 ? 9 : 1);
    convert(source, writer);
    EXPECT_EQ(writer.getNumBytesWritten(), fs::file_size(out)) << s.name;

    SmartPointer<ImageSource> back = Png::open(FileSpecification(out));
    // Reading back must give the same layout as the source delivered, which for palette4 is four
    // 8-bit channels.
    EXPECT_TRUE(back->getDefaultPixel().getProperties() == layout) << s.name;
    const vdtest::Decoded d = vdtest::decodeAll(*back);
    // Wrong samples are counted and reported once per shape, so one bad shape does not hide the
    // others.
    int wrong = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        for (int b = 0; b < layout.colorSpace().samplesPerPixel(); ++b)
          if (d.sample(x, y, b) != pngtest::decodedSample(s, x, y, b)) ++wrong;
    EXPECT_EQ(wrong, 0) << s.name;
  }
}

TEST_F(PngWriterTest, WritesAPaletteFileFromTheBuffersColourTable) {
  const Shape s{"indices", PNG_COLOR_TYPE_GRAY, 8, false, false, 30, 20};
  std::vector<unsigned char> table;
  // Entry i is (i, i / 2, 9). The three bands differ, so swapped colours would show.
  for (int i = 0; i < 256; ++i) table.insert(table.end(), {(unsigned char)i, (unsigned char)(i / 2), 9});
  const std::string out = dir.file("palette.png");
  Png::PngWriter writer{FileSpecification(out)};
  writer.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::Grayscale, ImageBufferInfo::UInt8));
  // The buffer stays one band of 8 bits, and the colour table is what turns its samples into
  // palette indices.
  writer.setClut(Clut(ColorSpace::RGB, 256, ImageBufferInfo::UInt8, table.data()));
  convert(fixture(s), writer);

  SmartPointer<ImageSource> back = Png::open(FileSpecification(out));
  EXPECT_TRUE(back->getMetadata()->getValue("PNG::COLOR_TYPE") == MetadataValue("palette"));
  const vdtest::Decoded d = vdtest::decodeAll(*back);
  ASSERT_EQ(d.layout.colorSpace(), ColorSpace(ColorSpace::RGB, 3));
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // Pixel (2, 1) has index (6 + 7) ^ 2 = 15, so it must come back as (15, 7, 9).
      const unsigned i = pngtest::fileSample(s, x, y, 0);
      ASSERT_EQ(d.sample(x, y, 0), i);
      ASSERT_EQ(d.sample(x, y, 1), i / 2);
      ASSERT_EQ(d.sample(x, y, 2), 9u);
    }
}

TEST_F(PngWriterTest, AnInterruptedConversionLeavesTheTargetUntouched) {
  const Shape s{"tall", PNG_COLOR_TYPE_RGB, 8, false, false, 16, 80};
  SmartPointer<ImageSource> source = fixture(s);
  const std::string out = dir.write("target.png", "the old file");
  {
    // The inner block destroys the writer before the checks, so they see the directory after its
    // cleanup.
    Png::PngWriter writer{FileSpecification(out)};
    ImageNavigator nav(source);
    nav.fullExtent();
    polls = 0;
    nav.setInterruptMethod(stopAfterThreePolls);
    writer.setStripHeight(8);
    // The image has ten strips of 8 rows and the fourth poll stops it, well after the writer has
    // begun.
    EXPECT_THROW(nav.loadImage(writer), Interrupt);
  }
  EXPECT_EQ(vdtest::readFile(out), "the old file");
  // Just the fixture and the old target: no partly written file stays beside them.
  EXPECT_EQ(files(), (std::vector<std::string>{"tall.png", "target.png"}));
}

TEST_F(PngWriterTest, WritesTheGeoreferencingAsAWorldFile) {
  const Shape s{"geo", PNG_COLOR_TYPE_GRAY, 8, false, false, 12, 9};
  // The last two terms are not zero, so they have to survive the world file as well.
  const GeoInfo geo(0.125, 0.5, _point<double>(-71.0625, 42.3125, 0.0), 0.001, -0.002);
  const std::string out = dir.file("geo-out.png");
  Png::PngWriter writer{FileSpecification(out)};
  writer.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::Grayscale, ImageBufferInfo::UInt8));
  writer.setGeoInfo(geo);
  convert(fixture(s), writer);
  EXPECT_TRUE(fs::exists(dir.file("geo-out.pgw")));
  EXPECT_TRUE(Png::open(FileSpecification(out))->getGeoInfo() == geo);
}

TEST_F(PngWriterTest, SideFilesTakeTheirNamesWithTheImageOrNotAtAll) {
  const Shape s{"side", PNG_COLOR_TYPE_GRAY, 8, false, false, 12, 9};
  const SmartPointer<ImageSource> source = fixture(s);
  const GeoInfo geo(10.0, 10.0, _point<double>(500005.0, 4999995.0, 0.0), 0.0, 0.0);
  const std::string out = dir.file("view.png");
  // Every call writes the same path, and the writer is gone on return, so each call meets the
  // files left by the one before.
  auto write = [&](bool georeferenced) {
    Png::PngWriter writer{FileSpecification(out)};
    writer.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::Grayscale, ImageBufferInfo::UInt8));
    if (georeferenced) {
      writer.setGeoInfo(geo);
      writer.setCrs(Support::Crs::fromEpsg(32633));
    }
    convert(source, writer);
  };
  // With its coordinate system: a world file, a .prj and GDAL's auxiliary file beside the image.
  write(true);
  // The pixel height of 10 is written as -10, since in a world file rows run downwards while y
  // grows upwards. The two zeros are the rotation terms.
  EXPECT_EQ(vdtest::readFile(dir.file("view.pgw")), "10\n0\n0\n-10\n500005\n4999995\n");
  EXPECT_NE(vdtest::readFile(dir.file("view.prj")).find("PROJCS[\"WGS_1984_UTM_Zone_33N\""), std::string::npos);
  const std::string aux = vdtest::readFile(dir.file("view.png.aux.xml"));
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(aux.rfind("<PAMDataset>\n  <SRS>PROJCRS[\"WGS 84 / UTM zone 33N\"", 0), 0u) << aux;
  EXPECT_NE(aux.find("ID[\"EPSG\",32633]]</SRS>\n</PAMDataset>\n"), std::string::npos) << aux;

  // The world file's name taken by a folder: nothing is replaced, nothing is left over.
  const std::string before = vdtest::readFile(out);
  fs::remove(dir.file("view.pgw"));
  // A folder cannot be replaced by a file, so the write fails at one side file while the image and
  // the others could still have been replaced.
  fs::create_directory(dir.file("view.pgw"));
  try {
    write(true);
    ADD_FAILURE() << "a world file over a folder was reported as written";
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find("view.pgw: is a directory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(vdtest::readFile(out), before);
  // The folder keeps its name and no working file is left among the five entries.
  EXPECT_EQ(files(), (std::vector<std::string>{"side.png", "view.pgw", "view.png", "view.png.aux.xml", "view.prj"}));

  // Written again without georeferencing: the old side files go with the old image.
  fs::remove(dir.file("view.pgw"));
  // Restores the world file that the folder displaced, so the next call has all three side files
  // to remove.
  write(true);
  write(false);
  EXPECT_EQ(files(), (std::vector<std::string>{"side.png", "view.png"}));
  EXPECT_TRUE(Png::open(FileSpecification(out))->getGeoInfo() == GeoInfo());
}

TEST_F(PngWriterTest, TheLongestLegalNameCanBeWritten) {
  // The name leaves no room for a suffix, so a working file named by lengthening it could not be
  // created.
  const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the usual limit
  Png::PngWriter writer{FileSpecification(dir.file(name))};
  writer.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::Grayscale, ImageBufferInfo::UInt8));
  convert(fixture(Shape{"small", PNG_COLOR_TYPE_GRAY, 8, false, false, 5, 4}), writer);
  EXPECT_EQ(files(), (std::vector<std::string>{name, "small.png"}));
}

TEST_F(PngWriterTest, RefusesLayoutsPngCannotHoldBeforeTouchingTheFile) {
  // Four ink bands, floating-point samples and a gray image of three bands have no PNG colour
  // type.
  const ImageBufferInfo refused[] = {
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::CMYK, ImageBufferInfo::UInt8),
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::Float32),
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale, 3), ImageBufferInfo::UInt8),
  };
  for (const ImageBufferInfo& layout : refused) {
    Png::PngWriter writer{FileSpecification(dir.file("refused.png"))};
    writer.setProperties(layout);
    // Without a navigator the size has to be given by hand before begin. The layout is accepted by
    // setProperties and refused in begin.
    writer.resize(_dimension<int>(4, 4));
    EXPECT_THROW(writer.begin(), InvalidArgumentException);
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(PngWriterTest, AFillEndedBeforeTheLastRowWritesNothing) {
  const std::string out = dir.file("short.png");
  Png::PngWriter writer{FileSpecification(out)};
  writer.resize(_dimension<int>(10, 40));
  writer.setStripHeight(10);
  writer.begin();
  // Completes the first strip, 10 of 40 rows, so end has 30 rows missing.
  writer.nextStrip();
  EXPECT_THROW(writer.end(), IOException);
  // The writer is still alive here, so the directory must be clean as soon as end has thrown and
  // not just after destruction.
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(writer.getNumBytesWritten(), 0u);
}

TEST_F(PngWriterTest, RowsOfAnyBufferLayoutAreWrittenInBandOrder) {
  // The application asks for BGR with a padding byte; the file holds plain RGB.
  const Shape s{"rgb", PNG_COLOR_TYPE_RGB, 8, false, false, 9, 7};
  ImageBufferInfo bgrx(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  bgrx.setStride(4);
  // Band b sits at byte map[b] of its pixel: red at 2, green at 1, blue at 0, with byte 3 unused.
  // Nine pixels take 36 bytes, which 8-byte alignment pads to 40, so the writer must honour
  // stride, map and row length.
  const int map[3] = {2, 1, 0};
  bgrx.setSampleMap(map);
  bgrx.setAlignment(ImageBufferInfo::QWordAligned);
  const std::string out = dir.file("bgrx.png");
  Png::PngWriter writer{FileSpecification(out)};
  writer.setProperties(bgrx);
  convert(fixture(s), writer);
  const vdtest::Decoded d = vdtest::decodeAll(*Png::open(FileSpecification(out)));
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int b = 0; b < 3; ++b) ASSERT_EQ(d.sample(x, y, b), pngtest::decodedSample(s, x, y, b));
}
