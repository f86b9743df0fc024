#pragma once
// Georeferencing carried inside JP2 files: a degenerate GeoTIFF in a uuid box, or a GML
// rectified grid in an XML box.

#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/source/GeoInfo.h>

namespace Vandrel {
namespace Jpeg2000 {

/// The 16 bytes that mark a uuid box holding a GeoTIFF.
extern const uint8_t kGeoTiffUuid[16];

struct GeoBox {
  bool present = false;
  GeoInfo geo;
  int epsg = 0;        ///< 0 when none is given
  int modelType = 0;   ///< 1 projected, 2 geographic, 0 unknown
  int rasterType = 1;  ///< 1 pixel is area, 2 pixel is point
  std::string citation;
  std::string srsName;  ///< of a GML grid
};

/// Reads the georeferencing of the GeoTIFF in a uuid box (after its 16-byte UUID); false when
/// the bytes are not a TIFF with a transformation, tie point or pixel scale.
bool parseGeoTiff(const uint8_t* data, size_t n, GeoBox& out);

/// A little-endian 1 x 1 GeoTIFF carrying geo and the EPSG code of a geographic or projected
/// system (0: none).
std::vector<uint8_t> makeGeoTiff(const GeoInfo& geo, int epsg, bool geographic);

/// Reads the origin, offset vectors and srsName of the first RectifiedGrid of a GML document;
/// false without one. latitudeFirst: the axes of the srsName's system are latitude, longitude
/// (an EPSG geographic system named by URN or URL), so the grid's coordinates are swapped.
bool parseGml(const std::string& xml, GeoBox& out, bool (*latitudeFirst)(int epsg, const std::string& srsName));

}  // namespace Jpeg2000
}  // namespace Vandrel
