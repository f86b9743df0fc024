#pragma once
// World files: the six-number text files that georeference an image lying beside them, and
// the ".prj" files that give their coordinate system.

#include <string>
#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Parses a world file's text: x scale, y rotation, x rotation, y scale, then the map position of
/// the centre of the upper-left pixel. False, with geo untouched, when the text is not one.
VD_SUPPORT_API bool parseWorldFile(const std::string& text, GeoInfo& geo);

/// Looks beside image for a world file with one of the suffixes (tried in order, each also in
/// upper case) and fills geo from the first one that parses. False when there is none.
VD_SUPPORT_API bool readWorldFile(const FileSpecification& image, const std::vector<std::string>& suffixes,
                                  GeoInfo& geo);

/// The six lines of a world file for geo, each number in its shortest exact form.
VD_SUPPORT_API std::string worldFileText(const GeoInfo& geo);

/// Writes geo as a world file; IOException naming the file on failure.
VD_SUPPORT_API void writeWorldFile(const FileSpecification& file, const GeoInfo& geo);

/// The CRS of the ".prj" (or ".PRJ") file beside image, the image's suffix replaced: any WKT
/// (ESRI's dialect included) or other text PROJ reads. Empty when there is none or it does not
/// parse.
VD_SUPPORT_API Crs readPrjFile(const FileSpecification& image);

}  // namespace Support
}  // namespace Vandrel
