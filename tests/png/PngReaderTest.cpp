/*
 * Checks the PNG reader against pixels computed from the formula in PngFixture.h. A test writes a
 * fixture with libpng, opens it as an image source, decodes it whole or by window, and compares
 * samples, layout, metadata or georeferencing with what the shape predicts. Other tests go through
 * the format registry and a navigator, feed in files that are not PNG, or decode one source from
 * several threads. The interrupt and status callbacks keep their state at file scope, so a test
 * sets it before use.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/png/PngFormat.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/support/WorldFile.h>

#include "PngFixture.h"
#include "support/Decode.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using pngtest::Shape;

namespace {

// Gives each test its own directory and a copying identity transformer. Both members are built
// with the fixture object, so the registry scope already exists when SetUp installs the factory.
class PngReader : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  // The file is named after the shape, so two shapes of one name in a test would overwrite each
  // other. EXPECT is used because ASSERT cannot return from a function with a result.
  std::string fixture(const Shape& s) {
    const std::string path = dir.file(std::string(s.name) + ".png");
    EXPECT_TRUE(pngtest::writeFixture(s, path));
    return path;
  }
  vdtest::RegistryScope transformers;
  vdtest::TempDir dir;
};

// Compares a decoded window whose top left is image pixel (x0, y0): with 5 and 3, buffer pixel (0,
// 0) is checked against image pixel (5, 3). The first four wrong samples are reported and the rest
// pass silently, which is enough to fail without flooding the log.
void expectPixels(const Shape& s, const vdtest::Decoded& d, int x0, int y0) {
  const int n = pngtest::decodedChannels(s);
  int wrong = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      for (int b = 0; b < n; ++b)
        if (d.sample(x, y, b) != pngtest::decodedSample(s, x0 + x, y0 + y, b) && ++wrong < 5)
          ADD_FAILURE() << s.name << " pixel (" << x0 + x << ", " << y0 + y << ") band " << b << ": "
                        << d.sample(x, y, b) << " instead of " << pngtest::decodedSample(s, x0 + x, y0 + y, b);
}

// The strings expected under PNG::COLOR_TYPE; a type not listed counts as palette.
const char* colorTypeName(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "gray";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
    case PNG_COLOR_TYPE_RGB: return "rgb";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "rgba";
    default: return "palette";
  }
}

// A width of 37 leaves rows of packed samples ending inside a byte: at 1 bit, four full bytes and
// 5 bits of a fifth. The window test picks entries 8 and 16 by index and needs three 8-bit
// channels there, so new shapes belong at the end.
const Shape kSpecs[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, false, false, 37, 21},
    {"gray2", PNG_COLOR_TYPE_GRAY, 2, false, false, 37, 21},
    {"gray4", PNG_COLOR_TYPE_GRAY, 4, false, false, 37, 21},
    {"gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, 37, 21},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16, false, false, 37, 21},
    {"gray8key", PNG_COLOR_TYPE_GRAY, 8, false, true, 37, 21},
    {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 37, 21},
    {"grayalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 37, 21},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, 37, 21},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, 37, 21},
    {"rgb16key", PNG_COLOR_TYPE_RGB, 16, false, true, 37, 21},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 37, 21},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 37, 21},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false, 37, 21},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, true, 37, 21},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, true, 37, 21},
    {"interlacedrgb8", PNG_COLOR_TYPE_RGB, 8, true, false, 37, 21},
    {"interlacedgray16", PNG_COLOR_TYPE_GRAY, 16, true, false, 37, 21},
};

}  // namespace

TEST_F(PngReader, DeliversEveryLayoutExactly) {
  for (const Shape& s : kSpecs) {
    SmartPointer<ImageSource> source = Png::open(FileSpecification(fixture(s)));
    EXPECT_EQ(source->getDimensions(), _dimension<int>(s.width, s.height)) << s.name;
    EXPECT_EQ(source->getNumLevels(), 1);
    const ImageBufferInfo& layout = source->getDefaultPixel().getProperties();
    const int n = pngtest::decodedChannels(s);
    // One or two channels mean gray, three or four RGB, with alpha counted: gray8key gives 2 and
    // palette4 gives 4.
    EXPECT_EQ(layout.colorSpace(), ColorSpace(n <= 2 ? ColorSpace::Grayscale : ColorSpace::RGB, n)) << s.name;
    // Samples of fewer than 8 bits arrive widened to bytes, while the metadata below still reports
    // the depth stored in the file.
    EXPECT_EQ(layout.getSampleType(), s.bitDepth == 16 ? ImageBufferInfo::UInt16 : ImageBufferInfo::UInt8) << s.name;
    EXPECT_EQ(source->getProperties().getFormat().getMimeType(), std::string("image/png"));
    // Strips of 5 rows, so that several loads go through the row blocks.
    expectPixels(s, vdtest::decodeAll(*source, 0, 5), 0, 0);

    const MetadataReader* meta = source->getMetadata();
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->getValue("PNG::BIT_DEPTH") == MetadataValue(static_cast<long>(s.bitDepth))) << s.name;
    EXPECT_TRUE(meta->getValue("PNG::COLOR_TYPE") == MetadataValue(colorTypeName(s.colorType))) << s.name;
    EXPECT_TRUE(meta->getValue("PNG::INTERLACE") == MetadataValue(s.interlaced ? "adam7" : "none")) << s.name;
    EXPECT_TRUE(meta->getValue("PNG::TEXT::Title") == MetadataValue("valley")) << s.name;
  }
}

TEST_F(PngReader, WindowsReadOnlyTheirPixelsAndKeepThePaintOutsideTheImage) {
  for (const Shape& s : {kSpecs[8], kSpecs[16]}) {
    SmartPointer<ImageSource> source = Png::open(FileSpecification(fixture(s)));
    const vdtest::Decoded inner =
        vdtest::decodeWindow(*source, ImageDecoder::Rect(_point<int>(5, 3, 0), _point<int>(30, 17, 0)), 0, 4);
    expectPixels(s, inner, 5, 3);

    // A window hanging over every edge: outside the image the buffer keeps its default pixel.
    const unsigned char paint[3] = {1, 2, 3};
    // The paint takes the source's own layout, so its three bytes line up with the bands compared
    // below.
    const Pixel background(paint, source->getDefaultPixel().getProperties());
    const vdtest::Decoded over = vdtest::decodeWindow(
        *source, ImageDecoder::Rect(_point<int>(-4, -6, 0), _point<int>(s.width + 2, s.height + 5, 0)), 0, 7,
        &background);
    for (int y = 0; y < over.height; ++y)
      for (int x = 0; x < over.width; ++x) {
        // The window starts at (-4, -6), so buffer pixel (4, 6) is image pixel (0, 0).
        const int ix = x - 4, iy = y - 6;
        const bool inside = ix >= 0 && iy >= 0 && ix < s.width && iy < s.height;
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(over.sample(x, y, b), inside ? pngtest::decodedSample(s, ix, iy, b) : paint[b])
              << s.name << " (" << ix << ", " << iy << ")";
      }
  }
}

namespace {

int polls = 0;
int interruptAfter = 0;
// The callback takes no argument, hence the counters outside it. With interruptAfter at 3, calls
// one to three return 0 and the fourth asks to stop.
int countingInterrupt() { return ++polls > interruptAfter ? 1 : 0; }
float lastStatus = -1;
void recordStatus(float f) { lastStatus = f; }

}  // namespace

TEST_F(PngReader, OpensThroughTheRegistryAndStopsWhenInterrupted) {
  // Formats must be registered before the ImageSource below is built from a bare file name, as
  // that goes through the registry.
  Vandrel::registerStandardFormats();
  Png::registerFormat();  // idempotent
  EXPECT_TRUE(ImageSourceImpRegistry::supportsExt("PNG"));
  EXPECT_TRUE(ImageSourceImpRegistry::supportsMime("image/png"));
  const Shape s{"tall", PNG_COLOR_TYPE_RGB, 8, false, false, 20, 200};
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(fixture(s))));
  ImageNavigator nav(source);
  nav.fullExtent();
  ImageBuffer whole;
  whole.setStripHeight(16);
  lastStatus = -1;
  nav.setStatusMethod(recordStatus);
  nav.loadImage(whole);
  EXPECT_FLOAT_EQ(lastStatus, 1.0f);
  const auto* p = static_cast<const unsigned char*>(whole.getData());
  // Blue of pixel (7, 150), at three bytes a pixel. Row 150 lies in the tenth strip of 16, so
  // strips after the first must land at their own place in the buffer.
  EXPECT_EQ(p[whole.getRowBytes() * 150 + 3 * 7 + 2], pngtest::decodedSample(s, 7, 150, 2));

  polls = 0;
  interruptAfter = 3;
  nav.setInterruptMethod(countingInterrupt);
  ImageBuffer stopped;
  stopped.setStripHeight(16);
  EXPECT_THROW(nav.loadImage(stopped), Interrupt);
  EXPECT_EQ(polls, 4);  // one poll per strip: the fourth strip stopped it
  // The throw leaves the buffer marked as loading, which tells a caller that its contents are
  // incomplete.
  EXPECT_TRUE(stopped.isLoading());
  // The registry is static, so the formats registered here would otherwise outlive the test.
  ImageSourceImpRegistry::clear();
}

TEST_F(PngReader, TakesGeoreferencingFromAWorldFile) {
  const Shape s{"geo", PNG_COLOR_TYPE_GRAY, 8, false, false, 8, 8};
  const std::string path = fixture(s);
  EXPECT_TRUE(Png::open(FileSpecification(path))->getGeoInfo() == GeoInfo());
  const GeoInfo geo(0.5, 0.25, _point<double>(440720.25, 3751320.75, 0.0), 0.0, 0.0);
  Support::writeWorldFile(FileSpecification(dir.file("geo.wld")), geo);
  EXPECT_TRUE(Png::open(FileSpecification(path))->getGeoInfo() == geo);
  const GeoInfo nearer(2.0, 2.0, _point<double>(1.0, 2.0, 0.0), 0.0, 0.0);
  // Both world files now exist with different values, so equality with nearer shows that .pgw wins
  // over .wld.
  Support::writeWorldFile(FileSpecification(dir.file("geo.pgw")), nearer);
  EXPECT_TRUE(Png::open(FileSpecification(path))->getGeoInfo() == nearer);
}

TEST_F(PngReader, RefusesWhatIsNotPngWithAnIOExceptionNamingTheFile) {
  // The third case is a correct signature with no chunk after it, and the last is a path at which
  // no file was written.
  const std::string cases[] = {
      dir.write("jpeg.png", "\xFF\xD8\xFF\xE0 not a png"),
      dir.write("empty.png", ""),
      dir.write("signature-only.png", "\x89PNG\r\n\x1A\n"),
      dir.file("missing.png"),
  };
  for (const std::string& path : cases) {
    try {
      Png::open(FileSpecification(path));
      // Reached when open returns normally. An exception of another type is not caught here and
      // fails the test too.
      ADD_FAILURE() << path << " opened";
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Png::openBytes("GIF89a", "memory"), IOException);
}

TEST_F(PngReader, ConcurrentDecodersOfOneSourceAgree) {
  // Each decode reads the file through a handle of its own; the source is shared read-only.
  const Shape s{"shared", PNG_COLOR_TYPE_RGB, 16, false, false, 61, 47};
  SmartPointer<ImageSource> source = Png::open(FileSpecification(fixture(s)));
  const vdtest::Decoded expected = vdtest::decodeAll(*source, 0, 9);
  // Sized before the threads start, so each writes its own element and no reallocation moves them.
  std::vector<vdtest::Decoded> got(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads run. Strip heights of
  // 3 to 6 rows, against 9 for the expected image, also show that the result does not depend on
  // the strips.
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = vdtest::decodeAll(*source, 0, int(3 + i)); });
  for (std::thread& t : threads) t.join();
  for (const vdtest::Decoded& d : got) EXPECT_TRUE(d.bytes == expected.bytes);
}
