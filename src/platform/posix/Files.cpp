/*
 * Implements file access with stdio for the stream functions and raw descriptors for copying.
 * Status, directory creation, opening, reading and seeking bump process-wide counters before doing
 * the work, so failed attempts count too. Writes, flushes and closes consult the fault hook and
 * set errno when it asks for a failure. In copyFile, Fd owns the descriptors, copyBytes moves
 * blocks through writeAll, and closeChecked turns a late error of the target into a failed copy.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace Vandrel::platform {

namespace {

struct Counters {
  std::atomic<uint64_t> status{0}, makeDirectory{0}, open{0}, read{0}, seek{0};
};

Counters& counters() {
  static Counters c;
  return c;
}

// Relaxed order is enough: the counts must not lose increments, but no other data is published
// through them.
void bump(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

bool writeAll(int fd, const char* p, std::size_t n) {
  if (n > 0 && injectedFault(FaultPoint::WriteFile)) {
    writeAll(fd, p, n / 2);
    errno = ENOSPC;
    return false;
  }
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool copyBytes(int in, int out) {
  char block[64 * 1024];
  for (;;) {
    const ssize_t r = ::read(in, block, sizeof block);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    if (!writeAll(out, block, static_cast<std::size_t>(r))) return false;
  }
}

// Owns one descriptor. A negative value means none, so the result of a failed open can be wrapped
// directly and tested through get().
class Fd {
 public:
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd; }
  bool closeChecked() {
    const int r = ::close(fd);
    // Forgotten whatever close returned, so that the destructor does not close the number again;
    // by then it could belong to another file.
    fd = -1;
    if (r == 0 && injectedFault(FaultPoint::CloseFile)) {
      errno = EIO;
      return false;
    }
    return r == 0;
  }

 private:
  int fd;
};

}  // namespace

bool pathStatus(const std::string& path, PathStatus& status) {
  bump(counters().status);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  status.directory = S_ISDIR(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool makeDirectory(const std::string& path) {
  bump(counters().makeDirectory);
  return ::mkdir(path.c_str(), 0777) == 0;
}

int renamePath(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the flag or the call is not supported. Any other error, EEXIST for a
  // taken target included, is final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the no-replace flag: check first (not atomic, but never replaces knowingly).
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link also counts as an existing target.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

bool copyFile(const std::string& from, const std::string& to, bool overwrite) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat source;
  if (::fstat(in.get(), &source) != 0 || !S_ISREG(source.st_mode)) return false;

  bool created = true;
  // O_EXCL joins the existence test and the creation in one step, so `created` reliably says
  // whether this call made the file.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777);
  if (fd < 0 && errno == EEXIST && overwrite) {
    created = false;
    // Opened without O_TRUNC: the target may be the source under another name, such as a hard
    // link, so it is emptied only after device and inode have been compared.
    fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  }
  Fd out(fd);
  if (out.get() < 0) return false;
  if (!created) {
    // Truncating the source itself would lose it.
    struct stat target;
    if (::fstat(out.get(), &target) != 0 || (target.st_dev == source.st_dev && target.st_ino == source.st_ino))
      return false;
    if (::ftruncate(out.get(), 0) != 0) return false;
  }
  // The close counts towards the result because some write errors are reported only there.
  const bool ok = copyBytes(in.get(), out.get()) && out.closeChecked();
  // An incomplete target is removed if this call made it; a file that existed before stays in
  // place. The reason is saved because unlink may change errno.
  if (!ok && created) {
    const int reason = errno;
    ::unlink(to.c_str());
    errno = reason;
  }
  return ok;
}

bool listDirectory(const std::string& dir, std::vector<DirectoryEntry>& entries) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    DirectoryEntry entry;
    entry.name = e->d_name;
    if (e->d_type == DT_DIR) {
      entry.directory = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // The entry's own type is unknown or a link: ask for the attributes of what it names.
      struct stat st;
      // Flag 0 follows links, and the name is resolved relative to the open directory. A dangling
      // link fails here and is listed as no directory.
      entry.directory = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return true;
}

bool temporaryName(const std::string& dir, const std::string& prefix, std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded at its first use there, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The bounds are inclusive and sizeof counts the terminating null: 62 characters give a size of
  // 63 and picks from 0 to 61.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = dir + "/" + prefix;
    for (int i = 0; i < 8; ++i) candidate += kChars[pick(random)];
    struct stat st;
    // Only ENOENT shows that the name is free; another error, such as a denied search, says
    // nothing about it and costs one attempt.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
      name = candidate;
      return true;
    }
  }
  return false;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  bump(counters().open);
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) return nullptr;
  struct stat st;
  // fopen can succeed on a directory in read mode, so the open file itself is checked. errno is
  // set after fclose, which may change it.
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

bool canOpenForReading(const std::string& path) {
  bump(counters().open);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Refuses directories as openFile does; pipes and devices pass.
  const bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return file;
}

std::size_t readFile(std::FILE* file, void* into, std::size_t n) {
  bump(counters().read);
  // A file is read by one thread at a time, so stdio's per-call lock buys nothing here.
  return ::fread_unlocked(into, 1, n, file);
}

bool seekFile(std::FILE* file, int64_t offset) {
  bump(counters().seek);
  if (offset < 0) return false;
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t tellFile(std::FILE* file) { return static_cast<int64_t>(::ftello(file)); }

int64_t fileLength(std::FILE* file) {
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // This is the size the system knows; bytes still waiting in the stream's buffer are not in it.
  return static_cast<int64_t>(st.st_size);
}

std::size_t writeFile(std::FILE* file, const void* from, std::size_t n) {
  if (n > 0 && injectedFault(FaultPoint::WriteFile)) {
    // For 9 bytes, 4 go to the stream and 4 is returned; for a single byte, nothing is written and
    // 0 is returned.
    const std::size_t half = std::fwrite(from, 1, n / 2, file);
    errno = ENOSPC;
    return half;
  }
  return std::fwrite(from, 1, n, file);
}

bool flushFile(std::FILE* file) {
  // An injected failure skips fflush, so the buffered bytes stay in the stream and a later flush
  // or close can still write them.
  if (injectedFault(FaultPoint::FlushFile)) {
    errno = ENOSPC;
    return false;
  }
  return std::fflush(file) == 0;
}

bool closeFile(std::FILE* file) {
  // Closed before the hook is asked, so an injected failure does not leak the stream.
  const bool closed = std::fclose(file) == 0;
  if (closed && injectedFault(FaultPoint::CloseFile)) {
    errno = EIO;
    return false;
  }
  return closed;
}

FileCallCounts fileCallCounts() {
  // Each counter is loaded separately, so totals taken while other threads are working may come
  // from slightly different moments.
  Counters& c = counters();
  FileCallCounts counts;
  counts.status = c.status.load();
  counts.makeDirectory = c.makeDirectory.load();
  counts.open = c.open.load();
  counts.read = c.read.load();
  counts.seek = c.seek.load();
  return counts;
}

void resetFileCallCounts() {
  Counters& c = counters();
  c.status = 0;
  c.makeDirectory = 0;
  c.open = 0;
  c.read = 0;
  c.seek = 0;
}

}  // namespace Vandrel::platform
