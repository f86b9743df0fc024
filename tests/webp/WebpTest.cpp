/*
 * Builds small synthetic images, encodes them with libwebp itself and checks what the library's
 * WebP reader and writer make of them. Pixels go from picture() through encode() into an in-memory
 * source, come back through whole(), and meanError() compares them with the original. Lossless
 * data must return exactly, while lossy data may be off by less than 8 levels per sample on
 * average. Further checks cover a pixel layout the writer refuses, truncated input and a RIFF
 * header of another kind.
 */
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/webp/WebpFormat.h>
#include <vandrel/webp/WebpWriter.h>

#include "support/Decode.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

class WebpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerStandardFormats();
    DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  // Constructed before SetUp() runs, so the scope already exists when the identity factory is
  // replaced.
  vdtest::RegistryScope transformers;
  vdtest::TempDir dir;
};

// Interleaved gradient with tightly packed rows. At 61 x 37 the colour samples peak at 60 * 2 + 36
// + 2 * 40 = 236 and alpha falls from 255 to 75, so nothing wraps around and neighbouring pixels
// stay close, which suits lossy coding.
std::vector<uint8_t> picture(int w, int h, int channels) {
  std::vector<uint8_t> p(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(size_t(y) * w + x) * channels + c] = uint8_t(c == 3 ? 255 - x * 3 : (x * 2 + y + c * 40) & 0xFF);
  return p;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& p, int w, int h, int channels, bool lossless) {
  uint8_t* out = nullptr;
  size_t n = 0;
  if (lossless)
    n = channels == 4 ? WebPEncodeLosslessRGBA(p.data(), w, h, w * 4, &out)
                      : WebPEncodeLosslessRGB(p.data(), w, h, w * 3, &out);
  else
    n = channels == 4 ? WebPEncodeRGBA(p.data(), w, h, w * 4, 90, &out)
                      : WebPEncodeRGB(p.data(), w, h, w * 3, 90, &out);
  // On failure libwebp returns 0 and a null buffer, which gives an empty vector here. The buffer
  // is libwebp's, so it is copied and then released with WebPFree.
  std::vector<uint8_t> bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

SmartPointer<ImageSource> openBytes(const std::vector<uint8_t>& bytes) {
  return Webp::open(std::make_shared<Support::MemoryByteSource>(bytes, "fixture.webp"), URL("fixture.webp"));
}

vdtest::Decoded whole(const ImageSource& s) {
  // The corners are inclusive: a 61 x 37 image is read from (0, 0) to (60, 36).
  return vdtest::decodeWindow(
      *s.imp(), ImageDecoder::Rect(_point<int>(0, 0, 0), _point<int>(s.getWidth() - 1, s.getHeight() - 1, 0)), 0, 7);
}

// Decoded rows are stepped by rowBytes because they may be padded, while p is packed. Both must
// have the same channel count.
double meanError(const vdtest::Decoded& d, const std::vector<uint8_t>& p, int channels) {
  double sum = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width * channels; ++x)
      sum += std::abs(int(d.bytes[size_t(y) * d.rowBytes + x]) - int(p[size_t(y) * d.width * channels + x]));
  return sum / double(p.size());
}

TEST_F(WebpTest, FilesDecodeWithTheirLayout) {
  struct Case {
    int channels;
    bool lossless;
  } cases[] = {{3, true}, {4, true}, {3, false}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + (c.lossless ? " lossless" : " lossy"));
    const std::vector<uint8_t> p = picture(61, 37, c.channels);
    auto source = openBytes(encode(p, 61, 37, c.channels, c.lossless));
    EXPECT_EQ(source->getWidth(), 61);
    EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace().samplesPerPixel(), c.channels);
    const double error = meanError(whole(*source), p, c.channels);
    if (c.lossless)
      EXPECT_EQ(error, 0.0);
    else
      EXPECT_LT(error, 8.0);
    EXPECT_STREQ(static_cast<const char*>(source->getMetadata()->getValue(Webp::Keys::kFormat).getMetadataValue()),
                 c.lossless ? "lossless" : "lossy");
  }
}

TEST_F(WebpTest, TheWriterRoundTripsThroughTheRegistry) {
  const std::vector<uint8_t> p = picture(50, 40, 4);
  auto source = openBytes(encode(p, 50, 40, 4, true));
  for (const char* lossless : {"yes", "no"}) {
    Support::WriteRequest request;
    request.options = {{"lossless", lossless}};
    const std::string out = dir.file(std::string("out-") + lossless + ".webp");
    auto writer = Support::FormatRegistry::createWriter(out, request);
    writer->setProperties(source->getDefaultPixel().getProperties());
    ImageNavigator nav(source);
    nav.fullExtent();
    // Forty rows do not divide by 9, so strips of this height leave a last one of 4 rows.
    writer->setStripHeight(9);
    nav.loadImage(*writer);
    // The writer is still alive here, so the file has to be complete once loadImage() returns.
    auto back = openImage(out);
    const double error = meanError(whole(*back), p, 4);
    if (lossless[0] == 'y')
      EXPECT_EQ(error, 0.0);
    else
      EXPECT_LT(error, 8.0);
  }
  Webp::WebpWriter gray{FileSpecification(dir.file("gray.webp"))};
  gray.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  gray.resize(_dimension<int>(4, 4));
  EXPECT_THROW(gray.begin(), InvalidArgumentException);
  EXPECT_FALSE(std::filesystem::exists(dir.file("gray.webp")));
}

TEST_F(WebpTest, DamagedFilesFailCleanly) {
  const std::vector<uint8_t> good = encode(picture(40, 30, 3), 40, 30, 3, false);
  int failed = 0;
  // The first cut falls inside the 12-byte RIFF header, the last drops a single byte. One of the
  // five may still decode, and an exception of a foreign type escapes the handler and fails the
  // test.
  for (size_t cut : {size_t(11), size_t(20), size_t(40), good.size() / 2, good.size() - 1}) {
    try {
      auto s = openBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
      whole(*s);
    } catch (const Exception&) {
      ++failed;
    }
  }
  EXPECT_GE(failed, 4);
  // The length is passed explicitly because the literal contains zero bytes.
  EXPECT_FALSE(Webp::sniff("RIFF\0\0\0\0WAVE", 12));
}

}  // namespace
