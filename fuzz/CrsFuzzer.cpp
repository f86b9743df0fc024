// Coordinate system texts from outside (a ".prj", a command line's CRS): read as any PROJ input
// and described in every form the writers use.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Crs.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // As a ".prj" is read: text only, at most 64 KiB.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 64 * 1024 || text.find('\0') != std::string::npos) return 0;
  using Vandrel::Support::Crs;
  const Crs crs = Crs::tryFromUserInput(text);
  if (crs.empty()) return 0;
  try {
    (void)crs.toProjJson();
    (void)crs.toWkt1Esri();
    (void)crs.toProjString();
    (void)crs.isEquivalentTo(crs.horizontal());
    (void)crs.geographicBase().epsg();
    (void)crs.projection();
    (void)crs.datum();
    (void)crs.linearUnitToMetres();
  } catch (const Vandrel::Exception&) {
  }
  return 0;
}
