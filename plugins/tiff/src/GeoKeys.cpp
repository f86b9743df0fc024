/*
 * Turns GeoTIFF key tags into a coordinate system and back, through libgeotiff and PROJ. For
 * reading, libgeotiff normalizes the keys of a handle, and the horizontal system is then sought in
 * a fixed order: an ESRI description in a citation, an EPSG code, then a PROJ string built from
 * the single terms. For writing, the order is EPSG code, single terms, ESRI description. Tags held
 * in plain vectors go through an in-memory tag store, so both directions work without an open
 * TIFF. Reading problems that the code catches are appended to the caller's log as texts ending in
 * "; ", and the result is then a simpler or an empty system.
 */
#include "GeoKeys.h"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <geo_tiffp.h>
#include <geotiff.h>
#include <geovalues.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/tiff/TiffFormat.h>

namespace Vandrel {
namespace Tiff {

using Support::Crs;

namespace {

constexpr int kUserDefined = 32767;
constexpr int kDirectoryTag = 34735, kDoublesTag = 34736, kAsciiTag = 34737;
// Used for both writing and recognising such citations, and cut off by its length when read, so
// the two sides have to agree to the character.
constexpr const char* kEsriPrefix = "ESRI PE String = ";

// Rejects 0, which stands for an absent key here, and the user-defined marker: 4326 is a code, 0
// and 32767 are not.
bool isCode(int v) { return v > 0 && v < kUserDefined; }

bool hasKey(GTIF* gt, geokey_t key) {
  int size = 0;
  tagtype_t type = TYPE_UNKNOWN;
  return GTIFKeyInfo(gt, key, &size, &type) > 0;
}

// Gives 0 for a missing key, which isCode then turns down, so callers need no separate test for
// presence.
int shortKey(GTIF* gt, geokey_t key) {
  unsigned short v = 0;
  return GTIFKeyGetSHORT(gt, key, &v, 0, 1) == 1 ? v : 0;
}

std::string asciiKey(GTIF* gt, geokey_t key) {
  int size = 0;
  tagtype_t type = TYPE_UNKNOWN;
  const int count = GTIFKeyInfo(gt, key, &size, &type);
  if (count <= 0 || type != TYPE_ASCII) return std::string();
  // One byte more than the key's count, zero-filled, so that the text ends in a NUL even if the
  // stored characters bring none.
  std::vector<char> text(static_cast<size_t>(count) + 1, '\0');
  if (GTIFKeyGetASCII(gt, key, text.data(), count + 1) <= 0) return std::string();
  std::string s(text.data());
  while (!s.empty() && (s.back() == '|' || s.back() == ' ')) s.pop_back();
  return s;
}

// A citation as a name: several writers file "PCS Name = x|GCS Name = y|..." or plain text.
std::string citationName(const std::string& citation) {
  // Without a '|' find gives npos and substr keeps the whole text. "PCS Name = x|GCS Name = y"
  // becomes "PCS Name = x" here and "x" after the loop.
  std::string s = citation.substr(0, citation.find('|'));
  for (const char* prefix : {"PCS Name = ", "GCS Name = ", "Projection Name = "})
    if (s.compare(0, std::strlen(prefix), prefix) == 0) s.erase(0, std::strlen(prefix));
  // Placeholders count as no name, so the caller keeps the name its system already has.
  if (s == "unnamed" || s == "unknown") return std::string();
  return s;
}

struct DefnDeleter {
  void operator()(GTIFDefn* d) const { GTIFFreeDefn(d); }
};

// Owns the string libgeotiff allocates, which has to go back through GTIFFreeMemory. It must not
// be copied, as both copies would free the same text.
struct Proj4Text {
  char* text;
  ~Proj4Text() {
    if (text) GTIFFreeMemory(text);
  }
};

// libgeotiff's PROJ string gives false eastings and northings in metres to the millimetre only;
// the normalized definition holds them exactly.
std::string exactOffsets(std::string proj4, const GTIFDefn& defn) {
  // The second bound keeps the index inside the definition's fixed-size parameter arrays, whatever
  // nParms says.
  for (int i = 0; i < defn.nParms && i < MAX_GTIF_PROJPARMS; ++i) {
    const int id = defn.ProjParmId[i];
    const char* name = nullptr;
    if (id == ProjFalseEastingGeoKey || id == ProjFalseOriginEastingGeoKey || id == ProjCenterEastingGeoKey)
      name = "+x_0=";
    else if (id == ProjFalseNorthingGeoKey || id == ProjFalseOriginNorthingGeoKey || id == ProjCenterNorthingGeoKey)
      name = "+y_0=";
    if (!name) continue;
    // Only an offset already present in the string is replaced, none is added. Both names are five
    // characters long, hence the at + 5 below: in "+x_0=500000 +y_0=0" just "500000" is exchanged.
    const size_t at = proj4.find(name);
    if (at == std::string::npos) continue;
    const size_t end = proj4.find(' ', at);
    char value[40];
    // Seventeen significant digits are enough for a double to read back unchanged.
    std::snprintf(value, sizeof value, "%.17g", defn.ProjParm[i]);
    proj4.replace(at + 5, (end == std::string::npos ? proj4.size() : end) - at - 5, value);
  }
  // A user-defined ellipsoid comes as +a and +b to the millimetre; its flattening as stored.
  const size_t b = proj4.find("+b=");
  // The strict comparison keeps the divisor below above zero, so a sphere keeps its +b. With axes
  // 6378137 and 6356752.314 the term becomes +rf= with about 298.257.
  if (b != std::string::npos && defn.SemiMajor > 0 && defn.SemiMinor > 0 && defn.SemiMinor < defn.SemiMajor) {
    const size_t end = proj4.find(' ', b);
    char value[48];
    std::snprintf(value, sizeof value, "+rf=%.17g", defn.SemiMajor / (defn.SemiMajor - defn.SemiMinor));
    proj4.replace(b, (end == std::string::npos ? proj4.size() : end) - b, value);
  }
  return proj4;
}

// Puts the file's own linear unit on a system made from an EPSG code. Nothing changes when the
// file has no unit key, the system is not projected, or the unit is the one the code already
// implies.
Crs unitFixed(Crs crs, const GTIFDefn& defn, bool overridden) {
  if (!overridden || !crs.isProjected() || defn.UOMLength == crs.linearUnitEpsg()) return crs;
  char* unitName = nullptr;
  // Starts from the size in the normalized definition, so that a unit the lookup does not know,
  // such as a user-defined one, still has its length.
  double metres = defn.UOMLengthInMeters;
  GTIFGetUOMLengthInfo(defn.UOMLength, &unitName, &metres);
  const std::string name = unitName ? unitName : "unknown";
  if (unitName) GTIFFreeMemory(unitName);
  return crs.withLinearUnit(name, metres, isCode(defn.UOMLength) ? defn.UOMLength : 0);
}

// Tries the sources from the most explicit to the most laborious; a failed attempt falls through
// to the next one. An empty result means that none of them gave a horizontal system.
Crs horizontalCrs(GTIF* gt, const GTIFDefn& defn, std::string& log) {
  const std::string gtCitation = asciiKey(gt, GTCitationGeoKey);
  const std::string pcsCitation = asciiKey(gt, PCSCitationGeoKey);
  const std::string geogCitation = asciiKey(gt, GeogCitationGeoKey);
  // A description in full, as some writers file a system the keys cannot express.
  for (const std::string* c : {&pcsCitation, &gtCitation, &geogCitation})
    if (c->compare(0, std::strlen(kEsriPrefix), kEsriPrefix) == 0) {
      // A description that cannot be parsed is passed over, and the remaining citations and then
      // the keys get their turn.
      Crs crs = Crs::tryFromUserInput(c->substr(std::strlen(kEsriPrefix)));
      if (!crs.empty()) return crs;
    }
  if (!defn.DefnSet) return Crs();

  if (defn.Model == ModelTypeProjected && isCode(defn.PCS)) {
    try {
      // The key itself is looked up because the normalized definition also carries a unit when the
      // file states none; only a stated one may override the code's unit.
      return unitFixed(Crs::fromEpsg(defn.PCS), defn, hasKey(gt, ProjLinearUnitsGeoKey));
    } catch (const Exception& e) {
      // Not final: a code that cannot be resolved is noted, and the system is then built from its
      // terms further down.
      log += std::string(e.what()) + "; ";
    }
  }
  if (defn.Model == ModelTypeGeographic && isCode(defn.GCS) &&
      (!hasKey(gt, GeogAngularUnitsGeoKey) || defn.UOMAngle == Angular_Degree)) {
    try {
      return Crs::fromEpsg(defn.GCS);
    } catch (const Exception& e) {
      log += std::string(e.what()) + "; ";
    }
  }
  if (defn.Model != ModelTypeProjected && defn.Model != ModelTypeGeographic) return Crs();

  // User-defined: libgeotiff's normalized definition as a PROJ string, then the names and datum
  // of the EPSG geographic system it names.
  Proj4Text proj4{GTIFGetProj4Defn(const_cast<GTIFDefn*>(&defn))};
  if (!proj4.text || !*proj4.text) {
    log += "the GeoTIFF keys describe a projection PROJ cannot be given; ";
    return Crs();
  }
  Crs crs = Crs::tryFromUserInput(exactOffsets(proj4.text, defn));
  if (crs.empty()) {
    log += std::string("cannot read the GeoTIFF keys' system \"") + proj4.text + "\"; ";
    return Crs();
  }
  // Each step assigns crs only after its call has succeeded, so an exception leaves the usable
  // system reached so far, merely without the better base or name.
  try {
    // The names and identifiers of the geographic system, or of its datum, from the database.
    Crs base = isCode(defn.GCS) ? Crs::fromEpsg(defn.GCS) : Crs();
    // A user-defined geographic system may still name a known datum, which is enough to find a
    // base.
    if (base.empty() && isCode(defn.Datum)) base = Crs::geographicOfDatum(defn.Datum);
    if (crs.isProjected() && !base.empty())
      crs = crs.withGeographicBase(base);
    else if (crs.isGeographic() && !base.empty())
      crs = base;
    // The citation closest to the system wins, the projected or the geographic one, and the
    // general citation steps in when that is empty.
    std::string name = citationName(crs.isProjected() ? (pcsCitation.empty() ? gtCitation : pcsCitation)
                                                      : (geogCitation.empty() ? gtCitation : geogCitation));
    if (!name.empty()) crs = crs.withName(name);
  } catch (const Exception& e) {
    log += std::string(e.what()) + "; ";
  }
  return crs;
}

// Handler for the handles on in-memory tags; it drops libgeotiff's messages.
void discardMessage(GTIF*, int, const char*, ...) {}

// The GeoTIFF coordinate transformation of an EPSG method, and the key of each of its EPSG
// parameters (as the common GeoTIFF writers file them).
struct MethodKeys {
  // Zero in the table searched by name, whose methods have no EPSG code.
  int method;
  int transformation;
  // Only the departures from commonParameters; writeProjection looks here first, so an empty list
  // means that the common keys apply unchanged.
  std::vector<std::pair<int, geokey_t>> parameters;
};

const std::vector<std::pair<int, geokey_t>>& commonParameters() {
  static const std::vector<std::pair<int, geokey_t>> p = {
      {8801, ProjNatOriginLatGeoKey},       {8802, ProjNatOriginLongGeoKey},       {8805, ProjScaleAtNatOriginGeoKey},
      {8806, ProjFalseEastingGeoKey},       {8807, ProjFalseNorthingGeoKey},       {8821, ProjFalseOriginLatGeoKey},
      {8822, ProjFalseOriginLongGeoKey},    {8823, ProjStdParallel1GeoKey},        {8824, ProjStdParallel2GeoKey},
      {8826, ProjFalseOriginEastingGeoKey}, {8827, ProjFalseOriginNorthingGeoKey}, {8811, ProjCenterLatGeoKey},
      {8812, ProjCenterLongGeoKey},         {8813, ProjAzimuthAngleGeoKey},        {8815, ProjScaleAtCenterGeoKey},
      {8816, ProjCenterEastingGeoKey},      {8817, ProjCenterNorthingGeoKey}};
  return p;
}

// Methods without an EPSG code that GeoTIFF has a transformation for, by PROJ's name.
struct NamedMethodKeys {
  const char* name;
  MethodKeys keys;
};

// Compares the name exactly, case included. The result points into a static table, so it stays
// valid and must not be freed; null means GeoTIFF has no transformation listed here.
const MethodKeys* methodKeys(const std::string& name) {
  static const std::vector<NamedMethodKeys> methods = {
      {"Robinson", {0, CT_Robinson, {{8802, ProjCenterLongGeoKey}}}},
      {"Sinusoidal", {0, CT_Sinusoidal, {{8802, ProjCenterLongGeoKey}}}},
      {"Van Der Grinten", {0, CT_VanDerGrinten, {{8802, ProjCenterLongGeoKey}}}},
      {"Miller Cylindrical", {0, CT_MillerCylindrical, {{8801, ProjCenterLatGeoKey}, {8802, ProjCenterLongGeoKey}}}},
      {"Gnomonic", {0, CT_Gnomonic, {{8801, ProjCenterLatGeoKey}, {8802, ProjCenterLongGeoKey}}}},
  };
  for (const NamedMethodKeys& m : methods)
    if (name == m.name) return &m.keys;
  return nullptr;
}

// Several codes may share a transformation, as 9804 and 9805 do with CT_Mercator. Null for an
// unlisted method sends geoKeysFor to the ESRI citation.
const MethodKeys* methodKeys(int method) {
  static const std::vector<MethodKeys> methods = {
      {9807, CT_TransverseMercator, {}},
      {9808, CT_TransvMercator_SouthOriented, {}},
      {9801, CT_LambertConfConic_1SP, {}},
      {9802, CT_LambertConfConic_2SP, {}},
      // Albers is filed with the natural-origin keys.
      {9822,
       CT_AlbersEqualArea,
       {{8821, ProjNatOriginLatGeoKey},
        {8822, ProjNatOriginLongGeoKey},
        {8826, ProjFalseEastingGeoKey},
        {8827, ProjFalseNorthingGeoKey}}},
      {9804, CT_Mercator, {}},
      {9805, CT_Mercator, {}},
      {9835, CT_CylindricalEqualArea, {}},
      {9820, CT_LambertAzimEqualArea, {{8801, ProjCenterLatGeoKey}, {8802, ProjCenterLongGeoKey}}},
      {9810, CT_PolarStereographic, {{8802, ProjStraightVertPoleLongGeoKey}}},
      {9829, CT_PolarStereographic, {{8832, ProjNatOriginLatGeoKey}, {8833, ProjStraightVertPoleLongGeoKey}}},
      {9809, CT_ObliqueStereographic, {}},
      {1028, CT_Equirectangular, {{8802, ProjCenterLongGeoKey}}},
      {9815, CT_ObliqueMercator, {}},
      {9818, CT_Polyconic, {}},
      {9806, CT_CassiniSoldner, {}},
  };
  for (const MethodKeys& m : methods)
    if (m.method == method) return &m;
  return nullptr;
}

// The geographic system: by code, else its datum, ellipsoid and prime meridian.
void writeGeographicBase(GTIF* gt, const Crs& crs) {
  const Crs base = crs.geographicBase();
  // A known code says everything about the base, so the datum, ellipsoid and meridian keys are
  // written only without one.
  if (base.epsg()) {
    GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, base.epsg());
    return;
  }
  const Crs::Datum d = crs.datum();
  GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, kUserDefined);
  if (!base.name().empty()) GTIFKeySet(gt, GeogCitationGeoKey, TYPE_ASCII, 0, base.name().c_str());
  GTIFKeySet(gt, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, isCode(d.datum) ? d.datum : kUserDefined);
  GTIFKeySet(gt, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
  GTIFKeySet(gt, GeogEllipsoidGeoKey, TYPE_SHORT, 1, isCode(d.ellipsoid) ? d.ellipsoid : kUserDefined);
  GTIFKeySet(gt, GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, 1, d.semiMajorMetres);
  // No positive inverse flattening means a sphere, which is expressed by a semi-minor axis equal
  // to the semi-major one.
  if (d.inverseFlattening > 0)
    GTIFKeySet(gt, GeogInvFlatteningGeoKey, TYPE_DOUBLE, 1, d.inverseFlattening);
  else
    GTIFKeySet(gt, GeogSemiMinorAxisGeoKey, TYPE_DOUBLE, 1, d.semiMajorMetres);
  if (isCode(d.primeMeridian)) {
    GTIFKeySet(gt, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, d.primeMeridian);
  } else {
    GTIFKeySet(gt, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, kUserDefined);
    GTIFKeySet(gt, GeogPrimeMeridianLongGeoKey, TYPE_DOUBLE, 1, d.primeMeridianDegrees);
  }
}

bool writeGeographic(GTIF* gt, const Crs& crs) {
  const Crs::Datum d = crs.datum();
  // Checked before the first key is set: the caller falls back to a citation on false and relies
  // on the key set being untouched.
  if (!(d.semiMajorMetres > 0)) return false;
  GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
  writeGeographicBase(gt, crs);
  if (!crs.name().empty()) GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, crs.name().c_str());
  return true;
}

// A user-defined projected system term by term; false (nothing written) for a method the keys
// have no transformation for.
bool writeProjection(GTIF* gt, const Crs& crs) {
  const Crs::Projection p = crs.projection();
  // Method 0 means there is no EPSG code, and the method's name has to identify it instead.
  const MethodKeys* m = p.method ? methodKeys(p.method) : methodKeys(p.methodName);
  const double metres = crs.linearUnitToMetres();
  // All reasons to refuse are tested here, ahead of the first GTIFKeySet, so that false leaves no
  // half-written projection behind.
  if (!m || !(metres > 0) || !(crs.datum().semiMajorMetres > 0)) return false;
  GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
  GTIFKeySet(gt, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, kUserDefined);
  if (!crs.name().empty()) GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, crs.name().c_str());
  writeGeographicBase(gt, crs);
  GTIFKeySet(gt, ProjectionGeoKey, TYPE_SHORT, 1, kUserDefined);
  GTIFKeySet(gt, ProjCoordTransGeoKey, TYPE_SHORT, 1, m->transformation);
  for (const auto& [code, value] : p.parameters) {
    // Zero stands for "no key found". For method 9820, parameter 8802 finds ProjCenterLongGeoKey
    // in the method's own list, and the common ProjNatOriginLongGeoKey is not consulted. A
    // parameter found in neither list is not written.
    geokey_t key = geokey_t(0);
    for (const auto& special : m->parameters)
      if (special.first == code) key = special.second;
    if (!key)
      for (const auto& common : commonParameters())
        if (common.first == code) key = common.second;
    if (key) GTIFKeySet(gt, key, TYPE_DOUBLE, 1, value);
  }
  const int unit = crs.linearUnitEpsg();
  if (isCode(unit)) {
    GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, unit);
  } else {
    GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, kUserDefined);
    // A user-defined unit means nothing without its size, so the length in metres goes along with
    // it.
    GTIFKeySet(gt, ProjLinearUnitSizeGeoKey, TYPE_DOUBLE, 1, metres);
  }
  return true;
}

}  // namespace

