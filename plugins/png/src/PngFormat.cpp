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
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/RegisterFactory.h>
#include <vandrel/support/RowFill.h>
#include <vandrel/support/RowSource.h>
#include <vandrel/support/WorldFile.h>

#include "PngCodec.h"
#include "PngRegistration.h"

namespace Vandrel {
namespace Png {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// What the source and its decoders share: where the bytes are and what the header said.
struct PngImage {
  std::string name;
  FileSpecification file;
  std::shared_ptr<const std::string> bytes;  ///< set when the image lives in memory
  uint64_t byteCount = 0;                    ///< of the file or the bytes
  Header header;
  ImageBufferInfo layout;
  std::size_t pixelBytes = 0;
};

FilePtr openFile(const FileSpecification& file) {
  FilePtr f(std::fopen(file.c_str(), "rb"));
  if (!f) throw IOException(file, OpenError);
  return f;
}

void requireSignature(const unsigned char* bytes, std::size_t n, const std::string& name) {
  if (!hasSignature(bytes, n)) throw IOException((name + ": not a PNG file").c_str(), ReadError);
}

/// One pass over the image's rows for one decode.
class PngRows : public Support::RowReader {
 public:
  explicit PngRows(const PngImage& image) : image(image) {
    Input input = Input::memory(nullptr, 0);
    if (image.bytes) {
      input = Input::memory(reinterpret_cast<const unsigned char*>(image.bytes->data()), image.bytes->size());
    } else {
      file = openFile(image.file);
      input = Input::file(file.get());
    }
    reader = std::make_unique<Reader>(input, image.name);
    const Header& h = reader->readHeader();
    if (h.width != image.header.width || h.height != image.header.height || h.channels != image.header.channels ||
        h.sampleBytes != image.header.sampleBytes || h.interlaced != image.header.interlaced)
      throw IOException((image.name + ": the file changed since it was opened").c_str(), ReadError);
    if (h.interlaced) {
      // Adam7 spreads every row over seven passes: the whole image has to be at hand. Deflate
      // expands at most 1032 to 1, so a header claiming more than its bytes can hold is refused
      // before the block is obtained (and the block is not cleared: untouched pages cost nothing).
      const uint64_t bytes = Support::Limits::multiply(h.rowBytes, h.height, image.name + ": interlaced PNG image");
      static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};  // of the file, by colour type
      const uint64_t fileRow = (uint64_t(h.width) * channels[h.fileColorType % 7] * h.fileBitDepth + 7) / 8 + 1;
      if (Support::Limits::multiply(fileRow, h.height, image.name + ": interlaced PNG image") / 1032 >
          image.byteCount + 65536)
        throw IOException((image.name + ": interlaced image larger than its data can hold").c_str(), ReadError);
      Support::Limits::check(bytes, Support::Limits::get().maxDecodeBytes, image.name + ": interlaced PNG image");
      whole.reset(new unsigned char[h.rowBytes * h.height]);
      reader->readImage(whole.get(), h.rowBytes);
    }
  }

  void read(unsigned char* dst, std::size_t pitch, int n) override {
    const std::size_t rowBytes = image.header.rowBytes;
    if (!whole) return reader->readRows(dst, pitch, uint32_t(n));
    for (int i = 0; i < n; ++i, ++row) std::memcpy(dst + i * pitch, whole.get() + row * rowBytes, rowBytes);
  }

  void skip(int n) override {
    if (whole) {
      row += std::size_t(n);
      return;
    }
    const std::size_t rowBytes = image.header.rowBytes;
    const int step = int(std::max<std::size_t>(1, std::min<std::size_t>(64, (std::size_t(1) << 20) / rowBytes)));
    scratch.resize(rowBytes * std::size_t(std::min(step, n)));
    for (int done = 0; done < n; done += step)
      reader->readRows(scratch.data(), rowBytes, uint32_t(std::min(step, n - done)));
  }

 private:
  const PngImage& image;
  FilePtr file;
  std::unique_ptr<Reader> reader;
  std::unique_ptr<unsigned char[]> whole;  ///< interlaced files only
  std::size_t row = 0;
  std::vector<unsigned char> scratch;
};

class PngDecoder : public Support::RowDecoder {
 public:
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
    MetadataElement depth("PNG::BIT_DEPTH");
    *depth = MetadataValue(static_cast<long>(h.fileBitDepth));
    items.push_back(depth);
    items.emplace_back("PNG::COLOR_TYPE", colorTypeName(h.fileColorType));
    items.emplace_back("PNG::INTERLACE", h.interlaced ? "adam7" : "none");
    for (const auto& text : h.texts) items.emplace_back("PNG::TEXT::" + text.first, text.second.c_str());
    metadata.insert(items.data(), items.data() + items.size());
  }

  ImageDecoder* createDecoder() override { return new PngDecoder(image); }

 private:
  std::shared_ptr<const PngImage> image;
};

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

class PngFactory : public ImageSourceImpFactory {
 public:
  PngFactory() {
    extensions = {"png"};
    mimeTypes = {"image/png"};
    formatIDs = {static_cast<VDImageFormatID>(kFormatID)};
  }
  SmartPointer<ImageSourceImp> create(const FileSpecification& file) override { return open(file); }
};

}  // namespace

void registerFormat() {
  Support::registerFactory<PngFactory>("png");
  Support::ReaderSpec r;
  r.name = "PNG";
  r.suffixes = {"png"};
  r.sniff = hasSignature;
  r.openFile = [](const FileSpecification& file) { return SmartPointer<ImageSource>(new ImageSource(open(file))); };
  Support::FormatRegistry::addReader(std::move(r));
  Support::FormatRegistry::addWriter(writerSpec());
}

SmartPointer<ImageSourceImp> open(const FileSpecification& file) {
  auto image = std::make_shared<PngImage>();
  image->name = file.c_str();
  image->file = file;
  FilePtr f = openFile(file);
  unsigned char signature[8];
  requireSignature(signature, std::fread(signature, 1, sizeof signature, f.get()), image->name);
  if (std::fseek(f.get(), 0, SEEK_END) == 0 && std::ftell(f.get()) > 0)
    image->byteCount = uint64_t(std::ftell(f.get()));
  std::rewind(f.get());
  describe(*image, Input::file(f.get()));
  GeoInfo geo;
  Support::readWorldFile(file, {"pgw", "pngw", "wld"}, geo);
  return SmartPointer<ImageSourceImp>(new PngSource(image, URL(file), geo));
}

SmartPointer<ImageSourceImp> openBytes(const std::string& bytes, const std::string& name) {
  auto image = std::make_shared<PngImage>();
  image->name = name;
  image->bytes = std::make_shared<const std::string>(bytes);
  image->byteCount = bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(image->bytes->data());
  requireSignature(data, image->bytes->size(), name);
  describe(*image, Input::memory(data, image->bytes->size()));
  return SmartPointer<ImageSourceImp>(new PngSource(image, URL(FileSpecification(name)), GeoInfo()));
}

}  // namespace Png
}  // namespace Vandrel
