#pragma once
// Decoding the chunks a decode will need on the pool, ahead of it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <vandrel/support/ThreadPool.h>
#include <vandrel/support/TileCache.h>

namespace Vandrel {
namespace Tiff {

struct Directory;

/// A chunk of a directory: its column and row.
using Chunk = std::pair<uint32_t, uint32_t>;
/// Chunks decoded and delivered together.
using Batch = std::vector<Chunk>;

/// The batches of one decode, decoded on the pool ahead of it: a group of batches is being
/// delivered while the next group is decoded, within a memory allowance. Also remembers the batch
/// delivered last, for a next strip that starts in the same row of tiles. Owned by one decoder and
/// used from its thread; dropping it waits for the work in flight.
class ReadAhead {
 public:
  /// What the work on a directory's chunks is made of.
  struct Work {
    /// The chunk from the tile cache, or null.
    std::function<Support::TileCache::Tile(const Chunk&)> cached;
    /// Tells the byte source which chunks of the batch (by position) are about to be read.
    std::function<void(const Batch&, const std::vector<int>& missing)> hint;
    /// Decodes the chunk; keep: into the tile cache too.
    std::function<Support::TileCache::Tile(const Chunk&, bool keep)> decode;
    int threads = 1;          ///< pool threads one decode may use
    uint64_t chunkBytes = 0;  ///< bytes of one decoded chunk
  };

  ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  /// Starts decoding the batches of d in order (nothing is started without batches). keep: whether
  /// the decode's chunks go into the tile cache (false when they would only push out what other
  /// views keep there).
  void start(const Directory& d, std::vector<Batch> batches, bool keep, Work work);
  /// Forgets the plan and the batch delivered last, waiting for the work in flight.
  void drop();
  bool keeps() const { return keep; }

  /// The batch's chunks, waiting for them (and helping the pool); false when the plan does not
  /// hold the batch. An error of a chunk's decode is thrown here.
  bool take(const Directory& d, const Batch& batch, std::vector<Support::TileCache::Tile>& tiles);

  /// The tiles of the batch delivered last when it is this one.
  bool last(const Directory& d, const Batch& batch, std::vector<Support::TileCache::Tile>& tiles) const;
  void remember(const Directory& d, const Batch& batch, const std::vector<Support::TileCache::Tile>& tiles);
  /// Lets the tiles of the batch delivered last go, so their buffers serve the next ones.
  void forgetLast() { lastTiles.clear(); }

 private:
  struct Group;
  void startGroup();

  const Directory* directory = nullptr;
  Work work;
  std::vector<Batch> upcoming;  // every batch of the decode, in order
  size_t nextToStart = 0;
  bool keep = true;
  std::deque<std::unique_ptr<Group>> groups;  // at most two
  std::mutex lock;
  std::condition_variable ready;
  const Directory* lastDirectory = nullptr;
  Batch lastBatch;
  std::vector<Support::TileCache::Tile> lastTiles;
};

}  // namespace Tiff
}  // namespace Vandrel
