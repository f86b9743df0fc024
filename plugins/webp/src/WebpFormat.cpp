/*
 * Reads still WebP images with libwebp. Opening loads the complete file into memory, checks it
 * against the limits and takes size, alpha and coding from its header into one WebpImage, which
 * the source shares with each decoder it creates. A decoder opens a row reader that decompresses
 * the picture at its first read and then copies rows out of it. The compressed bytes live as long
 * as the source or a decoder holds them, while each reader has decoded pixels of its own.
 */
#include <vandrel/webp/WebpFormat.h>

#include <webp/decode.h>

#include <cstring>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/URL.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/RowSource.h>
#include <vandrel/support/WorldFile.h>

#include "WebpRegistration.h"

namespace Vandrel {
namespace Webp {

namespace {

using Support::Limits;

/// The file's bytes and what its header says, shared by the source and its decoders.
struct WebpImage {
  std::string name;
  std::vector<uint8_t> bytes;
  int width = 0, height = 0;
  bool alpha = false;
  ImageBufferInfo layout;
  // Must agree with the layout set in openImp and with the decode call picked in decodeOnce: 4
  // goes with RGBA, 3 with RGB.
  int channels() const { return alpha ? 4 : 3; }
};

/// One decode's rows: the picture is decoded whole at the first read.
class WebpRows : public Support::RowReader {
 public:
  explicit WebpRows(const WebpImage& i) : image(i) {}

  // Rows come in order from the current one; the caller keeps the sum of read and skipped rows
  // within the image height.
  void read(unsigned char* dst, std::size_t pitch, int n) override {
    decodeOnce();
    const size_t rowBytes = size_t(image.width) * size_t(image.channels());
    // The decoded rows are packed without gaps while dst advances by pitch, so each row is copied
    // by itself: 100 RGB pixels copy 300 bytes even when pitch is 304.
    for (int i = 0; i < n; ++i, ++row) std::memcpy(dst + size_t(i) * pitch, pixels.data() + row * rowBytes, rowBytes);
  }
  // Only the row index moves, so skipping before the first read costs no decoding.
  void skip(int n) override { row += size_t(n); }

 private:
  void decodeOnce() {
    if (!pixels.empty()) return;
    const size_t rowBytes = size_t(image.width) * size_t(image.channels());
    // The size comes from the header, so it is checked before memory is taken: a tiny file may
    // declare 16383 x 16383 RGBA pixels, which is 1,073,610,756 bytes.
    const uint64_t total = Limits::multiply(rowBytes, uint64_t(image.height), image.name + ": WebP image");
    Limits::check(total, Limits::get().maxDecodeBytes, image.name + ": WebP image");
    pixels.resize(size_t(total));
    // Both calls write into the buffer given and return null when the data cannot be decoded.
    const uint8_t* done =
        image.alpha
            ? WebPDecodeRGBAInto(image.bytes.data(), image.bytes.size(), pixels.data(), pixels.size(), int(rowBytes))
            : WebPDecodeRGBInto(image.bytes.data(), image.bytes.size(), pixels.data(), pixels.size(), int(rowBytes));
    if (!done) throw DataFormatException((image.name + ": damaged WebP image data").c_str());
  }

  // A plain reference: the decoder that opened this reader holds the shared pointer and has to
  // outlive it.
  const WebpImage& image;
  std::vector<uint8_t> pixels;
  size_t row = 0;
};

class WebpDecoder : public Support::RowDecoder {
 public:
  // The base class is initialised first, so i is still set when its size and layout are read and
  // is moved only afterwards.
  explicit WebpDecoder(std::shared_ptr<const WebpImage> i)
      : RowDecoder(i->width, i->height, i->layout, size_t(i->channels())), image(std::move(i)) {}

 protected:
  std::unique_ptr<Support::RowReader> openRows() override { return std::make_unique<WebpRows>(*image); }

