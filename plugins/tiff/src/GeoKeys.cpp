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
constexpr const char* kEsriPrefix = "ESRI PE String = ";

bool isCode(int v) { return v > 0 && v < kUserDefined; }

bool hasKey(GTIF* gt, geokey_t key) {
  int size = 0;
  tagtype_t type = TYPE_UNKNOWN;
  return GTIFKeyInfo(gt, key, &size, &type) > 0;
}

int shortKey(GTIF* gt, geokey_t key) {
  unsigned short v = 0;
  return GTIFKeyGetSHORT(gt, key, &v, 0, 1) == 1 ? v : 0;
}

std::string asciiKey(GTIF* gt, geokey_t key) {
  int size = 0;
  tagtype_t type = TYPE_UNKNOWN;
  const int count = GTIFKeyInfo(gt, key, &size, &type);
  if (count <= 0 || type != TYPE_ASCII) return std::string();
  std::vector<char> text(static_cast<size_t>(count) + 1, '\0');
  if (GTIFKeyGetASCII(gt, key, text.data(), count + 1) <= 0) return std::string();
  std::string s(text.data());
  while (!s.empty() && (s.back() == '|' || s.back() == ' ')) s.pop_back();
  return s;
}

// A citation as a name: several writers file "PCS Name = x|GCS Name = y|..." or plain text.
std::string citationName(const std::string& citation) {
  std::string s = citation.substr(0, citation.find('|'));
  for (const char* prefix : {"PCS Name = ", "GCS Name = ", "Projection Name = "})
    if (s.compare(0, std::strlen(prefix), prefix) == 0) s.erase(0, std::strlen(prefix));
  if (s == "unnamed" || s == "unknown") return std::string();
  return s;
}

struct DefnDeleter {
  void operator()(GTIFDefn* d) const { GTIFFreeDefn(d); }
};

struct Proj4Text {
  char* text;
  ~Proj4Text() {
    if (text) GTIFFreeMemory(text);
  }
};

// libgeotiff's PROJ string gives false eastings and northings in metres to the millimetre only;
// the normalized definition holds them exactly.
std::string exactOffsets(std::string proj4, const GTIFDefn& defn) {
  for (int i = 0; i < defn.nParms && i < MAX_GTIF_PROJPARMS; ++i) {
    const int id = defn.ProjParmId[i];
    const char* name = nullptr;
    if (id == ProjFalseEastingGeoKey || id == ProjFalseOriginEastingGeoKey || id == ProjCenterEastingGeoKey)
      name = "+x_0=";
    else if (id == ProjFalseNorthingGeoKey || id == ProjFalseOriginNorthingGeoKey || id == ProjCenterNorthingGeoKey)
      name = "+y_0=";
    if (!name) continue;
    const size_t at = proj4.find(name);
    if (at == std::string::npos) continue;
    const size_t end = proj4.find(' ', at);
    char value[40];
    std::snprintf(value, sizeof value, "%.17g", defn.ProjParm[i]);
    proj4.replace(at + 5, (end == std::string::npos ? proj4.size() : end) - at - 5, value);
  }
  return proj4;
}

// libgeotiff writes false eastings and northings in metres whatever the linear unit; the keys
// hold them in the linear unit.
void offsetsInLinearUnit(GTIF* gt, double toMetres) {
  if (!(toMetres > 0) || toMetres == 1.0) return;
  for (geokey_t key : {ProjFalseEastingGeoKey, ProjFalseNorthingGeoKey, ProjFalseOriginEastingGeoKey,
                       ProjFalseOriginNorthingGeoKey, ProjCenterEastingGeoKey, ProjCenterNorthingGeoKey}) {
    double v = 0;
    if (GTIFKeyGetDOUBLE(gt, key, &v, 0, 1) == 1) GTIFKeySet(gt, key, TYPE_DOUBLE, 1, v / toMetres);
  }
}

Crs unitFixed(Crs crs, const GTIFDefn& defn, bool overridden) {
  if (!overridden || !crs.isProjected() || defn.UOMLength == crs.linearUnitEpsg()) return crs;
  char* unitName = nullptr;
  double metres = defn.UOMLengthInMeters;
  GTIFGetUOMLengthInfo(defn.UOMLength, &unitName, &metres);
  const std::string name = unitName ? unitName : "unknown";
  if (unitName) GTIFFreeMemory(unitName);
  return crs.withLinearUnit(name, metres, isCode(defn.UOMLength) ? defn.UOMLength : 0);
}

