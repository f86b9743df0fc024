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

/// What the SIZ marker segment, the first of the main header, says.
struct ImageSize {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< the image area on the reference grid
  uint32_t tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
  uint32_t components = 0;
  uint64_t tiles = 0;
};

/// Reads the SIZ segment of the codestream at start; false when there is none.
bool readImageSize(Support::ByteSource& bytes, uint64_t start, ImageSize& out);

/// The bytes OpenJPEG keeps for the coding parameters of every tile while it decodes any part of
/// the image (it sets them up for all tiles as it reads the main header).
uint64_t codingStateBytes(const ImageSize& size);

/// Walks the main header and the tile-part headers of the codestream at [start, start + length)
/// (numTiles tiles). False when they are damaged or out of order; the caller then leaves the
/// walking to OpenJPEG.
bool indexTiles(Support::ByteSource& bytes, uint64_t start, uint64_t length, uint32_t numTiles, TileIndex& out);

}  // namespace Jpeg2000
}  // namespace Vandrel
