/*
 * Handles what slide-scanner TIFFs add to plain ones: JPEG 2000 tiles, the names of associated
 * images and the fields packed into the image description. isSlideDescription is the gate for the
 * last two, so other files get an empty name and no extra metadata. The functions share no state,
 * and JPEG 2000 support is settled when the plug-in is built.
 */
#include "TiffSlide.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/support/SharedImageSource.h>
#include <vandrel/tiff/TiffFormat.h>

#ifdef VD_TIFF_WITH_JPEG2000
#include <vandrel/jpeg2000/Codestream.h>
#endif

namespace Vandrel {
namespace Tiff {

bool canDecodeJpeg2000() {
#ifdef VD_TIFF_WITH_JPEG2000
  return true;
#else
  return false;
#endif
}

// Throws DataFormatException when built without the decoder; canDecodeJpeg2000 tells beforehand,
// as it depends on the same macro.
void decodeJpeg2000Tile(const uint8_t* data, size_t n, int width, int height, int samples, int sampleBytes, bool ycc,
                        uint8_t* out, size_t rowBytes, const std::string& name) {
#ifdef VD_TIFF_WITH_JPEG2000
  Jpeg2000::decodeCodestream(data, n, width, height, samples, sampleBytes, ycc, out, rowBytes, name);
#else
  (void)data, (void)n, (void)width, (void)height, (void)samples, (void)sampleBytes, (void)ycc, (void)out,
      (void)rowBytes;
  throw DataFormatException((name + ": this build has no JPEG 2000 decoder").c_str());
#endif
}

namespace {

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

// A text shorter than the prefix simply compares unequal. The trailing space is part of the match.
bool isSlideDescription(const std::string& firstDescription) { return firstDescription.compare(0, 7, "Aperio ") == 0; }

std::string associatedName(const std::string& firstDescription, const std::string& description, int index, bool tiled) {
  if (!isSlideDescription(firstDescription)) return std::string();
  // The second line names label and macro images.
  const size_t eol = description.find('\n');
  const std::string second = eol == std::string::npos ? std::string() : description.substr(eol + 1);
  // A prefix is enough, so a second line "label 387x463" gives "label". This goes before the
  // position test, so a stripped image at index 1 that names itself macro is not taken for the
  // thumbnail.
  for (const char* word : {"label", "macro"})
    if (second.compare(0, std::char_traits<char>::length(word), word) == 0) return word;
  // The stripped image right after the full one is the thumbnail.
  if (index == 1 && !tiled) return "thumbnail";
  return std::string();
}

void addSlideMetadata(ZolvarMetadata& meta, const std::string& description) {
  // A slide scanner's description: a first line naming it, then "|key = value" fields.
  if (!isSlideDescription(description) || description.find('|') == std::string::npos) return;
  std::vector<MetadataElement> items;
  size_t at = description.find('|');
  int fields = 0;
  // Skipped fields count towards the 256 as well, which bounds the work on a very long
  // description.
  while (at != std::string::npos && ++fields <= 256) {
    const size_t next = description.find('|', at + 1);
    const std::string field = description.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    const size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(field.substr(0, eq));
    const std::string value = trim(field.substr(eq + 1));
    if (key.empty() || key.size() > 64) continue;
    // Makes keys uniform before they are compared below: "AppMag" becomes APPMAG and "Exposure
    // Time" becomes EXPOSURE_TIME.
    for (char& c : key)
      c = std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c))) : '_';
    if (key == "MPP" || key == "APPMAG") {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      // Text that does not start with a positive number adds no numeric entry and is kept as text
      // below. A valid APPMAG is stored both ways, a valid MPP only as a number.
      if (end != value.c_str() && v > 0) {
        Support::addNumber(meta, key == "MPP" ? Keys::kSlideMpp : Keys::kSlideMagnification, v);
        if (key == "MPP") continue;  // the number stands for the text
      }
    }
    items.emplace_back(Keys::kSlidePrefix + key, value.c_str());
  }
  if (!items.empty()) meta.insert(items.data(), items.data() + items.size());
}

}  // namespace Tiff
}  // namespace Vandrel
