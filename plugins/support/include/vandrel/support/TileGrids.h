#pragma once
// The two tile pyramids viewers ask for: Web Mercator map tiles in the XYZ scheme of web maps
// (EPSG:3857, 256-pixel tiles, row 0 at the north), and an image's own pixel pyramid as DeepZoom
// lays it out (each level half the next, down to one pixel; square tiles with an overlap).

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// A rectangle in map units or pixels.
struct Box {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  double width() const { return maxX - minX; }
  double height() const { return maxY - minY; }
};

namespace WebMercator {
/// Half the extent of the square world, in metres: pi times the sphere's radius 6378137 m.
constexpr double kHalfWorld = 20037508.342789244;
constexpr int kTileSize = 256;
/// The largest zoom level taken (tile x and y fit in 32 bits).
constexpr int kMaxZoom = 30;

/// True when z, x and y name a tile: 0 <= z <= kMaxZoom, 0 <= x, y < 2^z.
VD_SUPPORT_API bool isTile(long long z, long long x, long long y);
/// The tile's extent in EPSG:3857 metres; x grows east, y south from the north edge.
VD_SUPPORT_API Box tileBounds(int z, int x, int y);
/// Metres per pixel of zoom level z at the equator: 2 kHalfWorld / (256 2^z).
VD_SUPPORT_API double resolution(int z);
/// The coarsest zoom whose pixels are at least as fine as metres (clamped to 0..kMaxZoom).
VD_SUPPORT_API int zoomForResolution(double metres);
/// Degrees of longitude and latitude to EPSG:3857 metres and back (latitude clamped to the
/// square world, about 85.0511 degrees).
VD_SUPPORT_API void fromLonLat(double lon, double lat, double& x, double& y);
VD_SUPPORT_API void toLonLat(double x, double y, double& lon, double& lat);
}  // namespace WebMercator

/// An image's DeepZoom pyramid: level maxLevel() is the image, level L has the size of the image
/// divided by 2^(maxLevel - L), rounded up, down to 1 x 1 at level 0; tiles of tileSize pixels
/// plus overlap pixels on each side that has a neighbour.
struct VD_SUPPORT_API DeepZoom {
  int width = 0, height = 0;
  int tileSize = 254, overlap = 1;

  DeepZoom(int w, int h, int tile = 254, int lap = 1) : width(w), height(h), tileSize(tile), overlap(lap) {}
  int maxLevel() const;
  /// How many times the image is halved for level L: maxLevel() - L.
  int reduction(int level) const { return maxLevel() - level; }
  int levelWidth(int level) const;
  int levelHeight(int level) const;
  int columns(int level) const;
  int rows(int level) const;
  /// True when the level, column and row name a tile.
  bool isTile(long long level, long long column, long long row) const;
  /// The tile's pixels in its level: x, y, width, height.
  void tileRect(int level, int column, int row, int& x, int& y, int& w, int& h) const;
};

}  // namespace Support
}  // namespace Vandrel
