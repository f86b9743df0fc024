/*
 * Keeps blocks of remote objects, and a small record for each object, as files in a private folder
 * that several processes can share. File names come from hashes, and files are written aside and
 * renamed into place, so reading needs no lock. A running byte count in a state file is updated
 * under a file lock; when it passes the limit, a scan deletes the files unused for longest and
 * sets the count right. A failed read counts as a miss.
 */
#include "DiskBlockCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <vandrel/common/Exception.h>

#include "Crypto.h"

namespace Vandrel {
namespace Support {

namespace {

// A block file: this magic, the block's length (8 bytes, little-endian), then its bytes.
constexpr char kMagic[8] = {'V', 'D', 'B', 'L', 'K', '1', '\r', '\n'};
// 8 bytes of magic and 8 of length.
constexpr size_t kHeader = 16;
// A record file: this magic, the size and the time it was checked (8 bytes each, little-endian),
// then the ETag.
constexpr char kRecordMagic[8] = {'V', 'D', 'O', 'B', 'J', '1', '\r', '\n'};
// 8 bytes each for magic, size and time; the ETag takes the rest of the file.
constexpr size_t kRecordHeader = 24;
// An ETag is short; a longer one is no record of ours.
constexpr size_t kMaxEtag = 1024;

// Lowest byte first on any machine: 0x0102 becomes 02 01 and six zeros.
std::string littleEndian(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

uint64_t fromLittleEndian(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The mode given to mkdir has no effect on a folder that already exists, so owner and mode are
// checked afterwards in either case.
void makePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw IOException((path + ": the cache folder cannot be made (" + std::strerror(errno) + ")").c_str(), OpenError);
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused even when it leads to a folder.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw IOException((path + ": the cache folder is not a folder").c_str(), OpenError);
  // 077 covers all rights of group and others: mode 0755 leaves 055 and is refused.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throw IOException(
        (path + ": the cache folder must belong to this user and be closed to others (mode 0700)").c_str(), OpenError);
}

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // write may take just a part, so the loop goes on with the rest.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Holds an exclusive lock on a file for its life.
struct FileLock {
  explicit FileLock(int fd) : fd(fd) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd, LOCK_UN); }
  int fd;
};

}  // namespace

// The given folder may be shared with other uses and is merely created if absent. The strict check
// of owner and mode applies to the subfolder that holds the cache.
DiskBlockCache::DiskBlockCache(const std::string& folder, uint64_t maxBytes_)
    : root(folder + "/vd-blocks"), maxBytes(maxBytes_) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw IOException((folder + ": the cache folder cannot be made (" + std::strerror(errno) + ")").c_str(), OpenError);
  makePrivateDir(root);
  // Stays open for the object's life, as it is both the store of the byte count and the file that
  // is locked.
  stateFd = open((root + "/state").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (stateFd < 0)
    throw IOException((root + ": the cache's state file cannot be opened (" + std::strerror(errno) + ")").c_str(),
                      OpenError);
}

DiskBlockCache::~DiskBlockCache() {
  if (stateFd >= 0) close(stateFd);
}

// A new ETag, size or block size gives a new key, so blocks of an older version are not found
// again and go with a later eviction. The line breaks keep the numbers apart: size 12 with block
// size 3 differs from size 1 with block size 23.
std::string DiskBlockCache::objectKey(const std::string& url, const std::string& etag, uint64_t size,
                                      uint64_t blockSize) {
  return Crypto::hex(
      Crypto::sha256(url + "\n" + etag + "\n" + std::to_string(size) + "\n" + std::to_string(blockSize)));
}

// The key's first two hexadecimal digits name a subfolder, which spreads the blocks over up to 256
// of them.
std::string DiskBlockCache::pathOf(const std::string& key, uint64_t index) const {
  return root + "/" + key.substr(0, 2) + "/" + key + "-" + std::to_string(index);
}

