#pragma once
// A process-wide, size-bounded cache of decoded tiles, so that panning and zooming re-read little.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// An allocator whose value-initialisation leaves the bytes as they come.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

/// Tiles are keyed by an owner (one per opened image, from newOwner()), a level and an index.
/// The least recently used tiles are dropped once the bytes held pass the capacity (default
/// 32 MiB, or VD_TILE_CACHE_MB megabytes). A tile handed out stays valid while held, even after it
/// leaves the cache. Safe from several threads.
class VD_SUPPORT_API TileCache {
 public:
  /// Bytes that are not zeroed when sized, since a decoder overwrites them at once.
  using Bytes = std::vector<uint8_t, Uninitialized<uint8_t>>;
  using Tile = std::shared_ptr<const Bytes>;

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
