#include "TileIndex.h"

#include <algorithm>

namespace Vandrel {
namespace Jpeg2000 {

namespace {

constexpr uint16_t kSoc = 0xFF4F, kSot = 0xFF90, kEoc = 0xFFD9;
// Bounds on what a header walk reads: markers of the main header and tile-parts in all.
constexpr int kMaxMainMarkers = 65536;
constexpr uint64_t kMaxTileParts = uint64_t(1) << 22;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

bool readImageSize(Support::ByteSource& bytes, uint64_t start, ImageSize& out) {
  uint8_t b[42];
  if (bytes.readAt(start, b, sizeof b) < sizeof b || be16(b) != kSoc || be16(b + 2) != 0xFF51) return false;
  out.x1 = be32(b + 8);
  out.y1 = be32(b + 12);
  out.x0 = be32(b + 16);
  out.y0 = be32(b + 20);
  out.tileWidth = be32(b + 24);
  out.tileHeight = be32(b + 28);
  out.tileX0 = be32(b + 32);
  out.tileY0 = be32(b + 36);
  out.components = be16(b + 40);
  if (out.tileWidth == 0 || out.tileHeight == 0 || out.x1 <= out.tileX0 || out.y1 <= out.tileY0) return false;
  out.tiles = ((uint64_t(out.x1) - out.tileX0 + out.tileWidth - 1) / out.tileWidth) *
              ((uint64_t(out.y1) - out.tileY0 + out.tileHeight - 1) / out.tileHeight);
  return true;
}

uint64_t codingStateBytes(const ImageSize& size) {
  // About what OpenJPEG 2.5 holds per tile (its tile parameters, progression changes, layer
  // rates) and per tile component (step sizes of every band, precinct sizes).
  constexpr uint64_t kPerTile = 6144, kPerComponent = 1088;
  return size.tiles * (kPerTile + uint64_t(size.components) * kPerComponent);
}

bool indexTiles(Support::ByteSource& bytes, uint64_t start, uint64_t length, uint32_t numTiles, TileIndex& out) {
  const uint64_t end = start + length;
  uint8_t b[12];
  if (numTiles == 0 || length < 14 || bytes.readAt(start, b, 2) < 2 || be16(b) != kSoc) return false;
  uint64_t at = start + 2;
  for (int n = 0;; ++n) {
    if (n >= kMaxMainMarkers || at + 4 > end || bytes.readAt(at, b, 4) < 4 || b[0] != 0xFF) return false;
    if (be16(b) == kSot) break;
    const uint16_t size = be16(b + 2);
    if (size < 2) return false;
    at += 2 + uint64_t(size);
  }
  out.mainHeaderEnd = at;
  out.parts.assign(numTiles, {});
  for (uint64_t count = 0;; ++count) {
    if (at + 2 > end) break;  // a codestream cut before its EOC: what is there is indexed
    if (bytes.readAt(at, b, 2) < 2) return false;
    if (be16(b) == kEoc) break;
    if (be16(b) != kSot || count >= kMaxTileParts || at + 12 > end || bytes.readAt(at, b, 12) < 12) return false;
    const uint32_t tile = be16(b + 4);
    uint64_t size = be32(b + 6);
    if (be16(b + 2) != 10 || tile >= numTiles) return false;
    if (size == 0) {
      // The last tile-part may run to the codestream's end.
      uint8_t tail[2] = {};
      size = end - at - (bytes.readAt(end - 2, tail, 2) == 2 && be16(tail) == kEoc ? 2 : 0);
    }
    if (size < 14 || size > end - at) return false;
    out.parts[tile].emplace_back(at, size);
    at += size;
  }
  return true;
}

}  // namespace Jpeg2000
}  // namespace Vandrel
