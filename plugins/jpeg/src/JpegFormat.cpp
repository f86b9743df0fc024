/*
 * Opens JPEG data as an image source with four levels and decodes windows of it. openImp checks
 * the first bytes, reads the header once into a JpegImage and hands that to a JpegSource; each
 * decoder the source creates shares the same JpegImage, which is constant from then on. A decode
 * builds its own Reader over the shared bytes, starts it at the level, crops it to the needed
 * columns and lets fillFromRows pull rows into the buffer.
 */
#include <vandrel/jpeg/JpegFormat.h>

#include <algorithm>
#include <cstdio>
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
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/RowFill.h>
#include <vandrel/support/RowSource.h>
#include <vandrel/support/WorldFile.h>

#include "JpegCodec.h"
#include "JpegRegistration.h"

namespace Vandrel {
namespace Jpeg {

namespace {

constexpr int kLevels = 4;

/// What the source and its decoders share: where the bytes are and what the header said.
struct JpegImage {
  std::string name;
  std::shared_ptr<Support::ByteSource> bytes;
  Header header;
  ImageBufferInfo layout;
};

/// One pass over a level's rows for one decode.
class JpegRows : public Support::RowReader {
 public:
  // Each decode parses the header again on its own stream. Size and component count must still
  // match the first reading, because the source's dimensions and the row layout were derived from
  // it.
  JpegRows(const JpegImage& image) {
    reader = std::make_unique<Reader>(*image.bytes, image.name);
    const Header& h = reader->readHeader();
    if (h.width != image.header.width || h.height != image.header.height || h.components != image.header.components)
      throw IOException((image.name + ": the file changed since it was opened").c_str(), ReadError);
  }
  void read(unsigned char* dst, std::size_t pitch, int n) override { reader->readRows(dst, pitch, n); }
  void skip(int n) override { reader->skipRows(n); }

  std::unique_ptr<Reader> reader;
};

class JpegDecoder : public ImageDecoder {
 public:
  explicit JpegDecoder(std::shared_ptr<const JpegImage> i) : image(std::move(i)) {
    multiResolution = true;
    selective = true;
  }
  void initialize() override {}
  void decode(ImageBuffer& buffer) override {
    if (level < 0 || level >= kLevels) throw InvalidArgumentException("JPEG level out of range (0 to 3)");
    Support::RowLayout layout;
    // These sizes must equal what libjpeg computes for the scaled image, which is compared after
    // start(). A width of 1001 gives 501 at level 1 and 251 at level 2, rounding up each time.
    layout.width = Support::levelSize(image->header.width, level);
    layout.height = Support::levelSize(image->header.height, level);
    layout.info = image->layout;
    layout.pixelBytes = std::size_t(image->header.components);
    // The columns and rows of the level the decode needs; nothing to read when it misses them.
    const int64_t bufferWidth = buffer.getBounds().getWidth();
    const int64_t x0 = std::max<int64_t>(support.ul.x, 0);
    // The right edge is the nearest of the window's end, the buffer's end and the image's end.
    // With ul.x = -10, lr.x = 500, a buffer 100 wide and a level 400 wide, x0 is 0 and x1 is
    // min(500, 89, 399) = 89. The sum is done in 64 bits so that a large ul.x cannot overflow.
    const int64_t x1 = std::min<int64_t>({support.lr.x, int64_t(support.ul.x) + bufferWidth - 1, layout.width - 1});
    const bool meets = x0 <= x1 && support.lr.y >= 0 && support.ul.y < layout.height;
    std::unique_ptr<JpegRows> rows;
    Support::RowLayout read = layout;
    if (meets) {
      rows = std::make_unique<JpegRows>(*image);
      int w = 0, h = 0;
      rows->reader->start(level, w, h);
      if (w != layout.width || h != layout.height)
        throw IOException((image->name + ": unexpected size of a scaled level").c_str(), ReadError);
      // crop() writes the real start and count of the columns into read, which tells fillFromRows
      // what each row holds; layout keeps the level's full size.
      rows->reader->crop(int(x0), int(x1), read.firstColumn, read.columns);
    } else {
      read.columns = 0;  // every strip misses the image: nothing is read
    }
    struct Nothing : Support::RowReader {
      void read(unsigned char*, std::size_t, int) override {}
      void skip(int) override {}
    } nothing;
    Support::fillFromRows(
        buffer, support, rows ? static_cast<Support::RowReader&>(*rows) : nothing, read, [this] { checkInterrupt(); },
        [this](float done) { updateStatus(done); });
  }
  void finish() override {}

