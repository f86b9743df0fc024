/*
 * Writes small PNG files, damages copies of them in memory and decodes each copy. A copy passes if
 * it fails with an error naming it or gives the same pixels as the intact file. The helpers build
 * the damage, and decodeOrError turns each attempt into a pixel string or an error text, which the
 * test then compares.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/png/PngFormat.h>

#include "PngFixture.h"
#include "support/Decode.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using pngtest::Shape;

namespace {

// Overwrites four bytes in place, high byte first as PNG stores numbers: 33 becomes 00 00 00 21.
// The string must already reach at + 4.
void put32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

// The header with other sides and its checksum made right again, so libpng believes it.
std::string withSides(std::string png, uint32_t width, uint32_t height) {
  put32(png, 16, width);
  put32(png, 20, height);
  // The checksum at 29 covers the 17 bytes from 12 to 28, the chunk type and its 13 data bytes, so
  // it must be computed after both sides are in place.
  put32(png, 29, uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(png.data()) + 12, 17)));
  return png;
}

// A text chunk right after the header that claims length bytes but holds a few.
std::string withLongText(const std::string& png, uint32_t length) {
  std::string chunk(12, '\0');
  put32(chunk, 0, length);
  chunk.replace(4, 4, "tEXt");
  chunk += "a\0b";
  return png.substr(0, 33) + chunk + png.substr(33);
}

// An empty result means failure, with the reason in error; on success error is left alone. Other
// exception types pass through and fail the test.
std::string decodeOrError(const std::string& bytes, std::string& error) {
  try {
    SmartPointer<ImageSource> source = Png::openBytes(bytes, "damaged.png");
    const _dimension<int> d = source->getDimensions();
    // At most 64 by 64 pixels are asked for, so a header claiming huge sides does not demand a
    // huge buffer here. The 33 by 20 fixtures still fit whole.
    const ImageDecoder::Rect corner(_point<int>(0, 0, 0),
                                    _point<int>(std::min(d.getWidth(), 64) - 1, std::min(d.getHeight(), 64) - 1, 0));
    const vdtest::Decoded out = vdtest::decodeWindow(*source, corner);
    return std::string(out.bytes.begin(), out.bytes.end());
  } catch (const Exception& e) {
    error = e.what() ? e.what() : "";
    return std::string();
  }
}

}  // namespace

TEST(PngDamage, EveryDamagedCopyGivesAnErrorOrTheRightPixels) {
  vdtest::RegistryScope scope;
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const Shape shapes[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, 33, 20},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, true, 33, 20},
      {"gray16-interlaced", PNG_COLOR_TYPE_GRAY, 16, true, false, 33, 20},
  };
  for (const Shape& s : shapes) {
    ASSERT_TRUE(pngtest::writeFixture(s, dir.file(s.name)));
    const std::string good = vdtest::readFile(dir.file(s.name));
    std::string error;
    const std::string expected = decodeOrError(good, error);
    ASSERT_FALSE(expected.empty()) << error;

    std::vector<std::string> copies;
    // At most 97 prefixes, starting with the empty one: a file of 970 bytes is cut every 11 bytes.
    for (std::size_t n = 0; n < good.size(); n += 1 + good.size() / 97) copies.push_back(good.substr(0, n));
    copies.push_back(good.substr(0, good.size() - 1));
    for (std::size_t i = 0; i < good.size(); i += 1 + good.size() / 151) {
      std::string flipped = good;
      flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
      copies.push_back(flipped);
    }
    for (const auto& sides : {std::pair<uint32_t, uint32_t>{0x7FFFFFFFu, 20},
                              {33, 0x7FFFFFFFu},
                              {1000001, 1},
                              {999999, 999999},
                              {0, 20},
                              {65536, 65536}})
      copies.push_back(withSides(good, sides.first, sides.second));
    copies.push_back(withLongText(good, 0x7FFFFF00u));
    copies.push_back(withLongText(good, 40u << 20));

    int errors = 0;
    for (const std::string& copy : copies) {
      std::string text;
      const std::string got = decodeOrError(copy, text);
      if (got.empty()) {
        ++errors;
        EXPECT_NE(text.find("damaged.png"), std::string::npos) << text;
      } else {
        // A change libpng cannot see (an ancillary chunk it drops) must leave the pixels alone.
        EXPECT_TRUE(got == expected) << s.name << ": a damaged copy decoded to other pixels";
      }
    }
    // Guards against damage that goes unnoticed: of 201 copies at least 101 must fail.
    EXPECT_GT(errors, int(copies.size()) / 2) << s.name;
  }
}