Crs crsFromGeoKeys(GTIF* gt, std::string& log) {
  std::unique_ptr<GTIFDefn, DefnDeleter> defn(GTIFAllocDefn());
  if (!defn) return Crs();
  GTIFGetDefn(gt, defn.get());
  Crs crs = horizontalCrs(gt, *defn, log);
  // Zero when the key is absent. A vertical code is only added to a horizontal system that was
  // found, and if it cannot be resolved the horizontal one is returned alone.
  const int vertical = shortKey(gt, VerticalCSTypeGeoKey);
  if (!crs.empty() && isCode(vertical)) {
    try {
      crs = Crs::compound(crs, Crs::fromEpsg(vertical));
    } catch (const Exception& e) {
      log += std::string(e.what()) + "; ";
    }
  }
  return crs;
}

Crs crsFromGeoKeys(const GeoKeyTags& tags, std::string& log) {
  // The directory opens with a header of four numbers; anything shorter cannot describe keys.
  if (tags.directory.size() < 4) return Crs();
  // Declared before the handle that reads from it and destroyed on return, after GTIFFree has
  // released that handle.
  std::unique_ptr<ST_TIFF, void (*)(ST_TIFF*)> st(ST_Create(), ST_Destroy);
  ST_SetKey(st.get(), kDirectoryTag, int(tags.directory.size()), STT_SHORT,
            const_cast<uint16_t*>(tags.directory.data()));
  if (!tags.doubles.empty())
    ST_SetKey(st.get(), kDoublesTag, int(tags.doubles.size()), STT_DOUBLE, const_cast<double*>(tags.doubles.data()));
  // The count includes the terminating NUL that c_str() supplies, hence the + 1.
  if (!tags.ascii.empty())
    ST_SetKey(st.get(), kAsciiTag, int(tags.ascii.size()) + 1, STT_ASCII, const_cast<char*>(tags.ascii.c_str()));
  TIFFMethod methods;
  GTIFSetSimpleTagsMethods(&methods);
  GTIF* gt = GTIFNewWithMethodsEx(st.get(), &methods, discardMessage, nullptr);
  if (!gt) return Crs();
  Crs crs = crsFromGeoKeys(gt, log);
  GTIFFree(gt);
  return crs;
}

