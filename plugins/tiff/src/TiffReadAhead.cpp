/*
 * Decodes chunks on a thread pool while the calling thread consumes earlier ones. start stores the
 * plan and launches a first group; take looks a batch up in the started groups, drops the groups
 * before it, launches the following one and returns once the batch's chunks are done. Pool tasks
 * write tiles, errors and done flags under lock and signal ready, whereas groups, upcoming and
 * nextToStart belong to the calling thread alone.
 */
#include "TiffReadAhead.h"

#include <algorithm>

namespace Vandrel {
namespace Tiff {

namespace {

// Decoded chunks a group holds at most (a group takes at least one batch).
constexpr uint64_t kAheadBytes = uint64_t(16) << 20;

}  // namespace

/// Batches given to the pool at once, each chunk marked when it is decoded.
struct ReadAhead::Group {
  std::vector<Batch> batches;
  std::vector<size_t> firstChunk;  // where each batch starts in chunks
  Batch chunks;
  std::vector<int> missing;  // chunks the pool decodes (the others came from the cache)
  std::vector<Support::TileCache::Tile> tiles;
  std::vector<std::exception_ptr> errors;
  std::vector<char> done;
  // Declared last so that it is destroyed first: its tasks write into the vectors above through a
  // raw pointer.
  std::unique_ptr<Support::ThreadPool::Batch> job;
};

ReadAhead::ReadAhead() = default;

// Without this call, lock and ready, declared after groups, would be destroyed while tasks could
// still use them.
ReadAhead::~ReadAhead() { drop(); }

void ReadAhead::drop() {
  for (auto& g : groups) g->job.reset();
  groups.clear();
  upcoming.clear();
  nextToStart = 0;
  directory = nullptr;
  keep = true;
  lastDirectory = nullptr;
  lastBatch.clear();
  lastTiles.clear();
}

void ReadAhead::start(const Directory& d, std::vector<Batch> batches, bool keepChunks, Work w) {
  // Comes first because running tasks read work and keep, which change below, and because drop
  // sets keep back to true.
  drop();
  keep = keepChunks;
  if (batches.empty()) return;
  directory = &d;
  work = std::move(w);
  upcoming = std::move(batches);
  startGroup();
}

void ReadAhead::startGroup() {
  auto group = std::make_unique<Group>();
  uint64_t bytes = 0;
  while (nextToStart < upcoming.size()) {
    const Batch& b = upcoming[nextToStart];
    const uint64_t cost = b.size() * work.chunkBytes;
    // The first batch goes in whatever its size, so the plan moves on. With 196608-byte chunks and
    // batches of 40, each batch costs 7864320 bytes: two make 15728640 and fit in 16777216, a
    // third would not and is left for the next group.
    if (!group->batches.empty() && bytes + cost > kAheadBytes) break;
    group->firstChunk.push_back(group->chunks.size());
    group->chunks.insert(group->chunks.end(), b.begin(), b.end());
    group->batches.push_back(b);
    bytes += cost;
    ++nextToStart;
  }
  const size_t n = group->chunks.size();
  group->tiles.assign(n, nullptr);
  group->errors.assign(n, nullptr);
  group->done.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    group->tiles[i] = work.cached(group->chunks[i]);
    if (group->tiles[i]) {
      group->done[i] = 1;
    } else {
      group->missing.push_back(static_cast<int>(i));
    }
  }
  Group* g = group.get();
  groups.push_back(std::move(group));
  // A group found wholly in the cache gets no job; take then finds its done flags already set.
  if (g->missing.empty()) return;
  work.hint(g->chunks, g->missing);
  g->job = Support::ThreadPool::shared().start(
      static_cast<int>(g->missing.size()),
      [this, g](int m) {
        const size_t i = static_cast<size_t>(g->missing[static_cast<size_t>(m)]);
        Support::TileCache::Tile tile;
        std::exception_ptr error;
        try {
          tile = work.decode(g->chunks[i], keep);
        } catch (...) {
          error = std::current_exception();
        }
        {
          // Setting done under the lock keeps a waiter from missing the signal between testing the
          // flag and going to sleep.
          std::lock_guard<std::mutex> hold(lock);
          g->tiles[i] = std::move(tile);
          g->errors[i] = error;
          g->done[i] = 1;
        }
        ready.notify_all();
      },
      work.threads);
}

bool ReadAhead::take(const Directory& d, const Batch& batch, std::vector<Support::TileCache::Tile>& tiles) {
  if (directory != &d) return false;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const auto& batches = groups[gi]->batches;
    const auto found = std::find(batches.begin(), batches.end(), batch);
    if (found == batches.end()) continue;
    // Groups behind this one are done with; the group after it starts now.
    for (; gi > 0; --gi) {
      groups.front()->job.reset();
      groups.pop_front();
    }
    if (groups.size() == 1 && nextToStart < upcoming.size()) startGroup();
    // found is still valid here: popping the deque frees only other groups, and this one stays
    // where it is on the heap.
    Group& g = *groups.front();
    const size_t first = g.firstChunk[static_cast<size_t>(found - batches.begin())];
    tiles.assign(batch.size(), nullptr);
    for (size_t k = 0; k < batch.size(); ++k) {
      const size_t i = first + k;
      for (;;) {
        {
          // Released before help is called, since a chunk run on this thread takes the same mutex.
          std::unique_lock<std::mutex> hold(lock);
          if (g.done[i]) break;
        }
        // Run a chunk not yet taken; when every one is taken, wait for this one.
        if (g.job && g.job->help()) continue;
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return g.done[i] != 0; });
        break;
      }
      std::lock_guard<std::mutex> hold(lock);
      if (g.errors[i]) std::rethrow_exception(g.errors[i]);
      tiles[k] = g.tiles[i];
    }
    return true;
  }
  return false;
}

bool ReadAhead::last(const Directory& d, const Batch& batch, std::vector<Support::TileCache::Tile>& tiles) const {
  if (lastDirectory != &d || lastBatch != batch) return false;
  tiles = lastTiles;
  return true;
}

void ReadAhead::remember(const Directory& d, const Batch& batch, const std::vector<Support::TileCache::Tile>& tiles) {
  lastDirectory = &d;
  lastBatch = batch;
  lastTiles = tiles;
}

}  // namespace Tiff
}  // namespace Vandrel