bool DiskBlockCache::load(const std::string& key, uint64_t index, size_t n, std::vector<uint8_t>& out) {
  const int fd = open(pathOf(key, index).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Header, block and one byte more in one call: a file of exactly that length is whole. A short
  // read is taken for a miss, and the block is fetched again.
  unsigned char header[kHeader];
  char extra;
  // Resized before anything is checked, so out may hold partial data when false comes back.
  out.resize(n);
  iovec parts[3] = {{header, kHeader}, {out.data(), n}, {&extra, 1}};
  ssize_t got;
  while ((got = readv(fd, parts, 3)) < 0 && errno == EINTR) {
  }
  // For a block of 4096 bytes exactly 4112 must arrive. A longer file fills the extra byte and
  // gives 4113, a cut one gives fewer, and both are misses.
  bool ok = got == static_cast<ssize_t>(kHeader + n) && std::memcmp(header, kMagic, sizeof kMagic) == 0;
  ok = ok && fromLittleEndian(header + 8) == n;
  // Sets the file's times to now; eviction sorts by modification time, so this is what keeps a
  // block that is in use.
  if (ok) futimens(fd, nullptr);  // recently used
  close(fd);
  return ok;
}

// Says just that the file exists. A load may still miss if the content does not fit or the file is
// evicted in between.
bool DiskBlockCache::has(const std::string& key, uint64_t index) const {
  return access(pathOf(key, index).c_str(), F_OK) == 0;
}

bool DiskBlockCache::replaceFile(const std::string& path, const std::string& header, const uint8_t* data, size_t n) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // In the target's own folder, because rename replaces a file in one step just within a file
  // system. Readers thus see the old file or the whole new one. The leading ".tmp-" is what the
  // eviction scan knows such files by.
  std::string temp = dir + "/.tmp-XXXXXX";
  const int fd = mkstemp(temp.data());  // 0600
  if (fd < 0) return false;
  const bool ok = writeAll(fd, header.data(), header.size()) && writeAll(fd, data, n);
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Reports no failure: a block that was not kept is simply fetched again. The header is counted
// too, to agree with the file sizes the scan adds up.
void DiskBlockCache::store(const std::string& key, uint64_t index, const uint8_t* data, size_t n) {
  if (replaceFile(pathOf(key, index), std::string(kMagic, sizeof kMagic) + littleEndian(n), data, n)) add(n + kHeader);
}

// Made from the URL alone, so a record with a new ETag replaces the old one in place.
std::string DiskBlockCache::recordPath(const std::string& url) const {
  const std::string key = Crypto::hex(Crypto::sha256("object\n" + url));
  return root + "/" + key.substr(0, 2) + "/" + key + ".object";
}

bool DiskBlockCache::parseRecord(const std::string& bytes, Record& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Between 25 and 1048 bytes are accepted; a header without an ETag is refused, to match
  // storeRecord, which writes none.
  if (bytes.size() <= kRecordHeader || bytes.size() > kRecordHeader + kMaxEtag ||
      std::memcmp(p, kRecordMagic, sizeof kRecordMagic) != 0)
    return false;
  out.size = fromLittleEndian(p + 8);
  out.checked = static_cast<int64_t>(fromLittleEndian(p + 16));
  out.etag = bytes.substr(kRecordHeader);
  return true;
}

bool DiskBlockCache::loadRecord(const std::string& url, Record& out) {
  const int fd = open(recordPath(url).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // One byte more than a record can hold, so that a longer file is refused.
  std::string bytes(kRecordHeader + kMaxEtag + 1, '\0');
  size_t got = 0;
  for (;;) {
    // A read may bring just a part, so it is repeated until the end of the file or a full buffer.
    // A read error ends the loop too, and parseRecord judges what has arrived.
    const ssize_t r = ::read(fd, &bytes[got], bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    if (got == bytes.size()) break;
  }
  close(fd);
  bytes.resize(got);
  return parseRecord(bytes, out);
}

void DiskBlockCache::storeRecord(const std::string& url, const Record& record) {
  if (record.etag.empty() || record.etag.size() > kMaxEtag) return;
  // Counted each time it is rewritten: the count only runs ahead, and the next eviction's scan
  // corrects it.
  if (replaceFile(recordPath(url),
                  std::string(kRecordMagic, sizeof kRecordMagic) + littleEndian(record.size) +
                      littleEndian(static_cast<uint64_t>(record.checked)),
                  reinterpret_cast<const uint8_t*>(record.etag.data()), record.etag.size()))
    add(kRecordHeader + record.etag.size());
}

// The count is not lowered here; it stays too high until the next scan.
void DiskBlockCache::dropRecord(const std::string& url) { unlink(recordPath(url).c_str()); }

uint64_t DiskBlockCache::readCount() const {
  unsigned char b[8] = {};
  uint64_t counted = 0;
  // A new state file is empty, gives fewer than 8 bytes and so counts as 0.
  if (pread(stateFd, b, 8, 0) == 8)
    for (int i = 7; i >= 0; --i) counted = counted << 8 | b[i];
  return counted;
}

void DiskBlockCache::writeCount(uint64_t counted) const {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(counted >> (8 * i));
  if (pwrite(stateFd, b, 8, 0) != 8) {
    // A count that cannot be kept only delays the next eviction.
  }
}

// Reading, adding and writing back happen under one lock, or the additions of two processes could
// overwrite each other.
void DiskBlockCache::add(uint64_t bytes) {
  FileLock hold(stateFd);
  // With maxBytes 800 and 790 counted, 20 more make 810, so eviction goes down to 800 / 8 * 7 =
  // 700.
  const uint64_t counted = readCount() + bytes;
  // Down to seven eighths, so that evictions stay rare; the scan also corrects the count.
  if (counted > maxBytes)
    evictLocked(maxBytes / 8 * 7);
  else
    writeCount(counted);
}

uint64_t DiskBlockCache::countedBytes() {
  FileLock hold(stateFd);
  return readCount();
}

void DiskBlockCache::evict(uint64_t target) {
  FileLock hold(stateFd);
  evictLocked(target);
}

// The caller must hold the lock. Taking it again here would let the inner FileLock release it
// while the outer one still counts on it.
void DiskBlockCache::evictLocked(uint64_t target) {
  struct Entry {
    struct timespec used;
    uint64_t bytes;
    std::string path;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const time_t now = time(nullptr);
  if (DIR* top = opendir(root.c_str())) {
    while (dirent* d = readdir(top)) {
      if (d->d_name[0] == '.' || std::strcmp(d->d_name, "state") == 0) continue;
      const std::string sub = root + "/" + d->d_name;
      DIR* inner = opendir(sub.c_str());
      if (!inner) continue;
      while (dirent* f = readdir(inner)) {
        const std::string name = f->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = sub + "/" + name;
        struct stat st;
        // A file that another process has removed since readdir is passed over.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name.compare(0, 5, ".tmp-") == 0) {
          // Left by a process that died while writing.
          if (now - st.st_mtime > 3600) unlink(path.c_str());
          // A younger temporary file may still be in the middle of a write, so it is left alone
          // and not counted.
          continue;
        }
        // The modification time stands for the last use of a block, as load renews it. A record's
        // time is that of its last writing.
        entries.push_back({st.st_mtim, static_cast<uint64_t>(st.st_size), path});
        total += static_cast<uint64_t>(st.st_size);
      }
      closedir(inner);
    }
    closedir(top);
  }
  // Longest unused first, with nanoseconds deciding within the same second.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Entry& e : entries) {
    if (total <= target) break;
    // Just files that were really removed lower the total.
    if (unlink(e.path.c_str()) == 0) total -= std::min(total, e.bytes);
  }
  // Replaces the running count, which can drift, with the sum found on disk.
  writeCount(total);
}

}  // namespace Support
}  // namespace Vandrel
