// The CRS value type on PROJ. A CRS is kept as WKT2 text; every query parses it again in a PROJ
// context of the calling thread, so values are plain data that any thread may copy and use.

#include <vandrel/support/Crs.h>

#include <proj.h>
#include <proj_experimental.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/metadata/MetadataReader.h>

#include "ProjContext.h"

namespace Vandrel {
namespace Support {

namespace {

// A string shorter than the prefix compares unequal, so it needs no length check first.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// A text of white space alone ends with b equal to e and gives an empty string. The casts matter
// because isspace is undefined for negative char values.
std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Two- and three-dimensional geographic systems count as the same kind. Types not listed, bound
// CRSs among them, become Other, which is why the constructor unwraps a bound CRS first.
Crs::Kind kindOf(PJ_TYPE t) {
  switch (t) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_GEOGRAPHIC_CRS: return Crs::Kind::Geographic;
    case PJ_TYPE_GEOCENTRIC_CRS: return Crs::Kind::Geocentric;
    case PJ_TYPE_PROJECTED_CRS: return Crs::Kind::Projected;
    case PJ_TYPE_VERTICAL_CRS: return Crs::Kind::Vertical;
    case PJ_TYPE_COMPOUND_CRS: return Crs::Kind::Compound;
    case PJ_TYPE_ENGINEERING_CRS: return Crs::Kind::Engineering;
    default: return Crs::Kind::Other;
  }
}

}  // namespace

// Parses the text once to fill in the name, kind and EPSG code, so that asking for these later
// needs no PROJ call. It expects WKT that PROJ itself wrote; free text has to go through
// fromUserInput.
Crs::Crs(std::string wkt2) : wkt(std::move(wkt2)) {
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  if (!pj) throw Exception("PROJ cannot read back its own WKT: " + ctx.takeError());
  const char* n = proj_get_name(pj.get());
  crsName = n ? n : "";
  PJ_TYPE type = proj_get_type(pj.get());
  // A bound CRS is another CRS with a transformation attached. The kind is taken from the CRS
  // inside, while the name and the EPSG code are still asked of the outer object.
  if (type == PJ_TYPE_BOUND_CRS) {
    Pj base(proj_get_source_crs(ctx.get(), pj.get()));
    if (base) type = proj_get_type(base.get());
  }
  crsKind = kindOf(type);
  epsgCode = ctx.identifyEpsg(pj.get());
}

// Whatever form the text has, a code, a PROJ string or WKT, it is turned into a PROJ object,
// checked, written out as WKT2:2019 and passed to the constructor. All values therefore hold the
// same form of text. Empty or unusable input throws.
Crs Crs::fromUserInput(const std::string& input) {
  std::string text = trimmed(input);
  if (text.empty()) throw Exception("no coordinate reference system given");
  // A PROJ string names an operation unless it says it is a CRS.
  if (startsWith(text, "+") && text.find("+type=crs") == std::string::npos) text += " +type=crs";
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.create(text);
  if (!pj) throw Exception("not a coordinate reference system: " + ctx.takeError());
  // PROJ reads more than CRSs: a pipeline, for example, parses without error but has no coordinate
  // system to offer.
  if (!proj_is_crs(pj.get())) throw Exception("not a coordinate reference system: PROJ reads it as an operation");
  const char* w = ctx.wkt(pj.get(), PJ_WKT2_2019);
  if (!w) throw Exception("PROJ cannot describe this coordinate reference system as WKT: " + ctx.takeError());
  return Crs(w);
}

// The EPSG database does not change while a process runs: each code is looked up once (every
// opened GeoTIFF names one), up to a few hundred codes.
Crs Crs::fromEpsg(int code) {
  static std::mutex lock;
  static std::map<int, Crs> known;
  {
    // Held just for the search, not during the PROJ lookup, so a slow code does not stop threads
    // that want a known one. Two threads may then look up the same new code; the later emplace
    // finds the key taken and changes nothing.
    std::lock_guard<std::mutex> hold(lock);
    auto it = known.find(code);
    if (it != known.end()) return it->second;
  }
  // An unknown code throws here, before the insertion, so failures are not remembered and are
  // tried again next time.
  Crs crs = fromUserInput("EPSG:" + std::to_string(code));
  std::lock_guard<std::mutex> hold(lock);
  // With 256 codes held, the next new one empties the map and becomes its sole entry. Callers are
  // not affected, since they were given copies.
  if (known.size() >= 256) known.clear();
  known.emplace(code, crs);
  return crs;
}

// Finds a two-dimensional geographic CRS of EPSG that uses the given EPSG datum. A code of 0 or
// less, the way this class writes an absent code, gives an empty CRS, and so does a datum without
// a match.
Crs Crs::geographicOfDatum(int datumEpsg) {
  if (datumEpsg <= 0) return Crs();
  ProjContext& ctx = ProjContext::current();
  const std::string code = std::to_string(datumEpsg);
  PJ_OBJ_LIST* list = proj_query_geodetic_crs_from_datum(ctx.get(), "EPSG", "EPSG", code.c_str(), "geographic 2D");
  Crs out;
  if (list && proj_list_get_count(list) > 0) {
    // Several CRSs may use one datum; the first in PROJ's list is taken.
    Pj first(proj_list_get(ctx.get(), list, 0));
    const char* w = first ? ctx.wkt(first.get(), PJ_WKT2_2019) : nullptr;
    if (w) out = Crs(w);
  }
  proj_list_destroy(list);
  // The message is dropped on purpose: finding nothing is an ordinary answer here and not an error
  // to report.
  ctx.takeError();
  return out;
}

// Every exception becomes an empty CRS, so a caller that needs the reason has to use
// fromUserInput.
Crs Crs::tryFromUserInput(const std::string& text) noexcept {
  try {
    return fromUserInput(text);
  } catch (...) {
    return Crs();
  }
}

std::string Crs::toProjJson() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  // Null stands for text that did not parse as well as for a CRS that PROJJSON cannot express;
  // both give an empty string.
  const char* j = pj ? proj_as_projjson(ctx.get(), pj.get(), nullptr) : nullptr;
  return j ? j : std::string();
}

