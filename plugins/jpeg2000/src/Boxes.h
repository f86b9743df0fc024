#pragma once
// The boxes of a JP2 file that OpenJPEG leaves to its caller: palettes, georeferencing, XML.

#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/support/ByteSource.h>

namespace Vandrel {
namespace Jpeg2000 {

/// What the signature says the bytes are.
enum class Kind { None, Jp2, Codestream };
Kind kindOf(const uint8_t* head, size_t n);

struct Palette {
  int entries = 0;
  int columns = 0;
  int bits = 0;  ///< of the widest column
  bool isSigned = false;
  std::vector<int32_t> values;  ///< entries x columns
};

struct Boxes {
  Palette palette;                                ///< entries == 0 without a pclr box
  int colourSpace = -1;                           ///< the colr box's enumerated space, -1 without one
  std::vector<uint8_t> geoTiff;                   ///< the GeoTIFF of a GeoJP2 uuid box
  std::vector<std::string> xml;                   ///< XML boxes, at the top or inside associations
  bool channelDefinitions = false;                ///< a cdef box: OpenJPEG's JP2 decoder orders the channels
  uint64_t codestream = 0, codestreamLength = 0;  ///< the first jp2c box's content
};

/// Walks the boxes of a JP2 file (headers and small boxes only; the codestream is not read).
/// Damaged boxes end the walk: what was found before them is kept.
Boxes readBoxes(Support::ByteSource& bytes);

}  // namespace Jpeg2000
}  // namespace Vandrel
