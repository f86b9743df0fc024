/*
 * Turns PNG bytes into an image source and decodes its rows on demand. Opening checks the
 * signature, reads the header once through a short-lived Reader and stores the result in a
 * PngImage, which the source and its decoders then share as const. A decode starts a fresh Reader
 * over the same bytes, reads the header again and compares it with the stored one before it
 * delivers rows. Plain files stream from the Reader in order, while interlaced ones are decoded
 * into a block on first need and copied out of it.
 */
#include <vandrel/png/PngFormat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/URL.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/RowFill.h>
#include <vandrel/support/RowSource.h>
#include <vandrel/support/WorldFile.h>

#include "PngCodec.h"
#include "PngRegistration.h"

namespace Vandrel {
namespace Png {

namespace {

/// What the source and its decoders share: where the bytes are and what the header said.
struct PngImage {
  std::string name;
  std::shared_ptr<Support::ByteSource> bytes;
  // Bounds the size an interlaced header may claim, see PngRows.
  uint64_t byteCount = 0;
  Header header;
  ImageBufferInfo layout;
  std::size_t pixelBytes = 0;
};

void requireSignature(const unsigned char* bytes, std::size_t n, const std::string& name) {
  if (!hasSignature(bytes, n)) throw IOException((name + ": not a PNG file").c_str(), ReadError);
}

/// One pass over the image's rows for one decode.
class PngRows : public Support::RowReader {
 public:
  // A Reader makes a single forward pass, so a new one is built here and must get past the header
  // before rows can be read. Buffers were laid out from the stored header, hence the comparison: a
  // file replaced by a wider one would overrun them.
  explicit PngRows(const PngImage& image) : image(image) {
    reader = std::make_unique<Reader>(Input(*image.bytes), image.name);
    const Header& h = reader->readHeader();
    if (h.width != image.header.width || h.height != image.header.height || h.channels != image.header.channels ||
        h.sampleBytes != image.header.sampleBytes || h.interlaced != image.header.interlaced)
      throw IOException((image.name + ": the file changed since it was opened").c_str(), ReadError);
    if (h.interlaced) {
      // Deflate expands at most 1032 to 1, so a header claiming more than its bytes can hold is
      // refused before any block is obtained.
      static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};  // of the file, by colour type
      // Bytes of one row as stored in the file, rounded up, plus its filter byte: 100 pixels of
      // 1-bit gray give (100 + 7) / 8 + 1 = 14. Palette files count one channel here, not the
      // three delivered.
      const uint64_t fileRow = (uint64_t(h.width) * channels[h.fileColorType % 7] * h.fileBitDepth + 7) / 8 + 1;
      // For 8-bit gray of 100000 by 100000 the quotient is 9690019, so a source below 9624483
      // bytes is refused. The 65536 added lets small images through whatever their size.
      if (Support::Limits::multiply(fileRow, h.height, image.name + ": interlaced PNG image") / 1032 >
          image.byteCount + 65536)
        throw IOException((image.name + ": interlaced image larger than its data can hold").c_str(), ReadError);
    }
  }

  // Adam7 spreads every row over seven passes, so an interlaced file is decoded whole before its
  // first row is given; only the rows this pass reads are kept (the block is not cleared:
  // untouched pages cost nothing).
  void expect(int64_t first, int64_t last) override {
    if (!image.header.interlaced || kept) return;
    keep(uint32_t(std::max<int64_t>(first, 0)), uint32_t(std::min<int64_t>(last, image.header.height - 1)));
  }

  void read(unsigned char* dst, std::size_t pitch, int n) override {
    const std::size_t rowBytes = image.header.rowBytes;
    if (!image.header.interlaced) return reader->readRows(dst, pitch, uint32_t(n));
    // Without a usable range from expect(), everything from the current row down is kept. If
    // keep() refuses the range, keptCount stays 0 and the check below throws.
    if (!kept) keep(uint32_t(row), image.header.height - 1);
    if (row < keptFirst || row + std::size_t(n) > keptFirst + keptCount)
      throw IOException((image.name + ": rows read outside those decoded").c_str(), ReadError);
    for (int i = 0; i < n; ++i, ++row)
      std::memcpy(dst + i * pitch, kept.get() + (row - keptFirst) * rowBytes, rowBytes);
  }

  void skip(int n) override {
    if (image.header.interlaced) {
      // Nothing is decoded here; a later read() finds its rows in the block by this position.
      row += std::size_t(n);
      return;
    }
    const std::size_t rowBytes = image.header.rowBytes;
    // Skipped rows must still be decoded, as the compressed stream has no entry point further
    // down. They go in batches of at most 64 rows or about 1 MiB, but at least one row: 30000-byte
    // rows give a step of 34.
    const int step = int(std::max<std::size_t>(1, std::min<std::size_t>(64, (std::size_t(1) << 20) / rowBytes)));
    scratch.resize(rowBytes * std::size_t(std::min(step, n)));
    for (int done = 0; done < n; done += step)
      reader->readRows(scratch.data(), rowBytes, uint32_t(std::min(step, n - done)));
  }