// Tries Esri's WKT1 first, then GDAL's, and at last falls back to the stored WKT2. A CRS that is
// not empty thus always yields some text, though not always WKT1.
std::string Crs::toWkt1Esri() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  if (!pj) return wkt;
  // Keeps the whole text on one line.
  const char* opts[] = {"MULTILINE=NO", nullptr};
  for (PJ_WKT_TYPE t : {PJ_WKT1_ESRI, PJ_WKT1_GDAL}) {
    // The text belongs to the PROJ object, so the return copies it into a string before pj is
    // destroyed.
    const char* w = proj_as_wkt(ctx.get(), pj.get(), t, opts);
    if (w) return w;
  }
  return wkt;
}

// Unlike toWkt1Esri this has no fallback: a CRS that WKT1 cannot express gives an empty string, so
// the result is never WKT2.
std::string Crs::toWkt1() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  const char* w = pj ? ctx.wkt(pj.get(), PJ_WKT1_GDAL) : nullptr;
  return w ? w : std::string();
}

// An empty result means that PROJ has no such string for this CRS. Its message is discarded,
// because callers see just the empty text.
std::string Crs::toProjString() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  const char* s = pj ? proj_as_proj_string(ctx.get(), pj.get(), PJ_PROJ_5, nullptr) : nullptr;
  ctx.takeError();
  return s ? s : std::string();
}

// Part 0 of a compound CRS is the horizontal one and part 1 the vertical. Anything not compound is
// returned as it is, even a purely vertical CRS, so the result's kind still has to be checked.
Crs Crs::horizontal() const {
  if (crsKind != Kind::Compound) return *this;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj sub(pj ? proj_crs_get_sub_crs(ctx.get(), pj.get(), 0) : nullptr);
  const char* w = sub ? ctx.wkt(sub.get(), PJ_WKT2_2019) : nullptr;
  return w ? Crs(w) : Crs();
}