// Builds the keys in an in-memory store and reads the finished tags back from it. An empty system
// still yields a directory, holding the raster type.
GeoKeyTags geoKeysFor(const Crs& crs, bool pixelIsPoint) {
  std::unique_ptr<ST_TIFF, void (*)(ST_TIFF*)> st(ST_Create(), ST_Destroy);
  TIFFMethod methods;
  GTIFSetSimpleTagsMethods(&methods);
  GTIF* gt = GTIFNewWithMethodsEx(st.get(), &methods, discardMessage, nullptr);
  if (!gt) throw Exception("GeoTIFF keys: out of memory");
  GTIFKeySet(gt, GTRasterTypeGeoKey, TYPE_SHORT, 1, pixelIsPoint ? RasterPixelIsPoint : RasterPixelIsArea);

  // A compound system is split, since its two parts go into separate keys and each may or may not
  // have a code.
  const Crs h = crs.horizontal(), v = crs.vertical();
  const std::string name = h.name();
  // With a code, the model type, the code and the name suffice. Otherwise the next condition does
  // the writing itself: writeProjection or writeGeographic sets the keys as it is evaluated, and
  // its body runs only when neither could.
  if (!h.empty() && h.epsg() && (h.isProjected() || h.isGeographic())) {
    GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, h.isProjected() ? ModelTypeProjected : ModelTypeGeographic);
    GTIFKeySet(gt, h.isProjected() ? ProjectedCSTypeGeoKey : GeographicTypeGeoKey, TYPE_SHORT, 1, h.epsg());
    GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, name.c_str());
  } else if (!h.empty() && !(h.isProjected() && writeProjection(gt, h)) &&
             !(h.isGeographic() && writeGeographic(gt, h))) {
    // Where the keys cannot say it, the whole description as a citation.
    GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, h.isGeographic() ? ModelTypeGeographic : ModelTypeProjected);
    GTIFKeySet(gt, h.isGeographic() ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey, TYPE_SHORT, 1, kUserDefined);
    // horizontalCrs looks for this prefix before anything else, so the system comes back from the
    // text and not from the bare user-defined code.
    const std::string full = kEsriPrefix + h.toWkt1Esri();
    GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, full.c_str());
  }
  // A vertical part without an EPSG code is left out, as only its code and name are filed.
  if (!v.empty() && v.epsg()) {
    // Vertical systems are a GeoTIFF 1.1 matter; readers look for them in such files.
    GTIFSetVersionNumbers(gt, GEOTIFF_SPEC_1_1_VERSION, GEOTIFF_SPEC_1_1_KEY_REVISION, GEOTIFF_SPEC_1_1_MINOR_REVISION);
    GTIFKeySet(gt, VerticalCSTypeGeoKey, TYPE_SHORT, 1, v.epsg());
    GTIFKeySet(gt, VerticalCitationGeoKey, TYPE_ASCII, 0, v.name().c_str());
  }
  // Until this call the keys live in the handle only; it puts them into the store as tags, so it
  // has to come before GTIFFree and the ST_GetKey calls below.
  GTIFWriteKeys(gt);
  GTIFFree(gt);

  GeoKeyTags out;
  int count = 0, type = 0;
  void* data = nullptr;
  if (ST_GetKey(st.get(), kDirectoryTag, &count, &type, &data) && data)
    out.directory.assign(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + count);
  if (ST_GetKey(st.get(), kDoublesTag, &count, &type, &data) && data)
    out.doubles.assign(static_cast<double*>(data), static_cast<double*>(data) + count);
  if (ST_GetKey(st.get(), kAsciiTag, &count, &type, &data) && data) out.ascii = static_cast<const char*>(data);
  return out;
}

