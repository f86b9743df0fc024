// The CRS value type on PROJ. A CRS is kept as WKT2 text; every query parses it again in a PROJ
// context of the calling thread, so values are plain data that any thread may copy and use.

#include <vandrel/support/Crs.h>

#include <proj.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <vandrel/common/Exception.h>

#include "ProjContext.h"

namespace Vandrel {
namespace Support {

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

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

Crs::Crs(std::string wkt2) : wkt(std::move(wkt2)) {
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  if (!pj) throw Exception("PROJ cannot read back its own WKT: " + ctx.takeError());
  const char* n = proj_get_name(pj.get());
  crsName = n ? n : "";
  PJ_TYPE type = proj_get_type(pj.get());
  if (type == PJ_TYPE_BOUND_CRS) {
    Pj base(proj_get_source_crs(ctx.get(), pj.get()));
    if (base) type = proj_get_type(base.get());
  }
  crsKind = kindOf(type);
  epsgCode = ctx.identifyEpsg(pj.get());
}

Crs Crs::fromUserInput(const std::string& input) {
  std::string text = trimmed(input);
  if (text.empty()) throw Exception("no coordinate reference system given");
  // A PROJ string names an operation unless it says it is a CRS.
  if (startsWith(text, "+") && text.find("+type=crs") == std::string::npos) text += " +type=crs";
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.create(text);
  if (!pj) throw Exception("not a coordinate reference system: " + ctx.takeError());
  if (!proj_is_crs(pj.get())) throw Exception("not a coordinate reference system: PROJ reads it as an operation");
  const char* w = ctx.wkt(pj.get(), PJ_WKT2_2019);
  if (!w) throw Exception("PROJ cannot describe this coordinate reference system as WKT: " + ctx.takeError());
  return Crs(w);
}

Crs Crs::fromEpsg(int code) { return fromUserInput("EPSG:" + std::to_string(code)); }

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
  const char* j = pj ? proj_as_projjson(ctx.get(), pj.get(), nullptr) : nullptr;
  return j ? j : std::string();
}

std::string Crs::toWkt1Esri() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  if (!pj) return wkt;
  const char* opts[] = {"MULTILINE=NO", nullptr};
  for (PJ_WKT_TYPE t : {PJ_WKT1_ESRI, PJ_WKT1_GDAL}) {
    const char* w = proj_as_wkt(ctx.get(), pj.get(), t, opts);
    if (w) return w;
  }
  return wkt;
}

std::string Crs::toWkt1() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  const char* w = pj ? ctx.wkt(pj.get(), PJ_WKT1_GDAL) : nullptr;
  return w ? w : std::string();
}

std::string Crs::toProjString() const {
  if (empty()) return std::string();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  const char* s = pj ? proj_as_proj_string(ctx.get(), pj.get(), PJ_PROJ_5, nullptr) : nullptr;
  ctx.takeError();
  return s ? s : std::string();
}

Crs Crs::horizontal() const {
  if (crsKind != Kind::Compound) return *this;
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj sub(pj ? proj_crs_get_sub_crs(ctx.get(), pj.get(), 0) : nullptr);
  const char* w = sub ? ctx.wkt(sub.get(), PJ_WKT2_2019) : nullptr;
  return w ? Crs(w) : Crs();
}

Crs Crs::vertical() const {
  if (crsKind == Kind::Vertical) return *this;
  if (crsKind != Kind::Compound) return Crs();
  ProjContext& ctx = ProjContext::current();
  Pj pj = ctx.parse(wkt);
  Pj sub(pj ? proj_crs_get_sub_crs(ctx.get(), pj.get(), 1) : nullptr);
  const char* w = sub ? ctx.wkt(sub.get(), PJ_WKT2_2019) : nullptr;
  return w ? Crs(w) : Crs();
}

bool Crs::isEquivalentTo(const Crs& other) const {
  if (empty() || other.empty()) return empty() && other.empty();
  if (wkt == other.wkt) return true;
  ProjContext& ctx = ProjContext::current();
  Pj a = ctx.parse(wkt), b = ctx.parse(other.wkt);
  if (!a || !b) return false;
  return proj_is_equivalent_to_with_ctx(ctx.get(), a.get(), b.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

}  // namespace Support
}  // namespace Vandrel
