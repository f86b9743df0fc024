/*
 * Tile arithmetic for two pyramids. WebMercator cuts a square world into 2^z by 2^z tiles with row
 * 0 at the top, while DeepZoom numbers levels upward from a single pixel to full size. Its tile
 * counts and rectangles all build on the level sizes, so those must be right first.
 */
#include <vandrel/support/TileGrids.h>

#include <algorithm>
#include <cmath>

#include <vandrel/support/AffineTransform.h>

namespace Vandrel {
namespace Support {

namespace WebMercator {

bool isTile(long long z, long long x, long long y) {
  if (z < 0 || z > kMaxZoom) return false;
  const long long n = 1LL << z;
  // The shift is done only after z is checked, as a negative or huge shift is undefined.
  return x >= 0 && y >= 0 && x < n && y < n;
}

double resolution(int z) { return 2 * kHalfWorld / (kTileSize * std::ldexp(1.0, z)); }

Box tileBounds(int z, int x, int y) {
  const double side = 2 * kHalfWorld / std::ldexp(1.0, z);
  Box b;
  b.minX = -kHalfWorld + x * side;
  b.maxX = b.minX + side;
  b.maxY = kHalfWorld - y * side;
  b.minY = b.maxY - side;
  return b;
}

int zoomForResolution(double metres) {
  // Written as a negation so that NaN also ends here, along with zero and negative values.
  if (!(metres > 0)) return kMaxZoom;
  // A thousandth of a pixel of slack, so a resolution that is exactly a zoom's picks that zoom.
  const double z = std::ceil(std::log2(2 * kHalfWorld / (kTileSize * metres)) - 1e-3);
  return static_cast<int>(std::clamp(z, 0.0, double(kMaxZoom)));
}

void fromLonLat(double lon, double lat, double& x, double& y) {
  const double maxLat = 85.05112877980659;
  // Without the limit the tangent below would run to zero or infinity at the poles.
  lat = std::clamp(lat, -maxLat, maxLat);
  x = lon * kHalfWorld / 180.0;
  y = std::log(std::tan((90.0 + lat) * M_PI / 360.0)) * kHalfWorld / M_PI;
}

void toLonLat(double x, double y, double& lon, double& lat) {
  lon = x / kHalfWorld * 180.0;
  lat = 360.0 / M_PI * std::atan(std::exp(y / kHalfWorld * M_PI)) - 90.0;
}

}  // namespace WebMercator

int DeepZoom::maxLevel() const {
  int level = 0;
  // Halves rounding up until one pixel is left: a side of 5 goes 3, 2, 1 and gives level 3.
  for (long long side = std::max(width, height); side > 1; side = (side + 1) / 2) ++level;
  return level;
}

static int reduced(int side, int times) { return std::max(levelSize(side, times), 1); }

int DeepZoom::levelWidth(int level) const { return reduced(width, reduction(level)); }
int DeepZoom::levelHeight(int level) const { return reduced(height, reduction(level)); }
int DeepZoom::columns(int level) const { return (levelWidth(level) + tileSize - 1) / tileSize; }
int DeepZoom::rows(int level) const { return (levelHeight(level) + tileSize - 1) / tileSize; }

bool DeepZoom::isTile(long long level, long long column, long long row) const {
  if (level < 0 || level > maxLevel()) return false;
  const int l = static_cast<int>(level);
  return column >= 0 && row >= 0 && column < columns(l) && row < rows(l);
}

void DeepZoom::tileRect(int level, int column, int row, int& x, int& y, int& w, int& h) const {
  const int lw = levelWidth(level), lh = levelHeight(level);
  // Only inner edges get the overlap. With tiles of 254 and an overlap of 1, column 1 starts at
  // 253 and is at most 256 wide.
  x = column * tileSize - (column > 0 ? overlap : 0);
  y = row * tileSize - (row > 0 ? overlap : 0);
  w = std::min(lw, (column + 1) * tileSize + overlap) - x;
  h = std::min(lh, (row + 1) * tileSize + overlap) - y;
}

}  // namespace Support
}  // namespace Vandrel
