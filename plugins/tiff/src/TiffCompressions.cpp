// Names of compression schemes, as info shows them.

#include <tiffio.h>

#include <string>

#include <vandrel/tiff/TiffFormat.h>

#include "TiffSlide.h"

namespace Vandrel {
namespace Tiff {

std::string compressionName(int code) {
  switch (code) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "DEFLATE";
    case kJpeg2000YCbCr: return "JPEG 2000 YCbCr";
    case kJpeg2000Rgb: return "JPEG 2000 RGB";
    default: break;
  }
  // libtiff's own names for the rest, configured in this build or not.
  if (code > 0 && code < 65536)
    if (const TIFFCodec* codec = TIFFFindCODEC(static_cast<uint16_t>(code)))
      if (codec->name && *codec->name) return codec->name;
  return "code " + std::to_string(code);
}

}  // namespace Tiff
}  // namespace Vandrel
