// Byte sources: the base's defaults, local files read with pread, and bytes in memory.

#include <vandrel/support/ByteSource.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/support/MemoryByteSource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Support {

// Defined here rather than in the header, so the class has one place where its destructor is
// compiled.
ByteSource::~ByteSource() = default;

// Does nothing with the ranges: a source that gains nothing from early reading can leave this as
// it is, and reads work the same without it.
void ByteSource::prefetch(const std::vector<std::pair<uint64_t, uint64_t>>&) {}

namespace {

// The error number is an argument, so it is read before the string building here can change errno.
// Passing 0 leaves the system's text out, as for a file that opened well but is of the wrong type.
[[noreturn]] void fail(const std::string& path, const char* what, int err, IOExceptionType type) {
  std::string text = path + ": " + what;
  if (err != 0) text += std::string(": ") + std::strerror(err);
  throw IOException(text.c_str(), type);
}

}  // namespace

FileByteSource::FileByteSource(const std::string& p) : path(p) {
  // Without blocking: opening a FIFO (or a device) for reading would wait for a writer forever,
  // before the check below could refuse it.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(path, "cannot open", errno, OpenError);
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // Kept now, because the close below may overwrite errno.
  int err = ok ? 0 : errno;
  if (!ok || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // A constructor that throws never reaches the destructor, so the descriptor is closed here by
    // hand.
    fd = -1;
    fail(path, ok ? "not a regular file" : "cannot stat", err, OpenError);
  }
  // Taken once: size() keeps giving this value even if the file grows later.
  length = static_cast<uint64_t>(st.st_size);
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed for the open alone, so just that flag is taken off and the others stay.
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

FileByteSource::~FileByteSource() {
  if (fd >= 0) ::close(fd);
}

uint64_t FileByteSource::size() { return length; }

// Repeats pread until n bytes are there or the file ends, so a short count means the end. With 100
// bytes in the file, offset 90 and n 20, the first call gives 10, the next 0, and 10 is returned.
// The offset goes with each call, so no shared file position is moved.
size_t FileByteSource::readAt(uint64_t offset, void* dst, size_t n) {
  size_t done = 0;
  auto* out = static_cast<char*>(dst);
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(path, "read failed", errno, ReadError);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string FileByteSource::name() const { return path; }

bool FileByteSource::isLocal() const { return true; }

MemoryByteSource::MemoryByteSource(std::vector<uint8_t> b, std::string n) : bytes(std::move(b)), label(std::move(n)) {}

MemoryByteSource::MemoryByteSource(const void* data, size_t n, std::string name)
    : bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n), label(std::move(name)) {}

uint64_t MemoryByteSource::size() { return bytes.size(); }

size_t MemoryByteSource::readAt(uint64_t offset, void* dst, size_t n) {
  // Must come before the subtraction below, which would wrap round for an offset past the end.
  if (offset >= bytes.size()) return 0;
  // With 10 bytes held, offset 8 and n 5, this is min(5, 2) = 2.
  size_t count = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() - offset));
  if (count != 0) std::memcpy(dst, bytes.data() + offset, count);
  return count;
}

std::string MemoryByteSource::name() const { return label; }

bool MemoryByteSource::isLocal() const { return false; }

}  // namespace Support
}  // namespace Vandrel