// Collects the raw tags that the reader filed as metadata. The directory decides: if it is
// missing, not of SHORT type or more than one row high, the result is empty. Parameters of an
// unexpected type are skipped on their own.
GeoKeyTags storedGeoKeys(const MetadataReader& m) {
  GeoKeyTags out;
  if (!m.keyExists(Keys::kGeoKeyDirectory)) return out;
  try {
    const MetadataElement& dir = m.getValue(Keys::kGeoKeyDirectory);
    if (dir.type() != MetadataValue::TYPE_SHORT || dir.getDimensions().getHeight() > 1) return out;
    for (const MetadataValue& v : dir[0]) out.directory.push_back(static_cast<unsigned short>(v));
    if (m.keyExists(Keys::kGeoDoubleParams)) {
      const MetadataElement& d = m.getValue(Keys::kGeoDoubleParams);
      if (d.type() == MetadataValue::TYPE_DOUBLE)
        for (const MetadataValue& v : d[0]) out.doubles.push_back(static_cast<double>(v));
    }
    if (m.keyExists(Keys::kGeoAsciiParams)) {
      const MetadataElement& a = m.getValue(Keys::kGeoAsciiParams);
      if (a.type() == MetadataValue::TYPE_ASCII && static_cast<const char*>(*a))
        out.ascii = static_cast<const char*>(*a);
    }
  } catch (const Exception&) {
    // Starts afresh instead of returning what was gathered, because directory entries may point
    // into parameters that were not read.
    return GeoKeyTags();
  }
  return out;
}

// Reads a single-number key straight from the directory, without libgeotiff. In {1, 1, 0, 1, 1025,
// 0, 1, 2} key 1025 gives 2; a key that is absent or stored elsewhere gives -1.
int geoKeyValue(const GeoKeyTags& tags, uint16_t key) {
  const std::vector<uint16_t>& d = tags.directory;
  if (d.size() < 4) return -1;
  const size_t n = d[3];
  // The header's count is not relied on alone: entry i ends at 4 * (i + 2), so with 8 numbers and
  // a count of 3 only entry 0 is read.
  for (size_t i = 0; i < n && 4 * (i + 2) <= d.size(); ++i) {
    const uint16_t* e = &d[4 * (i + 1)];
    // Location 0 with a count of 1 means that the fourth number is the value itself; otherwise it
    // is an offset into another tag or belongs to a longer list.
    if (e[0] == key && e[1] == 0 && e[2] == 1) return e[3];
  }
  return -1;
}

}  // namespace Tiff
}  // namespace Vandrel
