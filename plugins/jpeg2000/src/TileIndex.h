#pragma once
// Where each tile's data lies in a codestream, so that one tile is decoded from its own bytes
// without OpenJPEG reading past every tile before it.

#include <cstdint>
#include <vector>

#include <vandrel/support/ByteSource.h>

namespace Vandrel {
namespace Jpeg2000 {

struct TileIndex {
  uint64_t mainHeaderEnd = 0;  ///< the first tile-part's SOT marker, from the source's start
  /// Per tile, its tile-parts (offset from the source's start, bytes), in codestream order.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> parts;
};

/// Walks the main header and the tile-part headers of the codestream at [start, start + length)
/// (numTiles tiles). False when they are damaged or out of order; the caller then leaves the
/// walking to OpenJPEG.
bool indexTiles(Support::ByteSource& bytes, uint64_t start, uint64_t length, uint32_t numTiles, TileIndex& out);

}  // namespace Jpeg2000
}  // namespace Vandrel