// A geographic CRS is its own base. Compound systems give an empty CRS, so take horizontal() first
// for those.
Crs Crs::geographicBase() const {
  if (crsKind == Kind::Geographic) return *this;
  if (crsKind != Kind::Projected) return Crs();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj base(pj ? proj_crs_get_geodetic_crs(ctx.get(), pj.get()) : nullptr);
  const char* w = base ? ctx.wkt(base.get(), PJ_WKT2_2019) : nullptr;
  return w ? Crs(w) : Crs();
}

// Counterpart of horizontal(), but stricter: a CRS without a vertical part gives an empty one and
// not itself.
Crs Crs::vertical() const {
  if (crsKind == Kind::Vertical) return *this;
  if (crsKind != Kind::Compound) return Crs();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj sub(pj ? proj_crs_get_sub_crs(ctx.get(), pj.get(), 1) : nullptr);
  const char* w = sub ? ctx.wkt(sub.get(), PJ_WKT2_2019) : nullptr;
  return w ? Crs(w) : Crs();
}

// Two empty CRSs are equal, and an empty one equals no other. Identical text is settled without
// PROJ. Otherwise PROJ compares the definitions and overlooks the axis order of geographic CRSs,
// so latitude-longitude matches longitude-latitude on the same datum. Text that does not parse
// counts as different.
bool Crs::isEquivalentTo(const Crs& other) const {
  if (empty() || other.empty()) return empty() && other.empty();
  if (wkt == other.wkt) return true;
  ProjContext& ctx = ProjContext::current();
  Pj a = ctx.parse(wkt), b = ctx.parse(other.wkt);
  if (!a || !b) return false;
  return proj_is_equivalent_to_with_ctx(ctx.get(), a.get(), b.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

// Does not throw for a missing key, a value that is not text or text that PROJ cannot read; each
// gives an empty CRS, so a file with a bad entry can still be opened.
Crs Crs::fromMetadata(const MetadataReader* metadata) {
  if (!metadata || !metadata->keyExists(kCrsWktKey)) return Crs();
  const MetadataElement& e = metadata->getValue(kCrsWktKey);
  if (e.empty() || e.type() != MetadataValue::TYPE_ASCII) return Crs();
  const char* text = static_cast<const char*>(*e);
  return text ? tryFromUserInput(text) : Crs();
}

namespace {

// The first axis's unit of a projected CRS: EPSG code (0 without one) and metres per unit.
bool axisUnit(ProjContext& ctx, const PJ* crs, int& code, double& toMetres) {
  // The outputs are written just before the successful return, so after a failure the caller's
  // starting values still stand. projection() relies on this for its default of one metre per
  // unit.
  Pj cs(proj_crs_get_coordinate_system(ctx.get(), crs));
  if (!cs || proj_cs_get_axis_count(ctx.get(), cs.get()) < 1) return false;
  const char* auth = nullptr;
  const char* unitCode = nullptr;
  double factor = 0;
  if (!proj_cs_get_axis_info(ctx.get(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr, &auth, &unitCode))
    return false;
  // A unit from another authority, or without a code, gets 0 but keeps its factor. The US survey
  // foot gives 9003 and about 0.3048006.
  code = auth && unitCode && std::strcmp(auth, "EPSG") == 0 ? std::atoi(unitCode) : 0;
  toMetres = factor;
  return true;
}

// Common end of the functions that alter a CRS. The changed object goes out as WKT and back
// through fromUserInput, so its name, kind and code are worked out afresh. A null object, from a
// failed parse or a refused change, throws with what in front of PROJ's message.
Crs fromPj(ProjContext& ctx, const Pj& pj, const char* what) {
  const char* w = pj ? ctx.wkt(pj.get(), PJ_WKT2_2019) : nullptr;
  if (!w) throw Exception(std::string(what) + ": " + ctx.takeError());
  return Crs::fromUserInput(w);
}

}  // namespace

namespace {

// Looks at the first identifier alone. A null object, an object without a code and one from
// another authority all give 0.
int epsgCodeOf(const PJ* obj) {
  const char* auth = obj ? proj_get_id_auth_name(obj, 0) : nullptr;
  const char* code = obj ? proj_get_id_code(obj, 0) : nullptr;
  return auth && code && std::strcmp(auth, "EPSG") == 0 ? std::atoi(code) : 0;
}

}  // namespace

// Takes the map projection out of a projected CRS as a method and a list of EPSG parameter codes
// with values. Angles come out in degrees, lengths in the CRS's own unit and scales as plain
// ratios. Other kinds, and CRSs whose method cannot be read, give a result without parameters.
Crs::Projection Crs::projection() const {
  Projection out;
  if (crsKind != Kind::Projected) return out;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj op(pj ? proj_crs_get_coordoperation(ctx.get(), pj.get()) : nullptr);
  if (!op) return out;
  const char *name = nullptr, *auth = nullptr, *code = nullptr;
  if (!proj_coordoperation_get_method_info(ctx.get(), op.get(), &name, &auth, &code)) return out;
  out.methodName = name ? name : "";
  // 0 for a method without an EPSG code, which can then be told by its name alone.
  out.method = auth && code && std::strcmp(auth, "EPSG") == 0 ? std::atoi(code) : 0;
  int unitCode = 0;
  double metresPerUnit = 1;
  axisUnit(ctx, pj.get(), unitCode, metresPerUnit);
  const int n = proj_coordoperation_get_param_count(ctx.get(), op.get());
  for (int i = 0; i < n; ++i) {
    const char *pAuth = nullptr, *pCode = nullptr, *category = nullptr;
    double value = 0, factor = 1;
    if (!proj_coordoperation_get_param(ctx.get(), op.get(), i, nullptr, &pAuth, &pCode, &value, nullptr, &factor,
                                       nullptr, nullptr, nullptr, &category))
      continue;
    // Parameters are known to callers by EPSG code, so one without it is left out and the list may
    // be shorter than n.
    if (!pAuth || !pCode || std::strcmp(pAuth, "EPSG") != 0) continue;
    // Values already in degrees or in the CRS's unit are kept as written, not rounded through
    // radians or metres.
    const std::string kind = category ? category : "";
    // PROJ gives an angle unit's factor in radians, so this is the factor of a value already in
    // degrees.
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    // An angle of 100 grads has the factor pi/200 and becomes 90 degrees. A false easting of
    // 500000 metres in a CRS measured in US survey feet becomes 500000 / 0.3048006, about
    // 1640416.67. The small tolerances let a factor that differs by rounding alone count as the
    // same unit.
    if (kind == "angular" && std::fabs(factor - kDegree) > 1e-15)
      value = value * factor / kDegree;
    else if (kind == "linear" && metresPerUnit > 0 && std::fabs(factor - metresPerUnit) > 1e-15 * metresPerUnit)
      value = value * factor / metresPerUnit;
    else if (kind == "scale")
      value *= factor;
    out.parameters.emplace_back(std::atoi(pCode), value);
  }
  return out;
}

// Collects the datum, its ellipsoid and its prime meridian, each with an EPSG code or 0. Kinds
// other than projected and geographic give the default values, and a part PROJ cannot supply keeps
// its default.
Crs::Datum Crs::datum() const {
  Datum out;
  if (crsKind != Kind::Projected && crsKind != Kind::Geographic) return out;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  // The forced form also answers for a CRS defined on a datum ensemble, as WGS 84 is in newer EPSG
  // data, where the plain call returns null.
  Pj d(pj ? proj_crs_get_datum_forced(ctx.get(), pj.get()) : nullptr);
  if (!d) return out;
  out.datum = epsgCodeOf(d.get());
  const char* n = proj_get_name(d.get());
  out.datumName = n ? n : "";
  Pj e(proj_get_ellipsoid(ctx.get(), d.get()));
  if (e) {
    out.ellipsoid = epsgCodeOf(e.get());
    const char* en = proj_get_name(e.get());
    out.ellipsoidName = en ? en : "";
    double minor = 0;
    int computed = 0;
    proj_ellipsoid_get_parameters(ctx.get(), e.get(), &out.semiMajorMetres, &minor, &computed, &out.inverseFlattening);
  }
  Pj pm(proj_get_prime_meridian(ctx.get(), d.get()));
  if (pm) {
    out.primeMeridian = epsgCodeOf(pm.get());
    // The longitude is in the meridian's own unit. Paris, at 2.5969213 grads, becomes 2.33722917
    // degrees; a value already in degrees is kept without rounding.
    double lon = 0, factor = 1;
    if (proj_prime_meridian_get_parameters(ctx.get(), pm.get(), &lon, &factor, nullptr))
      out.primeMeridianDegrees = std::fabs(factor - 3.14159265358979323846 / 180.0) > 1e-15
                                     ? lon * factor * 180.0 / 3.14159265358979323846
                                     : lon;
  }
  return out;
}

// 0 means either that the CRS is not projected or that its unit has no EPSG code.
// linearUnitToMetres tells the two apart, since it still gives a factor for a unit without a code.
int Crs::linearUnitEpsg() const {
  if (crsKind != Kind::Projected) return 0;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  int code = 0;
  double f = 0;
  return pj && axisUnit(ctx, pj.get(), code, f) ? code : 0;
}

// 0 is no valid factor, so callers have to test for it before dividing.
double Crs::linearUnitToMetres() const {
  if (crsKind != Kind::Projected) return 0;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  int code = 0;
  double f = 0;
  return pj && axisUnit(ctx, pj.get(), code, f) ? f : 0;
}

// The same name returns a copy at once and spares the trip through PROJ.
Crs Crs::withName(const std::string& newName) const {
  if (empty() || newName == crsName) return *this;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj renamed(pj ? proj_alter_name(ctx.get(), pj.get(), newName.c_str()) : nullptr);
  return fromPj(ctx, renamed, "cannot rename the coordinate reference system");
}

// An epsgUnit of 0 passes neither authority nor code, so the unit is defined by its name and
// factor alone. The axis unit changes, while the projection's parameters keep the units they were
// written in.
Crs Crs::withLinearUnit(const std::string& unitName, double toMetres, int epsgUnit) const {
  if (crsKind != Kind::Projected) throw Exception("only a projected coordinate reference system has a linear unit");
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  const std::string code = std::to_string(epsgUnit);
  Pj altered(pj ? proj_crs_alter_cs_linear_unit(ctx.get(), pj.get(), unitName.c_str(), toMetres,
                                                epsgUnit ? "EPSG" : nullptr, epsgUnit ? code.c_str() : nullptr)
                : nullptr);
  return fromPj(ctx, altered, "cannot change the linear unit");
}

// Puts the same projection on another geographic CRS. No coordinates are converted: the same
// numbers may then mean slightly different places.
Crs Crs::withGeographicBase(const Crs& geographic) const {
  if (crsKind != Kind::Projected || geographic.kind() != Kind::Geographic)
    throw Exception("a geographic base belongs to a projected coordinate reference system");
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt), base = ctx.parse(geographic.wkt);
  Pj altered(pj && base ? proj_crs_alter_geodetic_crs(ctx.get(), pj.get(), base.get()) : nullptr);
  return fromPj(ctx, altered, "cannot change the geographic base");
}

Crs Crs::compound(const Crs& horizontal, const Crs& vertical) {
  if (horizontal.empty() || vertical.kind() != Kind::Vertical)
    throw Exception("a compound coordinate reference system needs a horizontal and a vertical one");
  ProjContext& ctx = ProjContext::current();
  Pj h = ctx.parse(horizontal.wkt), v = ctx.parse(vertical.wkt);
  // The joined name has the form "WGS 84 / UTM zone 33N + EGM96 height".
  const std::string name = horizontal.name() + " + " + vertical.name();
  Pj c(h && v ? proj_create_compound_crs(ctx.get(), name.c_str(), h.get(), v.get()) : nullptr);
  return fromPj(ctx, c, "cannot make a compound coordinate reference system");
}

}  // namespace Support
}  // namespace Vandrel