Crs horizontalCrs(GTIF* gt, const GTIFDefn& defn, std::string& log) {
  const std::string gtCitation = asciiKey(gt, GTCitationGeoKey);
  const std::string pcsCitation = asciiKey(gt, PCSCitationGeoKey);
  const std::string geogCitation = asciiKey(gt, GeogCitationGeoKey);
  // A description in full, as some writers file a system the keys cannot express.
  for (const std::string* c : {&pcsCitation, &gtCitation, &geogCitation})
    if (c->compare(0, std::strlen(kEsriPrefix), kEsriPrefix) == 0) {
      Crs crs = Crs::tryFromUserInput(c->substr(std::strlen(kEsriPrefix)));
      if (!crs.empty()) return crs;
    }
  if (!defn.DefnSet) return Crs();

  if (defn.Model == ModelTypeProjected && isCode(defn.PCS)) {
    try {
      return unitFixed(Crs::fromEpsg(defn.PCS), defn, hasKey(gt, ProjLinearUnitsGeoKey));
    } catch (const Exception& e) {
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
  try {
    if (crs.isProjected() && isCode(defn.GCS)) crs = crs.withGeographicBase(Crs::fromEpsg(defn.GCS));
    std::string name = citationName(crs.isProjected() ? (pcsCitation.empty() ? gtCitation : pcsCitation)
                                                      : (geogCitation.empty() ? gtCitation : geogCitation));
    if (!name.empty()) crs = crs.withName(name);
  } catch (const Exception& e) {
    log += std::string(e.what()) + "; ";
  }
  return crs;
}

void discardMessage(GTIF*, int, const char*, ...) {}

}  // namespace

Crs crsFromGeoKeys(GTIF* gt, std::string& log) {
  std::unique_ptr<GTIFDefn, DefnDeleter> defn(GTIFAllocDefn());
  if (!defn) return Crs();
  GTIFGetDefn(gt, defn.get());
  Crs crs = horizontalCrs(gt, *defn, log);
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
  if (tags.directory.size() < 4) return Crs();
  std::unique_ptr<ST_TIFF, void (*)(ST_TIFF*)> st(ST_Create(), ST_Destroy);
  ST_SetKey(st.get(), kDirectoryTag, int(tags.directory.size()), STT_SHORT,
            const_cast<uint16_t*>(tags.directory.data()));
  if (!tags.doubles.empty())
    ST_SetKey(st.get(), kDoublesTag, int(tags.doubles.size()), STT_DOUBLE, const_cast<double*>(tags.doubles.data()));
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

GeoKeyTags geoKeysFor(const Crs& crs, bool pixelIsPoint) {
  std::unique_ptr<ST_TIFF, void (*)(ST_TIFF*)> st(ST_Create(), ST_Destroy);
  TIFFMethod methods;
  GTIFSetSimpleTagsMethods(&methods);
  GTIF* gt = GTIFNewWithMethodsEx(st.get(), &methods, discardMessage, nullptr);
  if (!gt) throw Exception("GeoTIFF keys: out of memory");
  GTIFKeySet(gt, GTRasterTypeGeoKey, TYPE_SHORT, 1, pixelIsPoint ? RasterPixelIsPoint : RasterPixelIsArea);

  const Crs h = crs.horizontal(), v = crs.vertical();
  const std::string name = h.name();
  if (!h.empty() && h.epsg() && (h.isProjected() || h.isGeographic())) {
    GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, h.isProjected() ? ModelTypeProjected : ModelTypeGeographic);
    GTIFKeySet(gt, h.isProjected() ? ProjectedCSTypeGeoKey : GeographicTypeGeoKey, TYPE_SHORT, 1, h.epsg());
    GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, name.c_str());
  } else if (!h.empty()) {
    // In full: the projection's parameters, the datum (by its EPSG geographic system when there is
    // one) and the unit; where keys cannot say it, the whole description as a citation.
    const std::string proj = h.toProjString();
    const Crs base = h.geographicBase();
    if (!proj.empty() && GTIFSetFromProj4(gt, proj.c_str())) {
      if (h.isProjected()) offsetsInLinearUnit(gt, h.linearUnitToMetres());
      if (base.epsg()) GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, base.epsg());
      if (!name.empty()) GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, name.c_str());
      if (!base.name().empty()) GTIFKeySet(gt, GeogCitationGeoKey, TYPE_ASCII, 0, base.name().c_str());
    } else {
      GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, h.isGeographic() ? ModelTypeGeographic : ModelTypeProjected);
      const std::string full = kEsriPrefix + h.toWkt1Esri();
      GTIFKeySet(gt, h.isGeographic() ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey, TYPE_SHORT, 1, kUserDefined);
      GTIFKeySet(gt, h.isGeographic() ? GeogCitationGeoKey : PCSCitationGeoKey, TYPE_ASCII, 0, full.c_str());
      if (!name.empty()) GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, name.c_str());
    }
  }
  if (!v.empty() && v.epsg()) {
    GTIFKeySet(gt, VerticalCSTypeGeoKey, TYPE_SHORT, 1, v.epsg());
    GTIFKeySet(gt, VerticalCitationGeoKey, TYPE_ASCII, 0, v.name().c_str());
  }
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
    return GeoKeyTags();
  }
  return out;
}

int geoKeyValue(const GeoKeyTags& tags, uint16_t key) {
  const std::vector<uint16_t>& d = tags.directory;
  if (d.size() < 4) return -1;
  const size_t n = d[3];
  for (size_t i = 0; i < n && 4 * (i + 2) <= d.size(); ++i) {
    const uint16_t* e = &d[4 * (i + 1)];
    if (e[0] == key && e[1] == 0 && e[2] == 1) return e[3];
  }
  return -1;
}

}  // namespace Tiff
}  // namespace Vandrel
