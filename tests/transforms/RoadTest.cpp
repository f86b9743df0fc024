// The whole road: an in-memory plug-in decodes 8-bit RGB into buffers of other layouts through
// the registered standard set, background pixel and colour table included.
#include <gtest/gtest.h>

#include <memory>

#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/transforms/FastClutLookUp.h>

#include "support/MemoryFormat.h"
#include "support/TestTransformers.h"
#include "transforms/Reference.h"

using namespace Vandrel;
using reference::convertPixel;

namespace {

// Serves a 100 x 80 window of the level 1 image through the navigator and recomputes what each
// pixel should hold. Members are destroyed in reverse order, so nav goes before the source it was
// built on and the registry scope goes last.
struct Road : ::testing::Test {
  void SetUp() override {
    registerStandardFormats();
    source = vdtest::memorySource(vdtest::MemoryImage(), log);
    nav = std::make_unique<ImageNavigator>(source);
    nav->setLevel(1);
    ImageNavigator::Rect support;
    // Both corners are inclusive: 549 - 450 + 1 = 100 columns and 339 - 260 + 1 = 80 rows. Only
    // the first 50 columns and 40 rows lie inside the level image; the rest of the window has no
    // image data.
    support.ul = _point<int>(450, 260, 0);  // 100 x 80, past the level image's right edge (500 x 300)
    support.lr = _point<int>(549, 339, 0);
    nav->setSupport(support);
  }

  // The buffer's band b of pixel (x, y), read as its layout says.
  static double sample(const ImageBuffer& buffer, int x, int y, int b) {
    const ImageBufferInfo& info = buffer.getProperties();
    const auto* base = static_cast<const unsigned char*>(buffer.getData());
    // Positions are counted in samples and scaled to bytes at the end. For the 16-bit BGRx layout,
    // band 0 of pixel (2, 1) is at one row plus (2 * 4 + 2) * 2 = 20 bytes.
    const std::size_t at =
        static_cast<std::size_t>(y) * buffer.getRowBytes() +
        static_cast<std::size_t>(x * info.pixelIncrement() + info.sampleMap()[b]) * info.bytesPerSample();
    return reference::Image::loadAs(info.getSampleType(), base + at);
  }

  // What the level image holds at buffer pixel (x, y), or the background where it holds nothing.
  void decoded(int x, int y, double rgb[3]) const {
    const int lx = 450 + x, ly = 260 + y;
    for (int b = 0; b < 3; ++b) rgb[b] = lx < 500 && ly < 300 ? vdtest::sampleAt(lx, ly, 1, b) : background[b];
  }

  vdtest::RegistryScope transformers;
  std::shared_ptr<vdtest::CallLog> log = std::make_shared<vdtest::CallLog>();
  SmartPointer<ImageSource> source;
  std::unique_ptr<ImageNavigator> nav;
  const unsigned char background[3] = {200, 40, 90};
};

}  // namespace

TEST_F(Road, DecodesIntoOtherLayoutsThroughTheRegisteredSet) {
  struct Case {
    const char* name;
    ImageBufferInfo layout;
  } cases[] = {
      {"BGRx, 16 bits", reference::layout(ColorSpace::RGB, ImageBufferInfo::UInt16, 4, {2, 1, 0})},
      {"Grayscale, float", reference::layout(ColorSpace::Grayscale, ImageBufferInfo::Float32)},
      {"CMYK, 8 bits, reversed", reference::layout(ColorSpace::CMYK, ImageBufferInfo::UInt8, 5, {4, 3, 2, 1})},
      {"YIQ, 16 bits", reference::layout(ColorSpace::YIQ, ImageBufferInfo::UInt16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer buffer(c.layout);
    // 80 rows do not divide by 30, so two full strips leave 20 rows over.
    buffer.setStripHeight(30);
    // The background is given in the decoder's layout, so it needs the same conversion as decoded
    // pixels; the expected values below convert it the same way.
    buffer.setDefaultPixelValue(Pixel(background, vdtest::decodedLayout()));
    try {
      nav->loadImage(buffer);
    } catch (const Exception& e) {
      FAIL() << e.what();
    }
    const ImageBufferInfo& info = buffer.getProperties();
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        double rgb[3], want[4];
        decoded(x, y, rgb);
        // The reference converter gives the expected samples in the buffer's own type. Integer
        // results may differ from it by 1, float ones by 1e-3.
        convertPixel(ColorSpace::RGB, ImageBufferInfo::UInt8, 3, info.colorSpace().scheme(), info.getSampleType(),
                     info.colorSpace().samplesPerPixel(), {}, rgb, want);
        for (int b = 0; b < info.colorSpace().samplesPerPixel(); ++b)
          ASSERT_NEAR(want[b], sample(buffer, x, y, b), reference::isInteger(info.getSampleType()) ? 1 : 1e-3)
              << "pixel " << x << "," << y << " band " << b;
      }
  }
}

TEST_F(Road, DecodesIntoAPaletteBuffer) {
  // A 6 x 6 x 6 colour cube as the buffer's table.
  std::vector<unsigned char> cube;
  // Steps of 51 run from 0 to 255 and red varies slowest, so colour (51, 102, 0) is entry 1 * 36 +
  // 2 * 6 + 0 = 48.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        cube.insert(cube.end(), {static_cast<unsigned char>(r * 51), static_cast<unsigned char>(g * 51),
                                 static_cast<unsigned char>(b * 51)});
  Clut table(ColorSpace(ColorSpace::RGB), 216, ImageBufferInfo::UInt8, cube.data());
  // Only this table gets the fast look-up; linear below holds the same entries without it, so the
  // comparison requires both to pick the same index for each loaded pixel.
  Transforms::useFastLookUp(table);
  ImageBuffer buffer(reference::layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8));
  buffer.setClut(table);
  nav->loadImage(buffer);
  const Clut linear(ColorSpace(ColorSpace::RGB), 216, ImageBufferInfo::UInt8, cube.data());
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      double rgb[3];
      decoded(x, y, rgb);
      if (450 + x >= 500 || 260 + y >= 300) continue;  // outside the level image: nothing loaded
      const unsigned char colour[3] = {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                       static_cast<unsigned char>(rgb[2])};
      ASSERT_EQ(linear.getIndex(colour), sample(buffer, x, y, 0)) << x << "," << y;
    }
}
