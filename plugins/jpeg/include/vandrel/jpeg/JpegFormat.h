#pragma once
// The JPEG format plug-in: reading JPEG files as multi-resolution image sources.

#include <memory>
#include <string>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/jpeg/Export.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/ByteSource.h>

namespace Vandrel {

class FileSpecification;
class URL;

namespace Jpeg {

/// The format identifier of JPEG sources ("jpg" in ASCII).
constexpr int kFormatID = 0x6A7067;

/// Installs the JPEG factory in ImageSourceImpRegistry: extensions "jpg", "jpeg", "jpe", "jfif",
/// MIME type "image/jpeg" and kFormatID. A file is taken only when it starts with a JPEG start
/// marker. Idempotent.
///
/// What a JPEG source delivers, baseline and progressive alike, strip by strip:
/// - gray: Grayscale, 1 sample; YCbCr and RGB files: RGB, 3 samples; CMYK and YCCK files: CMYK,
///   4 samples (0 is no ink; files with Adobe's marker store ink inverted and are turned back);
///   all interleaved UInt8.
/// - four levels: level n (1 to 3) is decoded at 1 / 2^n of full size by the codec's DCT scaling,
///   so it costs a fraction of a full decode; its sides are the full sides halved n times, each
///   halving rounding up. A decode asked for another level is an InvalidArgumentException.
/// - windows: only the rows down to the window's last are decoded, rows above it are skipped and
///   only the blocks of its columns are decoded. Baseline files decode in memory that does not
///   grow with the image; progressive files keep every coefficient (2 bytes per sample), which
///   passes the limits gate (Support::Limits, the memory of one decode) first; files of more
///   than 1000 scans are refused.
/// - georeferencing from a world file beside the image: .jgw, .jpgw, .jpegw, .wld (each also in
///   upper case), else all zero.
/// - metadata (a ZolvarMetadata): JPEG::COLOR_SPACE (the file's: "gray", "ycbcr", "rgb", "cmyk",
///   "ycck"), JPEG::PROGRESSIVE ("yes", "no").
/// Damaged files give an IOException naming the file and what libjpeg found: data that ends
/// early, bad entropy codes and markers where data should be are errors, not grey patches.
/// Decoders of one source may run on several threads at once: each reads through its own handle.
VD_JPEG_API void registerFormat();

/// Opens a JPEG file without the registry (with a world file beside it); IOException when it is not
/// a readable one.
VD_JPEG_API SmartPointer<ImageSource> open(const FileSpecification& file);

/// Opens the bytes from anywhere (a file, memory, a web server); location names them in errors and
/// is the source's location. A world file is looked for only when bytes->isLocal().
VD_JPEG_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

/// open() over a copy of bytes held in memory; name is used in error texts.
VD_JPEG_API SmartPointer<ImageSource> openBytes(const std::string& bytes, const std::string& name);

/// Metadata keys of a JPEG source.
namespace Keys {
inline constexpr const char* kColorSpace = "JPEG::COLOR_SPACE";   ///< the file's colour space
inline constexpr const char* kProgressive = "JPEG::PROGRESSIVE";  ///< "yes", "no"
}  // namespace Keys

}  // namespace Jpeg
}  // namespace Vandrel
