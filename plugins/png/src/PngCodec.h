#pragma once
// libpng behind a small C++ face. libpng reports errors by calling a function that must not
// return; ours records the text and jumps back to the setjmp of a small wrapper that owns nothing,
// so no jump ever crosses a frame with destructors. The C++ callers turn a failed wrapper into
// the library's exception.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include <vandrel/support/ByteSource.h>
#include <vandrel/support/ErrorLog.h>

namespace Vandrel {
namespace Png {

/// No single block libpng asks for may be larger until the header is known; then the rows of
/// the image raise the ceiling as far as they need.
constexpr std::size_t kMaxAllocation = std::size_t(32) << 20;
/// Text chunks are kept up to this many bytes each.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

/// Bytes for a reader, read in order from the start of a byte source. Reading never throws.
class Input {
 public:
  explicit Input(Support::ByteSource& source) : source(&source) {}
  /// Up to n bytes; fewer only at the end or on a read error (whose text failure() then holds).
  std::size_t read(void* dst, std::size_t n) noexcept;
  /// The read error's text; empty when the bytes only ended.
  const char* failure() const noexcept { return error; }
  /// An interrupt or a failure other than the library's (std::bad_alloc) met by a read, for the
  /// caller to throw as it was once libpng has returned.
  std::exception_ptr pending() const noexcept { return thrown; }

 private:
  Support::ByteSource* source;
  uint64_t pos = 0;
  char error[256] = "";
  std::exception_ptr thrown;
};

/// What libpng says on one handle. The error is copied without allocating (the error path cannot
/// free anything); warnings go to the log.
struct Messages {
  char error[256] = "";
  Support::ErrorLog log;
  std::size_t allocationCeiling = kMaxAllocation;
};

/// What a decode delivers, after the reader's transformations.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int fileBitDepth = 0;
  int fileColorType = 0;
  bool interlaced = false;
  int channels = 0;     ///< 1 to 4: gray, gray + alpha, RGB, RGBA
  int sampleBytes = 0;  ///< 1 or 2
  std::size_t rowBytes = 0;
  std::vector<std::pair<std::string, std::string>> texts;
};

/// "gray", "gray+alpha", "rgb", "rgba" or "palette".
const char* colorTypeName(int pngColorType);

/// True when the bytes start with the PNG signature.
bool hasSignature(const unsigned char* bytes, std::size_t n);

/// One pass over a PNG stream: the header, then rows from the top.
class Reader {
 public:
  /// name goes into error texts.
  Reader(Input input, std::string name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Reads up to the image data and sets the transformations that give the layout of Header.
  const Header& readHeader();
  /// The next n rows into first, pitch bytes apart (rowBytes each). Not for interlaced files.
  void readRows(unsigned char* first, std::size_t pitch, uint32_t n);
  /// The whole image's passes at once, keeping the rows firstRow to firstRow + count - 1 (pitch
  /// bytes apart from first) and dropping the others; for interlaced files, whose every row is
  /// spread over seven passes.
  void readImage(unsigned char* first, std::size_t pitch, uint32_t firstRow, uint32_t count);
  /// The next row to be read.
  uint32_t nextRow() const { return row; }

 private:
  [[noreturn]] void fail(const std::string& what) const;

  Input input;
  std::string name;
  Messages messages;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Header header;
  uint32_t row = 0;
};

/// The file-level description a Writer starts from.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  int colorType = 0;  ///< PNG_COLOR_TYPE_*
  int bitDepth = 8;   ///< 8 or 16
  int compression = 6;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;  ///< tRNS of a palette, empty when opaque
};

/// One PNG stream written to a FILE*, row by row.
class Writer {
 public:
  Writer(std::FILE* out, std::string name);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void writeHeader(const Layout& layout);
  void writeRows(const unsigned char* first, std::size_t pitch, uint32_t n);
  /// Ends the stream; the rows must all have been written.
  void finish();

 private:
  [[noreturn]] void fail(const std::string& what) const;

  std::string name;
  Messages messages;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

}  // namespace Png
}  // namespace Vandrel
