// A least-recently-used list of tiles with a map into it.

#include <vandrel/support/TileCache.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace Vandrel {
namespace Support {

namespace {

using Key = std::tuple<uint64_t, int, uint64_t>;

// VD_TILE_CACHE_MB counts in MiB, so "64" gives 64 << 20 = 67108864. Unset, empty or malformed
// text falls back to 32 MiB, while "0" is accepted as a limit of 0.
uint64_t defaultCapacity() {
  if (const char* env = std::getenv("VD_TILE_CACHE_MB")) {
    char* end = nullptr;
    unsigned long long mb = std::strtoull(env, &end, 10);
    // The bound keeps the shifted result below 2^60; it also rejects "-1", which strtoull wraps to
    // a huge value.
    if (end != env && *end == '\0' && mb < (uint64_t(1) << 40)) return mb << 20;
  }
  return uint64_t(32) << 20;
}

}  // namespace

// Each index entry points at the list node with the same key, and bytes is the sum of the listed
// tiles' sizes. Change all three together, under lock.
struct TileCache::State {
  mutable std::mutex lock;
  std::list<std::pair<Key, Tile>> order;  // most recent first
  std::map<Key, std::list<std::pair<Key, Tile>>::iterator> index;
  uint64_t bytes = 0;
  uint64_t limit = defaultCapacity();

  // The caller must hold lock, which is not recursive.
  void trim() {
    while (bytes > limit && !order.empty()) {
      bytes -= order.back().second->size();
      // The key lives in the node, so the index entry goes before the node does.
      index.erase(order.back().first);
      order.pop_back();
    }
  }
};

TileCache::TileCache() : state(new State) {}
TileCache::~TileCache() = default;

TileCache& TileCache::shared() {
  static TileCache cache;
  return cache;
}

uint64_t TileCache::newOwner() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

TileCache::Tile TileCache::find(uint64_t owner, int level, uint64_t i) {
  std::lock_guard<std::mutex> g(state->lock);
  auto it = state->index.find(Key(owner, level, i));
  if (it == state->index.end()) return nullptr;
  // Splicing relinks the node without invalidating its iterator, so the index needs no update.
  state->order.splice(state->order.begin(), state->order, it->second);
  return it->second->second;
}

void TileCache::insert(uint64_t owner, int level, uint64_t i, Tile tile) {
  if (!tile) return;
  std::lock_guard<std::mutex> g(state->lock);
  // A tile above the limit would push out all the others and then itself.
  if (tile->size() > state->limit) return;
  Key key(owner, level, i);
  auto it = state->index.find(key);
  if (it != state->index.end()) {
    state->bytes -= it->second->second->size();
    state->order.erase(it->second);
    state->index.erase(it);
  }
  state->order.emplace_front(key, tile);
  state->index[key] = state->order.begin();
  state->bytes += tile->size();
  state->trim();
}

void TileCache::forget(uint64_t owner) {
  std::lock_guard<std::mutex> g(state->lock);
  // Keys sort by owner first, so this lower bound starts the owner's contiguous run.
  auto it = state->index.lower_bound(Key(owner, INT32_MIN, 0));
  while (it != state->index.end() && std::get<0>(it->first) == owner) {
    state->bytes -= it->second->second->size();
    state->order.erase(it->second);
    it = state->index.erase(it);
  }
}

void TileCache::setCapacity(uint64_t bytes) {
  std::lock_guard<std::mutex> g(state->lock);
  state->limit = bytes;
  // Lowering the limit evicts at once.
  state->trim();
}

uint64_t TileCache::capacity() const {
  std::lock_guard<std::mutex> g(state->lock);
  return state->limit;
}

uint64_t TileCache::size() const {
  std::lock_guard<std::mutex> g(state->lock);
  return state->bytes;
}

void TileCache::clear() {
  std::lock_guard<std::mutex> g(state->lock);
  state->order.clear();
  state->index.clear();
  state->bytes = 0;
}

}  // namespace Support
}  // namespace Vandrel
