#pragma once
// The remote sources' blocks kept on disk between processes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Blocks of remote objects in files under one folder, shared by every process of the user that
/// points at it. An object's blocks are found by a key made of its URL and the validator the
/// server gave (the ETag), so a changed object never meets its old blocks. Each block is written
/// to a temporary file and renamed into place, so readers see whole blocks or none, whichever
/// process writes. The bytes of all processes stay under a bound: a counter in the folder's state
/// file, updated under a file lock, says when the least recently used blocks (by modification
/// time, touched on every hit) go. The folder is 0700 and the files 0600. Beside the blocks, an
/// object's record says which ETag and size its server gave last and when, so that a process may
/// open an object checked recently without asking the server again.
class VD_SUPPORT_API DiskBlockCache {
 public:
  /// What an object's server said when it was last asked.
  struct Record {
    std::string etag;
    uint64_t size = 0;
    int64_t checked = 0;  ///< seconds since 1970
  };

  /// Uses (and creates) folder/vd-blocks. IOException naming the folder when it cannot be made, or
  /// when it belongs to another user or is open to others.
  DiskBlockCache(const std::string& folder, uint64_t maxBytes);
  ~DiskBlockCache();
  DiskBlockCache(const DiskBlockCache&) = delete;
  DiskBlockCache& operator=(const DiskBlockCache&) = delete;

  /// The key of an object's blocks (a hex digest).
  static std::string objectKey(const std::string& url, const std::string& etag, uint64_t size, uint64_t blockSize);

  /// The block of exactly n bytes, if it is cached; false for a missing or damaged one.
  bool load(const std::string& key, uint64_t index, size_t n, std::vector<uint8_t>& out);
  /// Whether a file of the block is there (it may still be damaged, or go before it is loaded).
  bool has(const std::string& key, uint64_t index) const;
  /// Keeps the block. Failures (a full disk) are dropped: the cache is an aid, never a reason
  /// for a read to fail.
  void store(const std::string& key, uint64_t index, const uint8_t* data, size_t n);

  /// A record file's bytes; false for what is no record.
  static bool parseRecord(const std::string& bytes, Record& out);
  /// The record of the object at url; false when there is none (or it is damaged).
  bool loadRecord(const std::string& url, Record& out);
  void storeRecord(const std::string& url, const Record& record);
  /// Forgets the record, so that the next process asks the server (the object changed).
  void dropRecord(const std::string& url);

  /// Bytes the state file counts (as far as the last eviction corrected it).
  uint64_t countedBytes();
  /// Drops least recently used blocks until the folder holds at most target bytes.
  void evict(uint64_t target);

 private:
  std::string pathOf(const std::string& key, uint64_t index) const;
  std::string recordPath(const std::string& url) const;
  // Writes a file whole under a temporary name and renames it into place.
  bool replaceFile(const std::string& path, const std::string& header, const uint8_t* data, size_t n);
  void add(uint64_t bytes);
  // With the state file locked:
  uint64_t readCount() const;
  void writeCount(uint64_t counted) const;
  void evictLocked(uint64_t target);

  std::string root;  // folder/vd-blocks
  uint64_t maxBytes;
  int stateFd = -1;
};

}  // namespace Support
}  // namespace Vandrel