 private:
  std::shared_ptr<const WebpImage> image;
};

class WebpSource : public Support::RowSource {
 public:
  WebpSource(std::shared_ptr<const WebpImage> i, const URL& where, const GeoInfo& g, const char* kind)
      : RowSource(where, g, _dimension<int>(i->width, i->height), 1, i->layout), image(std::move(i)) {
    format().setName("WebP");
    // libwebp packs its version in three bytes, so 0x010203 becomes "1.2.3".
    const int v = WebPGetDecoderVersion();
    format().setVersion(
        (std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF)).c_str());
    format().setID(kFormatID);
    format().setMimeType(kMimeType);
    format().setFileNameExtension("webp");
    std::vector<MetadataElement> items;
    items.emplace_back(Keys::kFormat, kind);
    MetadataElement alpha(Keys::kAlpha);
    *alpha = MetadataValue(static_cast<unsigned short>(image->alpha ? 1 : 0));
    items.push_back(alpha);
    metadata.insert(items.data(), items.data() + items.size());
  }
  // The decoder takes its own share of the image, so the bytes stay alive even if the source goes
  // first.
  ImageDecoder* createDecoder() override { return new WebpDecoder(image); }

 private:
  std::shared_ptr<const WebpImage> image;
};

SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> source, const URL& location) {
  Support::ByteSource& bytes = *source;
  auto image = std::make_shared<WebpImage>();
  image->name = bytes.name();
  const uint64_t size = bytes.size();
  // Checked before the resize below, which allocates as much as the source claims to hold.
  Limits::check(size, Limits::get().maxChunkBytes, image->name + ": WebP file");
  image->bytes.resize(size_t(size));
  if (bytes.readAt(0, image->bytes.data(), image->bytes.size()) < image->bytes.size())
    throw IOException((image->name + ": the file ends early").c_str(), ReadError);
  // Needed besides WebPGetFeatures, which also takes a bare VP8 stream without the RIFF container.
  if (!sniff(image->bytes.data(), image->bytes.size()))
    throw IOException((image->name + ": not a WebP file").c_str(), ReadError);
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(image->bytes.data(), image->bytes.size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
    throw IOException((image->name + ": not a readable WebP file").c_str(), ReadError);
  if (f.has_animation) throw DataFormatException((image->name + ": animated WebP cannot be delivered").c_str());
  image->width = f.width;
  image->height = f.height;
  image->alpha = f.has_alpha != 0;
  // A row has to fit the row limit too, since decoders hand the pixels on in rows.
  Limits::check(Limits::multiply(uint64_t(f.width), uint64_t(image->channels()), "row"), Limits::get().maxRowBytes,
                image->name + ": row");
  image->layout = ImageBufferInfo(ImageBufferInfo::Interleaved,
                                  image->alpha ? ColorSpace(ColorSpace::RGB, 4) : ColorSpace(ColorSpace::RGB),
                                  ImageBufferInfo::UInt8);
  GeoInfo geo;
  // Only a local file can have a neighbour on disk; otherwise geo keeps its default value.
  if (bytes.isLocal()) Support::readWorldFile(FileSpecification(image->name), {"wpw", "webpw", "wld"}, geo);
  const char* kind = f.format == 1 ? "lossy" : f.format == 2 ? "lossless" : "mixed";
  return SmartPointer<ImageSourceImp>(new WebpSource(image, location, geo, kind));
}

}  // namespace

bool sniff(const void* head, size_t n) {
  const auto* b = static_cast<const uint8_t*>(head);
  // The container starts with four bytes of tag, four of length and four of type; the length in
  // bytes 4 to 7 is not looked at.
  return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}

void registerFormat() {
  Support::FormatRegistry::addFormat({"WEBP",
                                      {"webp"},
                                      {kMimeType},
                                      kFormatID,
                                      [](const unsigned char* b, std::size_t n) { return sniff(b, n); },
                                      openImp},
                                     writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

}  // namespace Webp
}  // namespace Vandrel
