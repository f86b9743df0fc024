#pragma once
// libjpeg behind a small C++ face. libjpeg's error exit must not return; ours records the text
// and jumps back to the setjmp of a small wrapper that owns nothing, so no jump ever crosses a
// frame with destructors. Warnings that mean damaged data end the call the same way.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <vandrel/support/ByteSource.h>
#include <vandrel/support/ErrorLog.h>

namespace Vandrel {
namespace Jpeg {

/// Progressive files with more scans than this are refused (each scan re-reads the image).
constexpr int kMaxScans = 1000;

/// The error manager given to libjpeg. The error is copied without allocating (the error path
/// cannot free anything); warnings go to the log.
struct Errors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char error[JMSG_LENGTH_MAX];
  Support::ErrorLog* log;
};

/// What the header says, before and after the choice of level.
struct Header {
  int width = 0;  ///< full resolution
  int height = 0;
  int components = 0;  ///< delivered: 1 gray, 3 RGB, 4 CMYK
  bool progressive = false;
  bool adobeCmyk = false;      ///< CMYK stored inverted, as Adobe's writers do
  const char* colorName = "";  ///< the file's: "gray", "ycbcr", "rgb", "cmyk", "ycck"
};

/// libjpeg's source manager over a byte source, read in order from its start.
struct ByteInput {
  jpeg_source_mgr manager;  // first: libjpeg hands back a pointer to it
  Support::ByteSource* bytes = nullptr;
  uint64_t next = 0;  ///< offset of the bytes after the buffer
  Errors* errors = nullptr;
  /// An interrupt or a failure other than the library's (std::bad_alloc) met by a read, thrown as
  /// it was once libjpeg has returned.
  std::exception_ptr pending;
  JOCTET buffer[16384];
};

/// One pass over a JPEG stream at one scale: the rows, from the top, of the chosen columns.
class Reader {
 public:
  /// Reads bytes from its start; name goes into error texts.
  Reader(Support::ByteSource& bytes, std::string name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& readHeader();
  /// Starts decompression at 1 / 2^level of full size (level 0 to 3); returns the level's size.
  void start(int level, int& width, int& height);
  /// Narrows the rows to at least columns x0 to x1 (the decoder widens them to whole blocks):
  /// firstColumn and columns tell what each row then holds.
  void crop(int x0, int x1, int& firstColumn, int& columns);
  void readRows(unsigned char* first, std::size_t pitch, int n);
  void skipRows(int n);

 private:
  [[noreturn]] void fail(const std::string& what) const;

  std::string name;
  Support::ErrorLog log;
  Errors errors;
  jpeg_decompress_struct info;
  jpeg_progress_mgr progress{};
  ByteInput input;
  Header header;
  int columns = 0;
};

/// One JPEG stream written to a FILE*, row by row.
class Writer {
 public:
  Writer(std::FILE* out, std::string name);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// components 1 (gray), 3 (RGB, stored as YCbCr) or 4 (CMYK, stored inverted with Adobe's
  /// marker); full chroma resolution when subsample is false.
  void start(int width, int height, int components, int quality, bool progressive, bool subsample);
  void writeRows(const unsigned char* first, std::size_t pitch, int n);
  void finish();

 private:
  [[noreturn]] void fail(const std::string& what) const;

  std::string name;
  Support::ErrorLog log;
  Errors errors;
  jpeg_compress_struct info;
};

}  // namespace Jpeg
}  // namespace Vandrel
