#pragma once
// The remote sources' cache of fixed-size blocks of a file, shared by every thread that reads it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Blocks by index, least recently used evicted first once the cached bytes pass the capacity;
/// pinned blocks (a file's header) are never evicted and do not count. A block a thread has
/// claimed is being fetched: others wait for it instead of fetching it again.
class VD_SUPPORT_API BlockCache {
 public:
  using Block = std::shared_ptr<const std::vector<uint8_t>>;

  explicit BlockCache(size_t capacityBytes);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  /// For each of the indexes: found[k] is its cached block, or null; a block nobody fetches is
  /// claimed for the caller (into claimed), one being fetched goes to pending.
  void lookup(const std::vector<uint64_t>& indexes, std::vector<Block>& found, std::vector<uint64_t>& claimed,
              std::vector<uint64_t>& pending);
  /// Claims those of the indexes that are neither cached nor being fetched, at most maxBlocks.
  std::vector<uint64_t> claimMissing(const std::vector<uint64_t>& indexes, size_t maxBlocks);
  /// Stores a block (replacing nothing already cached) and ends any claim on it.
  void insert(uint64_t index, Block data, bool pinned);
  /// The same for many blocks at once (those below pinnedBelow pinned), waking waiters once
  /// rather than once a block.
  void insert(std::vector<std::pair<uint64_t, Block>> blocks, uint64_t pinnedBelow);
  /// Ends claims whose fetch failed; their waiters wake and find nothing.
  void release(const std::vector<uint64_t>& claimed);
  /// Waits until none of the indexes is being fetched and returns what is cached for each (null
  /// where the fetch failed).
  std::vector<Block> wait(const std::vector<uint64_t>& indexes);

  Block find(uint64_t index);
  /// Bytes of the unpinned blocks.
  size_t cachedBytes() const;

 private:
  struct Entry {
    Block data;
    bool pinned = false;
    std::list<uint64_t>::iterator age;  // in lru when not pinned
  };

  Block findLocked(uint64_t index);
  void insertLocked(uint64_t index, Block data, bool pinned);

  const size_t capacity;
  mutable std::mutex lock;
  std::condition_variable fetched;
  std::unordered_map<uint64_t, Entry> entries;
  std::list<uint64_t> lru;  // most recent first
  std::unordered_set<uint64_t> inFlight;
  size_t bytes = 0;
};

}  // namespace Support
}  // namespace Vandrel
