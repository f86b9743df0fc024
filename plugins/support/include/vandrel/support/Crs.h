#pragma once
// Coordinate reference systems on PROJ: one value type that every reader fills and every writer
// and tool reads, so a CRS survives a round trip whatever form it came in.

#include <string>
#include <utility>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {

class MetadataReader;

namespace Support {

/// The metadata key under which every reader files its image's CRS, as WKT2 text.
inline constexpr const char* kCrsWktKey = "CRS::WKT";
/// The keys under which readers of GeoTIFF keys (TIFF, GeoJP2) file the EPSG code of the CRS, when
/// PROJ identifies one, and its citation text.
inline constexpr const char* kEpsgKey = "GEOTIFF::EPSG";
inline constexpr const char* kCitationKey = "GEOTIFF::CITATION";

/// A coordinate reference system, held as its WKT2 text (a copyable value, safe to share between
/// threads; each query talks to PROJ in a context of the calling thread). Empty when unknown.
class VD_SUPPORT_API Crs {
 public:
  enum class Kind { None, Geographic, Projected, Geocentric, Vertical, Compound, Engineering, Other };

  /// The empty CRS: nothing known.
  Crs() = default;

  /// Any form PROJ accepts from a user: WKT1 (ESRI's dialect included) or WKT2, "EPSG:n",
  /// "ESRI:n", another "AUTH:code", a PROJ string ("+proj=..."; "+type=crs" is implied), PROJJSON
  /// or a name PROJ's database knows. Exception with PROJ's reason when the text is not a CRS.
  static Crs fromUserInput(const std::string& text);
  /// The CRS of an EPSG code; Exception when PROJ's database does not know it.
  static Crs fromEpsg(int code);
  /// The CRS a reader filed in metadata (kCrsWktKey); empty when there is none or it does not parse.
  static Crs fromMetadata(const MetadataReader* metadata);
  /// The geographic CRS PROJ's database gives for an EPSG geodetic datum (its first 2D one);
  /// empty when there is none.
  static Crs geographicOfDatum(int datumEpsg);
  /// As fromUserInput, but an empty CRS instead of an exception.
  static Crs tryFromUserInput(const std::string& text) noexcept;

  bool empty() const { return wkt.empty(); }
  explicit operator bool() const { return !empty(); }

  /// WKT2 (2019) text, multi-line; empty for the empty CRS.
  const std::string& toWkt2() const { return wkt; }
  /// PROJJSON text.
  std::string toProjJson() const;
  /// WKT1 in ESRI's dialect, as GIS tools read it from a ".prj" beside a world file; falls back to
  /// the WKT1 of the geodesy standard where ESRI's dialect cannot say it, and to WKT2 past that.
  std::string toWkt1Esri() const;
  /// WKT1 in the dialect most raster tools and GeoTIFF citations use.
  std::string toWkt1() const;
  /// A PROJ string, or empty where it cannot describe the CRS exactly.
  std::string toProjString() const;

  /// The EPSG code when PROJ identifies the CRS with full confidence, else 0.
  int epsg() const { return epsgCode; }
  /// The CRS's own name ("WGS 84 / UTM zone 33N", "unknown" or empty when unnamed).
  const std::string& name() const { return crsName; }
  Kind kind() const { return crsKind; }
  bool isGeographic() const { return crsKind == Kind::Geographic; }
  bool isProjected() const { return crsKind == Kind::Projected; }
  /// The horizontal part of a compound CRS; the CRS itself otherwise.
  Crs horizontal() const;
  /// The geographic CRS a projected (or geographic) one is based on; empty for other kinds.
  Crs geographicBase() const;
  /// The vertical part of a compound (or vertical) CRS; empty otherwise.
  Crs vertical() const;

  /// The same system for coordinates: PROJ's equivalence, with the axis order of geographic CRSs
  /// ignored (rasters store easting/longitude first whatever the definition says). Names,
  /// identifiers and remarks do not matter. Two empty CRSs are equivalent.
  bool isEquivalentTo(const Crs& other) const;
  /// The linear unit of a projected CRS's axes: its EPSG code (0 when it has none) and its size
  /// in metres (0 when the CRS is not projected).
  int linearUnitEpsg() const;
  double linearUnitToMetres() const;

  /// The map projection of a projected CRS, for formats that store it term by term.
  struct Projection {
    int method = 0;  ///< EPSG code of the method; 0 when the CRS is not projected or it has none
    std::string methodName;
    /// EPSG code of each parameter and its value: angles in degrees, lengths in the CRS's
    /// linear unit, scales as ratios. Parameters without an EPSG code are left out.
    std::vector<std::pair<int, double>> parameters;
  };
  Projection projection() const;

  /// The geodetic datum of a geographic or projected CRS, by EPSG codes where it has them (0
  /// otherwise) and by value.
  struct Datum {
    int datum = 0, ellipsoid = 0, primeMeridian = 0;
    std::string datumName, ellipsoidName;
    double semiMajorMetres = 0, inverseFlattening = 0;  ///< 0 for a sphere
    double primeMeridianDegrees = 0;                    ///< east of Greenwich
  };
  /// All zero for other kinds.
  Datum datum() const;

  /// The same CRS under another name.
  Crs withName(const std::string& name) const;
  /// A projected CRS with its axes (not its parameters) in another linear unit; epsgUnit 0 for a
  /// unit without a code.
  Crs withLinearUnit(const std::string& unitName, double toMetres, int epsgUnit) const;
  /// A projected CRS on another geographic CRS (the datum and its names from there).
  Crs withGeographicBase(const Crs& geographic) const;
  /// A compound CRS of a horizontal and a vertical one, named "<horizontal> + <vertical>".
  static Crs compound(const Crs& horizontal, const Crs& vertical);

  /// The same WKT text.
  bool operator==(const Crs& o) const { return wkt == o.wkt; }
  bool operator!=(const Crs& o) const { return wkt != o.wkt; }

 private:
  explicit Crs(std::string wkt2);
  std::string wkt;
  std::string crsName;
  int epsgCode = 0;
  Kind crsKind = Kind::None;
};

}  // namespace Support
}  // namespace Vandrel
