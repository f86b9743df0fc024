#pragma once
// How many rows a streaming strip takes when the other side works in blocks of rows.

#include <algorithm>
#include <cstdint>

namespace Vandrel {
namespace Support {

/// Rows per strip for blocks (tiles) of blockRows rows in an image width pixels wide: the block
/// height halved while it stays even, above 16 rows and above about half a million pixels a strip.
/// Such strips divide the block height, so every few strips complete one row of blocks, and the
/// strip buffer stays small beside the row of blocks either side already holds.
inline int stripRowsForBlocks(int blockRows, int width) {
  const uint64_t w = static_cast<uint64_t>(std::max(width, 1));
  int rows = blockRows;
  while (rows > 16 && rows % 2 == 0 && static_cast<uint64_t>(rows) * w > (uint64_t(1) << 19)) rows /= 2;
  return rows;
}

}  // namespace Support
}  // namespace Vandrel
