#pragma once
// The nodata value a reader filed in a source's metadata.

#include <cstdlib>

#include <vandrel/metadata/MetadataReader.h>

namespace Vandrel {
namespace Support {

/// The value of "GDAL::NODATA" (a number, or a text that starts with one); false when there is none.
inline bool sourceNoData(const MetadataReader* m, double& out) {
  if (!m || !m->keyExists("GDAL::NODATA")) return false;
  const MetadataElement& e = m->getValue("GDAL::NODATA");
  if (e.empty() || e.getDimensions().getWidth() < 0) return false;
  const MetadataValue& v = *e;
  if (v.type() == MetadataValue::TYPE_DOUBLE) return out = static_cast<double>(v), true;
  if (v.type() == MetadataValue::TYPE_FLOAT) return out = static_cast<float>(v), true;
  if (v.type() != MetadataValue::TYPE_ASCII) return false;
  const char* s = static_cast<const char*>(v);
  if (!s || !*s) return false;
  char* end = nullptr;
  out = std::strtod(s, &end);
  return end && end != s;
}

}  // namespace Support
}  // namespace Vandrel