 private:
  // Owned by the decoder that opened this pass, so it must outlive the pass; the Reader's input
  // points into it too.
  const PngImage& image;
  std::unique_ptr<Reader> reader;
  // Interlaced files: the decoded rows keptFirst to keptFirst + keptCount - 1.
  void keep(uint32_t first, uint32_t last) {
    const Header& h = image.header;
    // A negative last row from expect() has wrapped to a huge unsigned value by now and is caught
    // by the second test.
    if (first > last || last >= h.height) return;
    keptFirst = first;
    keptCount = last - first + 1;
    const uint64_t bytes = Support::Limits::multiply(h.rowBytes, keptCount, image.name + ": interlaced PNG image");
    // Checked before the allocation, since the height kept comes from the file or the caller.
    Support::Limits::check(bytes, Support::Limits::get().maxDecodeBytes, image.name + ": interlaced PNG image");
    kept.reset(new unsigned char[std::size_t(bytes)]);
    reader->readImage(kept.get(), h.rowBytes, keptFirst, keptCount);
  }

  std::unique_ptr<unsigned char[]> kept;
  std::size_t keptFirst = 0, keptCount = 0;
  // Next row of an interlaced file, counted from the image's top and not from keptFirst; for other
  // files the Reader keeps the position.
  std::size_t row = 0;
  std::vector<unsigned char> scratch;
};

class PngDecoder : public Support::RowDecoder {
 public:
  // The base is initialised before the member, so i is still set when its header is read and is
  // moved from afterwards.
  explicit PngDecoder(std::shared_ptr<const PngImage> i)
      : RowDecoder(int(i->header.width), int(i->header.height), i->layout, i->pixelBytes), image(std::move(i)) {}

 protected:
  std::unique_ptr<Support::RowReader> openRows() override { return std::make_unique<PngRows>(*image); }

 private:
  std::shared_ptr<const PngImage> image;
};

class PngSource : public Support::RowSource {
 public:
  PngSource(std::shared_ptr<const PngImage> i, const URL& where, const GeoInfo& g)
      : RowSource(where, g, _dimension<int>(int(i->header.width), int(i->header.height)), 1, i->layout),
        image(std::move(i)) {
    format().setName("PNG");
    format().setVersion(png_get_libpng_ver(nullptr));
    format().setID(static_cast<VDImageFormatID>(kFormatID));
    format().setMimeType("image/png");
    format().setFileNameExtension("png");

    const Header& h = image->header;
    std::vector<MetadataElement> items;
    MetadataElement depth(Keys::kBitDepth);
    *depth = MetadataValue(static_cast<long>(h.fileBitDepth));
    items.push_back(depth);
    items.emplace_back(Keys::kColorType, colorTypeName(h.fileColorType));
    items.emplace_back(Keys::kInterlace, h.interlaced ? "adam7" : "none");
    for (const auto& text : h.texts) items.emplace_back(Keys::kTextPrefix + text.first, text.second.c_str());
    metadata.insert(items.data(), items.data() + items.size());
  }

  ImageDecoder* createDecoder() override { return new PngDecoder(image); }

 private:
  std::shared_ptr<const PngImage> image;
};

// Reads as far as the image data and then drops the Reader; the header is copied because the
// returned reference dies with it. Channels and sample size are those after the transformations,
// so a palette file with transparency has 4 channels of 1 byte, making pixelBytes 4.
void describe(PngImage& image, Input input) {
  Reader reader(input, image.name);
  image.header = reader.readHeader();
  const Header& h = image.header;
  const ColorSpace space =
      h.channels <= 2 ? ColorSpace(ColorSpace::Grayscale, h.channels) : ColorSpace(ColorSpace::RGB, h.channels);
  image.layout = ImageBufferInfo(ImageBufferInfo::Interleaved, space,
                                 h.sampleBytes == 2 ? ImageBufferInfo::UInt16 : ImageBufferInfo::UInt8);
  image.pixelBytes = std::size_t(h.channels) * h.sampleBytes;
}

SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  if (!bytes) throw NullPointerException();
  auto image = std::make_shared<PngImage>();
  // Set before the first check, because the error texts below use it.
  image->name = bytes->name();
  image->byteCount = bytes->size();
  unsigned char signature[8];
  // A source shorter than 8 bytes fails here as well, since the count actually read is passed on.
  requireSignature(signature, bytes->readAt(0, signature, sizeof signature), image->name);
  image->bytes = std::move(bytes);
  describe(*image, Input(*image->bytes));
  GeoInfo geo;
  if (image->bytes->isLocal()) Support::readWorldFile(FileSpecification(location), {"pgw", "pngw", "wld"}, geo);
  auto* source = new PngSource(image, location, geo);
  // Takes hold of the source before the projection file is read, so that an exception there does
  // not leak it.
  SmartPointer<ImageSourceImp> held(source);
  if (image->bytes->isLocal()) source->setCrs(Support::readPrjFile(FileSpecification(location)));
  return held;
}

}  // namespace

// hasSignature lets the registry test a file's first bytes, and openImp is the same function the
// open() calls below go through, so both routes build sources alike.
void registerFormat() {
  Support::FormatRegistry::addFormat({"PNG", {"png"}, {"image/png"}, kFormatID, hasSignature, openImp}, writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name) {
  return Support::openSource(openImp, bytes, name);
}

}  // namespace Png
}  // namespace Vandrel
