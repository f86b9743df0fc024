// A read-only stream buffer over a file, with its own read-ahead block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ios>
#include <locale>
#include <memory>
#include <streambuf>

#include <vandrel/common/Export.h>
#include <vandrel/file/FileSpecification.h>

namespace Vandrel {

/// Reads a file in blocks of a configurable size: small reads are served from the block, reads of
/// at least a block go straight into the caller's memory, and seeks that land inside the block do
/// not touch the file. Writing is refused (the stream sees a failure).
class VD_API FileBuffer : public std::streambuf {
 public:
  static constexpr unsigned long DEFAULT_BUFFER_SIZE = 128;

  /// No file; a block of DEFAULT_BUFFER_SIZE bytes.
  FileBuffer();
  /// Opens f (see open); throws IOException(f, OpenError) when it cannot be opened.
  FileBuffer(const FileSpecification& f, int mode);
  ~FileBuffer() override;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  /// Opens f for binary reading whatever mode says, closing any file open before. Throws
  /// IOException(f, OpenError) when f cannot be opened or is a directory.
  void open(const FileSpecification& f, int mode);
  /// Throws IOException(CloseError) when closing fails; afterwards no file is open either way.
  void close();
  bool isOpen() const { return file != nullptr; }
  /// A new block of n bytes (at least 1, at most 4 GiB - 1). The read position is kept: unread
  /// bytes of the old block are read again from the file.
  void setBufferSize(unsigned long n);

 protected:
  /// Throws IOException() when no file is open. Fewer than n bytes only at the end of the file.
  std::streamsize xsgetn(char* dest, std::streamsize n) override;
  int_type uflow() override;
  /// The next byte without consuming it, or end-of-file.
  int_type underflow() override;
  std::streamsize showmanyc() override { return 0; }
  int_type overflow(int_type) override { return traits_type::eof(); }
  int_type pbackfail(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  /// The invalid position -1 when no file is open, the target is negative or the file cannot be
  /// positioned or measured. `which` is not looked at.
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override { return -1; }
  /// The block is never replaced by the caller's memory.
  std::streambuf* setbuf(char*, std::streamsize) override { return nullptr; }
  void imbue(const std::locale&) override {}

 private:
  void freeBuffer();
  /// The logical read position; throws IOException() when the file's position cannot be read.
  int64_t getFilePos();
  void setDirty();
  void setClean(std::size_t k);
  /// Reads the next block at the file's position; false when no byte arrived.
  bool refill();

  // Invariant: while the block is clean, the file is positioned just after the block's last byte,
  // so the logical position is the file's minus the unread bytes.
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  uint32_t bufferSize = 0;
  bool empty = true;
};

}  // namespace Vandrel
