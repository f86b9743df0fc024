#pragma once
// The PNG format plug-in: reading PNG files as image sources.

#include <memory>
#include <string>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/png/Export.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/ByteSource.h>

namespace Vandrel {

class FileSpecification;
class URL;

namespace Png {

/// The format identifier of PNG sources ("png" in ASCII).
constexpr int kFormatID = 0x706E67;

/// Installs the PNG factory in ImageSourceImpRegistry: extension "png", MIME type "image/png" and
/// kFormatID. A file is taken only when it starts with the PNG signature. Idempotent.
///
/// What a PNG source delivers, one level (full resolution only), strip by strip and row by row,
/// so memory does not grow with the image (interlaced files are the exception: they are decoded
/// whole, within the limits gate's memory of one decode):
/// - gray: Grayscale, 1 sample; gray + alpha: ColorSpace(Grayscale, 2); RGB: RGB, 3 samples;
///   RGBA: ColorSpace(RGB, 4); all interleaved, UInt8 for 1 to 8-bit files, UInt16 for 16-bit.
/// - gray of 1, 2 or 4 bits is scaled to 0..255 (1-bit white is 255);
/// - palette files are delivered as the RGB (or, with transparency, RGBA) colours of their
///   entries, UInt8; a tRNS colour key on gray or RGB becomes an alpha sample.
/// - georeferencing from a world file beside the image: .pgw, .pngw, .wld (each also in upper
///   case), else all zero.
/// - metadata (a ZolvarMetadata): PNG::BIT_DEPTH and PNG::COLOR_TYPE (the file's own: "gray",
///   "gray+alpha", "rgb", "rgba", "palette"), PNG::INTERLACE ("none", "adam7"), and each text
///   chunk as PNG::TEXT::<keyword> (at most 64 KiB of text each).
/// Damaged files give an IOException naming the file and what libpng found (with the row for
/// damaged image data), a checksum error in any chunk included. Sides, rows and whole interlaced
/// images pass Support::Limits before anything is allocated for them, and no block libpng asks for
/// while reading the header may exceed 32 MiB (a chunk claiming more is dropped or refused).
/// Decoders of one source may run on several threads at once: each reads through its own handle.
VD_PNG_API void registerFormat();

/// Opens a PNG file without the registry (with a world file beside it); IOException when it is
/// not a readable PNG file.
VD_PNG_API SmartPointer<ImageSource> open(const FileSpecification& file);

/// Opens PNG bytes from anywhere (a file, memory, a web server); location names them in errors and
/// is the source's location. A world file is looked for only when bytes->isLocal(). Every decode
/// reads the bytes again from the start.
VD_PNG_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

/// open() over a copy of bytes held in memory; name is used in error texts.
VD_PNG_API SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name);

/// Metadata keys of a PNG source.
namespace Keys {
inline constexpr const char* kBitDepth = "PNG::BIT_DEPTH";    ///< the file's bits per sample
inline constexpr const char* kColorType = "PNG::COLOR_TYPE";  ///< "gray", "gray+alpha", "rgb", "rgba", "palette"
inline constexpr const char* kInterlace = "PNG::INTERLACE";   ///< "none", "adam7"
/// Each text chunk as "PNG::TEXT::<keyword>".
inline constexpr const char* kTextPrefix = "PNG::TEXT::";
}  // namespace Keys

}  // namespace Png
}  // namespace Vandrel
