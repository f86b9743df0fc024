/*
 * Serves a C file as a read-only stream buffer that holds one block of it. While `empty` is false,
 * the block ends exactly at the file's own position, so the logical position is that position less
 * the unread bytes; getFilePos and seekoff rest on this. setClean establishes that state after a
 * read, and setDirty drops the block when the file is changed or moved by other means. Reading
 * needs both an open file and an allocated block.
 */
#include <vandrel/file/FileBuffer.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileUtils.h>

#include "platform/Files.h"

namespace Vandrel {

namespace {

const FileBuffer::pos_type kInvalid = FileBuffer::pos_type(FileBuffer::off_type(-1));

// At least 1, because refill takes a read of zero bytes for the end of the file.
uint32_t blockSize(unsigned long n) {
  return static_cast<uint32_t>(std::clamp<unsigned long>(n, 1, std::numeric_limits<uint32_t>::max()));
}

// Written out rather than a compiler builtin, so that every compiler of the library takes it.
bool addWithoutOverflow(int64_t a, int64_t b, int64_t& sum) {
  // Tested before adding, since signed overflow is undefined: INT64_MAX plus 1 is refused because
  // INT64_MAX > INT64_MAX - 1.
  if ((b > 0 && a > std::numeric_limits<int64_t>::max() - b) || (b < 0 && a < std::numeric_limits<int64_t>::min() - b))
    return false;
  sum = a + b;
  return true;
}

}  // namespace

FileBuffer::FileBuffer() { setBufferSize(DEFAULT_BUFFER_SIZE); }

// The block first: a constructor that throws runs no destructor, so a file opened before a failed
// allocation would stay open.
FileBuffer::FileBuffer(const FileSpecification& f, int mode) {
  setBufferSize(DEFAULT_BUFFER_SIZE);
  open(f, mode);
}

FileBuffer::~FileBuffer() {
  try {
    close();
  } catch (const IOException&) {
    // Nothing to report to from a destructor; the file is closed either way.
  }
  freeBuffer();
}

void FileBuffer::open(const FileSpecification& f, int /*mode*/) {
  if (file != nullptr) close();
  file = FileUtils::openFile(f, "rb");
  if (file == nullptr) throw IOException(f, OpenError);
  setDirty();
}

void FileBuffer::close() {
  setDirty();
  if (file == nullptr) return;
  std::FILE* f = file;
  // Cleared before closing, so that a failed close leaves no handle behind and a later call, such
  // as the destructor's, does nothing.
  file = nullptr;
  if (!platform::closeFile(f)) throw IOException(CloseError);
}

void FileBuffer::setBufferSize(unsigned long n) {
  const uint32_t size = blockSize(n);
  // Allocated first: if this or the seek below throws, the old block is still in place.
  std::unique_ptr<char[]> block(new char[size]);
  // Unread bytes would be skipped: put the file back at the logical position first.
  if (file != nullptr && !empty && gptr() < egptr() && !platform::seekFile(file, getFilePos())) throw IOException();
  buffer = std::move(block);
  bufferSize = size;
  setDirty();
}

void FileBuffer::freeBuffer() {
  setg(nullptr, nullptr, nullptr);
  buffer.reset();
  bufferSize = 0;
  empty = true;
}

int64_t FileBuffer::getFilePos() {
  const int64_t pos = platform::tellFile(file);
  if (pos < 0) throw IOException();
  // With the file at 64 and 54 bytes of the block unread, the logical position is 10.
  return empty ? pos : pos - static_cast<int64_t>(egptr() - gptr());
}

void FileBuffer::setDirty() {
  setg(buffer.get(), buffer.get(), buffer.get());
  empty = true;
}

void FileBuffer::setClean(std::size_t k) {
  setg(buffer.get(), buffer.get(), buffer.get() + k);
  empty = false;
}

bool FileBuffer::refill() {
  const std::size_t k = platform::readFile(file, buffer.get(), bufferSize);
  // The old block stays, already read to its end, so getFilePos still gives the right answer.
  if (k == 0) return false;
  setClean(k);
  return true;
}

// Drains the block, then fetches the rest by size. With a block of 4 and 2 bytes unread, a request
// for 10 copies 2 and reads 8 straight into dest, while a request for 5 copies 2 and refills the
// block for the last 3. A result below n means that the file gave no more.
std::streamsize FileBuffer::xsgetn(char* dest, std::streamsize n) {
  if (file == nullptr) throw IOException();
  if (n <= 0) return 0;
  std::streamsize copied = 0;
  if (!empty && gptr() < egptr()) {
    copied = std::min<std::streamsize>(n, egptr() - gptr());
    std::memcpy(dest, gptr(), static_cast<std::size_t>(copied));
    setg(eback(), gptr() + copied, egptr());
    if (copied == n) return n;
  }
  const std::streamsize wanted = n - copied;
  if (wanted >= static_cast<std::streamsize>(bufferSize)) {
    const std::size_t got = platform::readFile(file, dest + copied, static_cast<std::size_t>(wanted));
    // The block no longer lies just before the file's position.
    setDirty();
    return copied + static_cast<std::streamsize>(got);
  }
  if (!refill()) return copied;
  const std::streamsize take = std::min<std::streamsize>(wanted, egptr() - gptr());
  std::memcpy(dest + copied, gptr(), static_cast<std::size_t>(take));
  setg(eback(), gptr() + take, egptr());
  return copied + take;
}

FileBuffer::int_type FileBuffer::uflow() {
  char c;
  return xsgetn(&c, 1) == 1 ? traits_type::to_int_type(c) : traits_type::eof();
}

// Peeks, so the byte stays unread. A missing file is reported as the end here, whereas xsgetn
// throws.
FileBuffer::int_type FileBuffer::underflow() {
  if (!empty && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (file == nullptr || !refill()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

FileBuffer::pos_type FileBuffer::seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) {
  if (file == nullptr) return kInvalid;
  const int64_t p = getFilePos();
  int64_t base;
  if (way == std::ios_base::beg) {
    base = 0;
  } else if (way == std::ios_base::cur) {
    base = p;
  } else {
    // Measured without moving the file, so the block and the position stay as they are.
    base = platform::fileLength(file);
    if (base < 0) return kInvalid;
  }
  int64_t t;
  if (!addWithoutOverflow(base, static_cast<int64_t>(off), t) || t < 0) return kInvalid;
  // A position query, offset 0 from the current position, ends here and keeps the block.
  if (t == p) return pos_type(off_type(t));
  if (!empty) {
    const int64_t blockStart = p - (gptr() - eback());
    const int64_t blockEnd = blockStart + (egptr() - eback());
    // t may equal blockEnd: the block then counts as used up and the next read continues from the
    // file's own position.
    if (t >= blockStart && t <= blockEnd) {
      setg(eback(), eback() + (t - blockStart), egptr());
      return pos_type(off_type(t));
    }
  }
  setDirty();
  return platform::seekFile(file, t) ? pos_type(off_type(t)) : kInvalid;
}

FileBuffer::pos_type FileBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace Vandrel
