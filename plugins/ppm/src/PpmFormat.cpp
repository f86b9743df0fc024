/*
 * Reads binary PPM and PGM files as image sources and registers the format together with its
 * writer. openImp reads the start of the bytes, describe parses the header and checks the sizes,
 * and the result is a PpmImage that the source and its decoders share and no longer change. A
 * decoder creates a PpmRows, which finds each row by arithmetic on the header's data offset and
 * turns 16-bit samples into the machine's byte order. The public open functions hand openImp to
 * Support::openSource directly, so they work without registerFormat.
 */
#include <vandrel/ppm/PpmFormat.h>
#include <vandrel/ppm/PpmWriter.h>

#include <algorithm>
#include <cctype>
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

namespace Vandrel {
namespace Ppm {

namespace {

// The header, comments included, must end within this many bytes.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Caps each comment, and also stops collecting once the joined text has reached this size; later
// comments are still skipped over correctly.
constexpr std::size_t kMaxCommentBytes = 64 * 1024;

// The parsed header. dataOffset is the position of the first pixel byte, counted from the start of
// the file.
struct Header {
  int channels = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxval = 0;
  std::size_t dataOffset = 0;
  std::string comment;
};

// Puts the source's name before the message. Being noreturn, it lets callers carry on as if the
// failed condition were ruled out.
[[noreturn]] void fail(const std::string& name, const std::string& what) {
  throw IOException((name + ": " + what).c_str(), ReadError);
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next number after white space and comments; fails on anything else or on overflow.
uint32_t number(const unsigned char* p, std::size_t n, std::size_t& pos, Header& h, const std::string& name) {
  // White space and comments may alternate any number of times before a number, so the loop ends
  // only at a byte that is neither.
  for (;;) {
    while (pos < n && isSpace(p[pos])) ++pos;
    if (pos >= n || p[pos] != '#') break;
    // Steps past the '#', so the stored text starts right after it. The line end stays unread here
    // and is taken as white space on the next pass.
    const std::size_t start = ++pos;
    while (pos < n && p[pos] != '\n' && p[pos] != '\r') ++pos;
    if (h.comment.size() < kMaxCommentBytes) {
      if (!h.comment.empty()) h.comment += '\n';
      h.comment.append(reinterpret_cast<const char*>(p) + start, std::min(pos - start, kMaxCommentBytes));
    }
  }
  if (pos >= n || p[pos] < '0' || p[pos] > '9') fail(name, "malformed header");
  uint64_t v = 0;
  while (pos < n && p[pos] >= '0' && p[pos] <= '9') {
    v = v * 10 + uint64_t(p[pos++] - '0');
    // Tested after every digit: v is at most 4294967295 before the next step, so v * 10 + 9 always
    // fits in 64 bits, however long the run of digits.
    if (v > 0xFFFFFFFFu) fail(name, "number too large in the header");
  }
  return uint32_t(v);
}

// Reads the fields in file order, as each number call moves pos on for the next. For "P5", "3 2"
// and "255", each ended by one line feed, the last number stops at byte 10 and the pixels start at
// byte 11.
Header parse(const unsigned char* p, std::size_t n, const std::string& name) {
  if (n < 2 || p[0] != 'P' || (p[1] != '5' && p[1] != '6')) fail(name, "not a binary PPM or PGM file");
  Header h;
  h.channels = p[1] == '6' ? 3 : 1;
  std::size_t pos = 2;
  h.width = number(p, n, pos, h, name);
  h.height = number(p, n, pos, h, name);
  h.maxval = number(p, n, pos, h, name);
  // Exactly one white-space byte separates the maximum from the pixels. Skipping more would eat
  // pixel data, since a sample may itself have the value of a space or a '#'.
  if (pos >= n || !isSpace(p[pos])) fail(name, "malformed header");
  h.dataOffset = pos + 1;
  if (h.width < 1 || h.height < 1) fail(name, "no pixels");
  // Checked before any size is computed from the sides, so the products in describe start from
  // bounded numbers.
  const uint64_t side = Support::Limits::get().maxSide;
  if (h.width > side || h.height > side) fail(name, "sides out of range (limit " + std::to_string(side) + ")");
  if (h.maxval < 1 || h.maxval > 65535) fail(name, "maximum value out of range (1 to 65535)");
  return h;
}

/// What the source and its decoders share.
struct PpmImage {
  std::string name;
  std::shared_ptr<Support::ByteSource> bytes;
  Header header;
  ImageBufferInfo layout;
  // pixelBytes covers all samples of one pixel; rowBytes is a row as stored in the file, without
  // padding.
  std::size_t pixelBytes = 0;
  std::size_t rowBytes = 0;
};

// Delivers rows from the top down, keeping its own position. It holds only a reference to the
// image, so it must not outlive the PpmDecoder that made it, whose shared pointer keeps the image
// alive.
class PpmRows : public Support::RowReader {
 public:
  explicit PpmRows(const PpmImage& i) : image(i) {}
  void read(unsigned char* dst, std::size_t pitch, int n) override {
    const std::size_t rowBytes = image.rowBytes;
    // Rows lie one after the other: one read when the buffer's rows do too.
    if (pitch == rowBytes && n > 1) {
      // On a short read the error names the first row of the block, as row has not moved yet.
      const std::size_t bytes = rowBytes * std::size_t(n);
      if (image.bytes->readAt(image.header.dataOffset + row * rowBytes, dst, bytes) != bytes)
        fail(image.name, "the data ends early at row " + std::to_string(row));
      swap(dst, bytes);
      row += uint64_t(n);
      return;
    }
    for (int i = 0; i < n; ++i, ++row) {
      // The buffer's rows are pitch bytes apart, the file's rowBytes; bytes between the end of a
      // row and the next pitch are left as they are.
      unsigned char* out = dst + std::size_t(i) * pitch;
      if (image.bytes->readAt(image.header.dataOffset + row * rowBytes, out, rowBytes) != rowBytes)
        fail(image.name, "the data ends early at row " + std::to_string(row));
      swap(out, rowBytes);
    }
  }
  // Rows have a fixed length, so skipping needs no read: the next offset is computed from row.
  void skip(int n) override { row += uint64_t(n); }

 private:
  // 16-bit samples are stored most significant byte first.
  void swap(unsigned char* out, std::size_t bytes) const {
    if (image.layout.getSampleType() != ImageBufferInfo::UInt16) return;
    for (std::size_t k = 0; k + 1 < bytes; k += 2) {
      // Building the value by shifts and copying it back in native order works on machines of
      // either byte order: bytes 03 E8 become 1000. memcpy avoids any demand on the alignment of
      // out.
      const uint16_t v = uint16_t(out[k] << 8 | out[k + 1]);
      std::memcpy(out + k, &v, 2);
    }
  }

  const PpmImage& image;
  uint64_t row = 0;
};

// Shares ownership of the image, so its header and bytes stay valid even when the source is gone.
// The base class is initialised before the member, so i is still set when its fields are read.
class PpmDecoder : public Support::RowDecoder {
 public:
  explicit PpmDecoder(std::shared_ptr<const PpmImage> i)
      : RowDecoder(int(i->header.width), int(i->header.height), i->layout, i->pixelBytes), image(std::move(i)) {}

 protected:
  // Each call starts a fresh reader at row 0.
  std::unique_ptr<Support::RowReader> openRows() override { return std::make_unique<PpmRows>(*image); }

 private:
  std::shared_ptr<const PpmImage> image;
};

class PpmSource : public Support::RowSource {
 public:
  // Takes the layout from the image, so describe must have run before. The header's channel count
  // alone decides between the PPM and the PGM names.
  PpmSource(std::shared_ptr<const PpmImage> i, const URL& where, const GeoInfo& g)
      : RowSource(where, g, _dimension<int>(int(i->header.width), int(i->header.height)), 1, i->layout),
        image(std::move(i)) {
    const bool rgb = image->header.channels == 3;
    format().setName(rgb ? "PPM" : "PGM");
    format().setVersion(rgb ? "P6" : "P5");
    format().setID(static_cast<VDImageFormatID>(kFormatID));
    format().setMimeType(rgb ? "image/x-portable-pixmap" : "image/x-portable-graymap");
    format().setFileNameExtension(rgb ? "ppm" : "pgm");
    std::vector<MetadataElement> items;
    MetadataElement maxval(Keys::kMaxval);
    *maxval = MetadataValue(static_cast<unsigned long>(image->header.maxval));
    items.push_back(maxval);
    if (!image->header.comment.empty()) items.emplace_back(Keys::kComment, image->header.comment.c_str());
    metadata.insert(items.data(), items.data() + items.size());
  }

  ImageDecoder* createDecoder() override { return new PpmDecoder(image); }

 private:
  std::shared_ptr<const PpmImage> image;
};

// Fills in the layout and checks that the bytes hold every row.
void describe(PpmImage& image, const unsigned char* head, std::size_t headBytes, uint64_t totalBytes) {
  image.header = parse(head, headBytes, image.name);
  const Header& h = image.header;
  // A maximum of 255 still fits one byte; 256 and up take two for every sample.
  const int sampleBytes = h.maxval > 255 ? 2 : 1;
  image.layout =
      ImageBufferInfo(ImageBufferInfo::Interleaved, h.channels == 3 ? ColorSpace::RGB : ColorSpace::Grayscale,
                      sampleBytes == 2 ? ImageBufferInfo::UInt16 : ImageBufferInfo::UInt8);
  image.pixelBytes = std::size_t(h.channels) * sampleBytes;
  // An RGB image 3 pixels wide has rows of 9 bytes at 8 bits and 18 at 16 bits.
  image.rowBytes = image.pixelBytes * h.width;
  Support::Limits::check(image.rowBytes, Support::Limits::get().maxRowBytes, image.name + ": PPM row");
  // The first test keeps the unsigned subtraction from wrapping. For a 3 x 2 graymap of 8 bits
  // with its data at byte 11, 6 bytes must follow, so the file needs at least 17; extra bytes at
  // the end are accepted.
  if (totalBytes < h.dataOffset || totalBytes - h.dataOffset < uint64_t(image.rowBytes) * h.height)
    fail(image.name, "the file holds fewer pixels than its header claims");
}

// Builds a source from any kind of bytes; the registry and the open functions all come through
// here. Errors from parsing surface before a source exists.
SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  if (!bytes) throw NullPointerException();
  auto image = std::make_shared<PpmImage>();
  image->name = bytes->name();
  // Takes the whole file when it is smaller than the header limit. The vector is then cut to what
  // was really read, so parse sees no filler bytes.
  std::vector<unsigned char> head(std::size_t(std::min<uint64_t>(bytes->size(), kMaxHeaderBytes)));
  head.resize(bytes->readAt(0, head.data(), head.size()));
  image->bytes = std::move(bytes);
  describe(*image, head.data(), head.size(), image->bytes->size());
  GeoInfo geo;
  if (image->bytes->isLocal()) Support::readWorldFile(FileSpecification(location), {"ppw", "pgw", "wld"}, geo);
  auto* source = new PpmSource(image, location, geo);
  // Takes hold of the source before the projection file is read, so that an exception there does
  // not leak it.
  SmartPointer<ImageSourceImp> held(source);
  if (image->bytes->isLocal()) source->setCrs(Support::readPrjFile(FileSpecification(location)));
  return held;
}

// One spec serves all three suffixes, and each leads to the same PpmWriter.
Support::WriterSpec writerSpec() {
  Support::WriterSpec w;
  w.name = "PPM";
  w.help = "binary PPM (RGB) or PGM (gray), 8 or 16 bits";
  w.suffixes = {"ppm", "pgm", "pnm"};
  w.create = [](const FileSpecification& file, const Support::WriteRequest&, const Support::WriterOptions&) {
    return std::unique_ptr<ImageBuffer>(new PpmWriter(file));
  };
  return w;
}

// The registry's quick test on a file's first bytes. It wants a separator or a comment after the
// magic, so that text merely starting with "P5" or "P6" is not claimed; the full check is left to
// parse.
bool isPpm(const unsigned char* b, std::size_t n) {
  return n >= 3 && b[0] == 'P' && (b[1] == '5' || b[1] == '6') && (std::isspace(b[2]) || b[2] == '#');
}

}  // namespace

// Files the reader, with its test and opening function, and the writer in a single call.
void registerFormat() {
  Support::FormatRegistry::addFormat({"PPM",
                                      {"ppm", "pgm", "pnm"},
                                      {"image/x-portable-pixmap", "image/x-portable-graymap"},
                                      kFormatID,
                                      isPpm,
                                      openImp},
                                     writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

// Runs through openImp like the other two, so bytes in memory get the same header and size checks
// as a file.
SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name) {
  return Support::openSource(openImp, bytes, name);
}

}  // namespace Ppm
}  // namespace Vandrel
