#pragma once
// A process-wide, size-bounded cache of decoded tiles, so that panning and zooming re-read little.

#include <cstdint>
#include <memory>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Tiles are keyed by an owner (one per opened image, from newOwner()), a level and an index.
/// The least recently used tiles are dropped once the bytes held pass the capacity (default
/// 32 MiB, or VD_TILE_CACHE_MB megabytes). A tile handed out stays valid while held, even after it
/// leaves the cache. Safe from several threads.
class VD_SUPPORT_API TileCache {
 public:
  using Tile = std::shared_ptr<const std::vector<uint8_t>>;

  static TileCache& shared();

  /// A key prefix no other image uses.
  static uint64_t newOwner();

  /// Null when the tile is not held.
  Tile find(uint64_t owner, int level, uint64_t index);
  void insert(uint64_t owner, int level, uint64_t index, Tile tile);
  /// Drops every tile of the owner (an image being closed).
  void forget(uint64_t owner);

  /// 0 disables caching.
  void setCapacity(uint64_t bytes);
  uint64_t capacity() const;
  /// Bytes held now.
  uint64_t size() const;
  void clear();

  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;
  TileCache();
  ~TileCache();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace Support
}  // namespace Vandrel
