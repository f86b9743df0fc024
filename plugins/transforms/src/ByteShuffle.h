#pragma once
// 8-bit pixels moved between pixel widths of up to four samples in any band order, by byte
// shuffles: the restriding kernel of the 8-bit identity.

#include <cstdint>

namespace Vandrel {
namespace Transforms {

/// Copies the first pixels of a row of w pixels: destination lane j of each pixel (di lanes) takes
/// source lane lanes[j] (si lanes), or keeps its value when lanes[j] is -1 (three-lane pixels keep
/// none). Returns how many pixels it did, a multiple of 8; the caller copies the rest, which holds
/// at least the last pixel and every byte the shuffles wrote past the pixels they did. 0 when the
/// processor or the widths (3 or 4) do not suit it.
int shuffleBytes(const std::uint8_t* s, int si, std::uint8_t* d, int di, const int* lanes, int w);

}  // namespace Transforms
}  // namespace Vandrel
