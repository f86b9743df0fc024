#pragma once
// The PPM / PGM format plug-in: reading binary portable pixmaps and graymaps as image sources.

#include <memory>
#include <string>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/ppm/Export.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/ByteSource.h>

namespace Vandrel {

class FileSpecification;
class URL;

namespace Ppm {

/// The format identifier of PPM and PGM sources ("ppm" in ASCII).
constexpr int kFormatID = 0x70706D;

/// Installs the factory in ImageSourceImpRegistry: extensions "ppm", "pgm", "pnm", MIME types
/// "image/x-portable-pixmap", "image/x-portable-graymap", and kFormatID. A file is taken only when
/// it starts with "P5" or "P6". Idempotent.
///
/// What a source delivers, one level, strip by strip, reading only the rows a window needs:
/// - P5 (graymap): Grayscale, 1 sample; P6 (pixmap): RGB, 3 samples; interleaved;
/// - UInt8 when the file's maximum value is below 256, else UInt16; samples as stored (a file with
///   the maximum 1000 gives 0 to 1000), the maximum in the metadata as PPM::MAXVAL;
/// - the header's comments, joined by line ends, as PPM::COMMENT;
/// - georeferencing from a world file beside the image (.ppw, .pgw, .wld), else all zero.
/// The text formats (P1 to P3) and bitmaps (P4) are refused. A header that is malformed, or claims
/// more pixels than the file holds, is an IOException naming the file; sides and rows pass
/// Support::Limits first.
VD_PPM_API void registerFormat();

/// Opens a P5 or P6 file without the registry (with a world file beside it); IOException when it is not
/// a readable one.
VD_PPM_API SmartPointer<ImageSource> open(const FileSpecification& file);

/// Opens the bytes from anywhere (a file, memory, a web server); location names them in errors and
/// is the source's location. A world file is looked for only when bytes->isLocal().
VD_PPM_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

/// open() over a copy of bytes held in memory; name is used in error texts.
VD_PPM_API SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name);

/// Metadata keys of a PPM or PGM source.
namespace Keys {
inline constexpr const char* kMaxval = "PPM::MAXVAL";    ///< the header's maximum value
inline constexpr const char* kComment = "PPM::COMMENT";  ///< the header's comments, when it has any
}  // namespace Keys

}  // namespace Ppm
}  // namespace Vandrel