 private:
  std::shared_ptr<const JpegImage> image;
};

class JpegSource : public Support::RowSource {
 public:
  // The base class is initialised before the member, so i is still valid while RowSource reads the
  // header from it; after the move the body has to use image instead.
  JpegSource(std::shared_ptr<const JpegImage> i, const URL& where, const GeoInfo& g)
      : RowSource(where, g, _dimension<int>(i->header.width, i->header.height), kLevels, i->layout),
        image(std::move(i)) {
    format().setName("JPEG");
    format().setVersion(std::to_string(JPEG_LIB_VERSION).c_str());
    format().setID(static_cast<VDImageFormatID>(kFormatID));
    format().setMimeType("image/jpeg");
    format().setFileNameExtension("jpg");
    const MetadataElement items[] = {
        MetadataElement(Keys::kColorSpace, image->header.colorName),
        MetadataElement(Keys::kProgressive, image->header.progressive ? "yes" : "no"),
    };
    metadata.insert(items, items + 2);
  }

  ImageDecoder* createDecoder() override { return new JpegDecoder(image); }

 private:
  std::shared_ptr<const JpegImage> image;
};

void describe(JpegImage& image, Reader& reader) {
  image.header = reader.readHeader();
  const int n = image.header.components;
  const ColorSpace space(n == 1 ? ColorSpace::Grayscale : n == 3 ? ColorSpace::RGB : ColorSpace::CMYK);
  image.layout = ImageBufferInfo(ImageBufferInfo::Interleaved, space, ImageBufferInfo::UInt8);
}

// The length is tested first, because a short read leaves the rest of the caller's array unset: a
// file of two bytes gives n = 2 and is refused without looking at b.
bool isJpeg(const unsigned char* b, std::size_t n) { return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  if (!bytes) throw NullPointerException();
  auto image = std::make_shared<JpegImage>();
  image->name = bytes->name();
  unsigned char marker[3];
  if (!isJpeg(marker, bytes->readAt(0, marker, sizeof marker)))
    throw IOException((image->name + ": not a JPEG file").c_str(), ReadError);
  image->bytes = std::move(bytes);
  {
    // This Reader serves only to read the header and is gone at the end of the block.
    Reader reader(*image->bytes, image->name);
    describe(*image, reader);
  }
  // Stays as constructed when the bytes are not local, since a world file is then not looked for.
  GeoInfo geo;
  if (image->bytes->isLocal())
    Support::readWorldFile(FileSpecification(location), {"jgw", "jpgw", "jpegw", "wld"}, geo);
  auto* source = new JpegSource(image, location, geo);
  // held takes the new source before readPrjFile runs, so the source already has a holder if that
  // call throws.
  SmartPointer<ImageSourceImp> held(source);
  if (image->bytes->isLocal()) source->setCrs(Support::readPrjFile(FileSpecification(location)));
  return held;
}

}  // namespace

void registerFormat() {
  // isJpeg and openImp go in as callbacks: one to recognise the bytes, one to open them. The open
  // functions below pass the same openImp, so a source is built alike with or without the
  // registry.
  Support::FormatRegistry::addFormat(
      {"JPEG", {"jpg", "jpeg", "jpe", "jfif"}, {"image/jpeg"}, kFormatID, isJpeg, openImp}, writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name) {
  return Support::openSource(openImp, bytes, name);
}

}  // namespace Jpeg
}  // namespace Vandrel
