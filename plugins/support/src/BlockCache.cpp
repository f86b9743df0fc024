/*
 * Keeps fetched blocks of a file in memory and makes sure that threads wanting the same block
 * fetch it once. A thread claims missing blocks through lookup() or claimMissing(), fetches them
 * without the lock, then ends each claim with insert() or release(); others sleep in wait() until
 * then. One mutex guards the entries, the age list, the claims and the byte count. A claim that is
 * never ended blocks its waiters for good.
 */
#include "BlockCache.h"

namespace Vandrel {
namespace Support {

BlockCache::BlockCache(size_t capacityBytes) : capacity(capacityBytes) {}

// The caller holds the lock. Pinned blocks have no place in the age list, so their iterator must
// not be used.
BlockCache::Block BlockCache::findLocked(uint64_t index) {
  const auto it = entries.find(index);
  if (it == entries.end()) return nullptr;
  if (!it->second.pinned) lru.splice(lru.begin(), lru, it->second.age);
  return it->second.data;
}

BlockCache::Block BlockCache::find(uint64_t index) {
  std::lock_guard<std::mutex> hold(lock);
  return findLocked(index);
}

void BlockCache::lookup(const std::vector<uint64_t>& indexes, std::vector<Block>& found, std::vector<uint64_t>& claimed,
                        std::vector<uint64_t>& pending) {
  std::lock_guard<std::mutex> hold(lock);
  found.assign(indexes.size(), nullptr);
  for (size_t k = 0; k < indexes.size(); ++k) {
    const uint64_t i = indexes[k];
    Block b = findLocked(i);
    if (b) {
      found[k] = std::move(b);
    } else if (inFlight.count(i)) {
      // An index listed twice is claimed first and pending the second time, so a caller must end
      // its own claims before waiting on pending.
      pending.push_back(i);
    } else {
      inFlight.insert(i);
      claimed.push_back(i);
    }
  }
}

std::vector<uint64_t> BlockCache::claimMissing(const std::vector<uint64_t>& indexes, size_t maxBlocks) {
  std::lock_guard<std::mutex> hold(lock);
  std::vector<uint64_t> claimed;
  for (uint64_t i : indexes) {
    if (claimed.size() >= maxBlocks) break;
    // Looks without refreshing the block's age, unlike lookup().
    if (entries.count(i) || inFlight.count(i)) continue;
    inFlight.insert(i);
    claimed.push_back(i);
  }
  return claimed;
}

void BlockCache::insert(uint64_t index, Block data, bool pinned) {
  {
    std::lock_guard<std::mutex> hold(lock);
    insertLocked(index, std::move(data), pinned);
  }
  fetched.notify_all();
}

void BlockCache::insert(std::vector<std::pair<uint64_t, Block>> blocks, uint64_t pinnedBelow) {
  {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& b : blocks) insertLocked(b.first, std::move(b.second), b.first < pinnedBelow);
  }
  fetched.notify_all();
}

// The caller holds the lock. For a block already cached, the new data is dropped and at most the
// pinning changes.
void BlockCache::insertLocked(uint64_t index, Block data, bool pinned) {
  inFlight.erase(index);
  auto it = entries.find(index);
  if (it == entries.end()) {
    Entry e;
    e.pinned = pinned;
    if (!pinned) {
      lru.push_front(index);
      e.age = lru.begin();
      bytes += data->size();
    }
    e.data = std::move(data);
    entries.emplace(index, std::move(e));
  } else if (pinned && !it->second.pinned) {
    // A header block read before as an ordinary one: keep it for good from now on.
    lru.erase(it->second.age);
    bytes -= it->second.data->size();
    it->second.pinned = true;
  }
  // With a capacity of 100, a third block of 40 bytes makes 120 and drops the oldest. A block
  // larger than the capacity evicts itself too. Threads holding an evicted block keep it alive.
  while (bytes > capacity && !lru.empty()) {
    const uint64_t victim = lru.back();
    lru.pop_back();
    auto v = entries.find(victim);
    bytes -= v->second.data->size();
    entries.erase(v);
  }
}

void BlockCache::release(const std::vector<uint64_t>& claimed) {
  {
    std::lock_guard<std::mutex> hold(lock);
    for (uint64_t i : claimed) inFlight.erase(i);
  }
  fetched.notify_all();
}

std::vector<BlockCache::Block> BlockCache::wait(const std::vector<uint64_t>& indexes) {
  std::unique_lock<std::mutex> hold(lock);
  std::vector<Block> out(indexes.size());
  for (size_t k = 0; k < indexes.size(); ++k) {
    // Whoever claimed the block is bound by its own timeouts and retries, so this ends.
    fetched.wait(hold, [&] { return inFlight.count(indexes[k]) == 0; });
    // Can also be null after a successful fetch, if the block was evicted before this thread woke.
    out[k] = findLocked(indexes[k]);
  }
  return out;
}

size_t BlockCache::cachedBytes() const {
  std::lock_guard<std::mutex> hold(lock);
  return bytes;
}

}  // namespace Support
}  // namespace Vandrel
