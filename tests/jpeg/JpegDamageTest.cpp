/*
 * Feeds damaged JPEG bytes to the reader and accepts two outcomes, a library exception or a
 * finished decode. Small pictures are written through JpegWriter into a temporary directory, read
 * back as strings, then cut short, bit-flipped or given other sides, and each copy is opened from
 * memory. Both tests set the identity factory before their first decode. A last check pins the
 * case where missing data has to be an error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/jpeg/JpegFormat.h>
#include <vandrel/jpeg/JpegWriter.h>

#include "support/Decode.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

// Writes a 40 x 28 test picture strip by strip and returns the finished file's bytes. Properties,
// quality and size are set before begin(), and the file is read back after end().
std::string encode(const vdtest::TempDir& dir, const char* name, const ColorSpace& cs, bool progressive) {
  const int w = 40, h = 28, n = cs.samplesPerPixel();
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, cs, ImageBufferInfo::UInt8);
  std::vector<unsigned char> pixels(std::size_t(w) * h * n);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)(i * 5 + i / 97);
  Jpeg::JpegWriter out{FileSpecification(dir.file(name))};
  out.setProperties(layout);
  out.setProgressive(progressive);
  out.setQuality(80);
  out.resize(_dimension<int>(w, h));
  out.begin();
  while (out.hasMoreStrips()) {
    const ImageBuffer::Rect s = out.getCurrentStripRect();
    // The writer chooses the strips, so the source pointer moves to the strip's first row: for RGB
    // a strip starting at row 8 begins at byte 8 * 40 * 3 = 960.
    out.load(&pixels[std::size_t(s.ul.y) * w * n], _dimension<int>(w, s.getHeight()), w * n, layout,
             _point<int>(0, 0, 0));
    out.nextStrip();
  }
  out.end();
  return vdtest::readFile(dir.file(name));
}

// The offset of the frame header's height, right after the first start-of-frame marker.
std::size_t frameSides(const std::string& jpeg) {
  // Starts past the two-byte start-of-image marker. The sides follow marker (2), length (2) and
  // precision (1), hence i + 5; the bound keeps the four side bytes inside the string.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == '\xFF' && (jpeg[i + 1] == '\xC0' || jpeg[i + 1] == '\xC2')) return i + 5;
  return std::string::npos;
}

// Both sides are big-endian with the height first: 65500 is stored as FF DC.
std::string withSides(std::string jpeg, unsigned width, unsigned height) {
  const std::size_t at = frameSides(jpeg);
  jpeg[at] = char(height >> 8), jpeg[at + 1] = char(height);
  jpeg[at + 2] = char(width >> 8), jpeg[at + 3] = char(width);
  return jpeg;
}

// Opens and decodes every level's corner; true when that worked, false on a library exception.
bool decodes(const std::string& bytes, std::string& error) {
  try {
    SmartPointer<ImageSource> source = Jpeg::openBytes(bytes, "damaged.jpg");
    const _dimension<int> d = source->getDimensions();
    // The window is at most 48 x 48, so a header claiming 65500 x 65500 doesn't ask for a
    // full-size output buffer here.
    for (int level = 0; level < source->getNumLevels(); ++level)
      vdtest::decodeWindow(*source,
                           ImageDecoder::Rect(_point<int>(0, 0, 0), _point<int>(std::min(d.getWidth(), 48) - 1,
                                                                                std::min(d.getHeight(), 48) - 1, 0)),
                           level);
    return true;
  } catch (const Exception& e) {
    // Other exception types aren't caught and fail the test.
    error = e.what() ? e.what() : "";
    return false;
  }
}

}  // namespace

TEST(JpegDamage, EveryDamagedCopyGivesAnErrorOrADecode) {
  vdtest::RegistryScope scope;
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string fixtures[] = {
      encode(dir, "rgb.jpg", ColorSpace::RGB, false),
      encode(dir, "progressive.jpg", ColorSpace::RGB, true),
      encode(dir, "cmyk.jpg", ColorSpace::CMYK, false),
  };
  for (const std::string& good : fixtures) {
    std::string error;
    ASSERT_TRUE(decodes(good, error)) << error;
    std::vector<std::string> copies;
    // At most 89 prefixes, the first of them empty; a 2000-byte file is cut every 23 bytes.
    for (std::size_t n = 0; n < good.size(); n += 1 + good.size() / 89) copies.push_back(good.substr(0, n));
    // One bit changes per copy, and which one depends on the offset. Starting at 2 leaves the
    // start-of-image marker intact.
    for (std::size_t i = 2; i < good.size(); i += 1 + good.size() / 131) {
      std::string flipped = good;
      flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
      copies.push_back(flipped);
    }
    for (const auto& sides : {std::pair<unsigned, unsigned>{65500, 65500}, {0, 28}, {40, 0}, {65535, 1}, {1, 65535}})
      copies.push_back(withSides(good, sides.first, sides.second));
    for (const std::string& copy : copies)
      if (!decodes(copy, error)) {
        // The message has to carry the name that was given to openBytes().
        EXPECT_NE(error.find("damaged.jpg"), std::string::npos) << error;
      }
  }
}

TEST(JpegDamage, DataThatEndsEarlyIsAnErrorNotAGreyPatch) {
  vdtest::RegistryScope scope;
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  for (bool progressive : {false, true}) {
    const std::string good = encode(dir, "cut.jpg", ColorSpace::RGB, progressive);
    std::string error;
    // Unlike above, a decode that succeeds is a failure here: a third of the file is gone.
    EXPECT_FALSE(decodes(good.substr(0, good.size() * 2 / 3), error));
    EXPECT_NE(error.find("Premature end"), std::string::npos) << error;
  }
}
