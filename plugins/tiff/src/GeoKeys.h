#pragma once
// GeoTIFF keys and the CRS they describe, both ways.

#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/support/Crs.h>

typedef struct gtiff GTIF;

namespace Vandrel {

class MetadataReader;

namespace Tiff {

/// The three GeoTIFF tags as stored: the key directory (34735), its double (34736) and ASCII
/// (34737) parameters.
struct GeoKeyTags {
  std::vector<uint16_t> directory;
  std::vector<double> doubles;
  std::string ascii;
  bool empty() const { return directory.empty(); }
};

/// The CRS of the keys an open GTIF holds: the EPSG system its codes name (a linear unit that
/// overrides the code's own kept), else the user-defined description through libgeotiff's
/// normalization, named by its citation; with a vertical system as a compound CRS. Empty when
/// the keys describe none; what goes wrong is told to log.
Support::Crs crsFromGeoKeys(GTIF* gt, std::string& log);
/// The same from stored tags.
Support::Crs crsFromGeoKeys(const GeoKeyTags& tags, std::string& log);

/// Keys describing crs (by EPSG code when PROJ identifies it, else in full), with the raster type
/// (pixel-is-area or pixel-is-point). An empty CRS gives the raster type only.
GeoKeyTags geoKeysFor(const Support::Crs& crs, bool pixelIsPoint);

/// The key directory a TIFF source filed in its metadata; empty when there is none.
GeoKeyTags storedGeoKeys(const MetadataReader& metadata);

/// The value of a SHORT key of a stored directory, or -1.
int geoKeyValue(const GeoKeyTags& tags, uint16_t key);

}  // namespace Tiff
}  // namespace Vandrel
