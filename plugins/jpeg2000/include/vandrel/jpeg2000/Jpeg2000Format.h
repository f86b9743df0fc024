#pragma once
// The JPEG 2000 plug-in: JP2 files and raw codestreams (J2K) on OpenJPEG.
//
// Files: suffixes jp2, j2k, j2c, jpc, jpx, jpf; MIME types image/jp2 and image/j2k; format
// identifier kFormatID. A file is taken when it starts with the JP2 signature box or a codestream's
// SOC and SIZ markers.
//
// Levels: the codestream's resolution levels are the image's first levels (level n is decoded with
// n resolution levels discarded, so only the wavelet data it needs is read). Below the coarsest one
// further levels are made by halving, a 2x2 box average (the upper-left pixel for palettes), down
// to the first whose larger side is at most 256 pixels. Level n is the full size halved n times,
// rounding up; on an image whose origin on the reference grid is not (0, 0) a level may be a pixel
// smaller than that, and the missing column or row is the default pixel.
//
// Samples are delivered interleaved, every component in order (alpha rides along), as UInt8 for
// unsigned components of up to 8 bits (fewer bits scaled to 0..255), UInt16 for 9 to 16 bits, and
// for signed components Int8 or Int16. Components of more than 16 bits or subsampled ones are
// refused with DataFormatException. Colour spaces: 1 or 2 components Grayscale (with the count),
// 3 or 4 RGB (sYCC is converted to RGB), 4 of a CMYK file CMYK, any other count Multispectral.
// A JP2 palette over one component of up to 1024 entries of 3 or 4 unsigned columns is
// delivered as Grayscale indices (UInt8 up to 256 entries, else UInt16) with the palette as the
// properties' Clut; other palettes are expanded to their colours.
//
// Georeferencing: a GeoJP2 box (a GeoTIFF in a uuid box), else a GML rectified grid in an XML box
// (GMLJP2), else a world file beside a local file (j2w, jpw, wld), else all zero. The EPSG code,
// when one is given, is in the metadata.
//
// Decoding touches only the code-blocks and tiles of the window. A tiled codestream is decoded in
// pieces of its tiles on the shared pool (Support::ThreadPool), each piece from its tiles' own
// bytes (the tile-part headers are walked once), OpenJPEG's own threads sharing out the pool's
// size; other codestreams with OpenJPEG's threads as many as the pool has. Large windows are
// decoded in bands of rows within Support::Limits' decode memory, which also bounds what OpenJPEG
// holds for every tile's coding parameters (so the number of tiles), times the pieces decoded at
// once. Every size taken from a header passes Support::Limits before anything is allocated for it. Errors: bytes
// OpenJPEG cannot read are an IOException naming the file; damaged image data a DataFormatException naming the file and
// level; OpenJPEG's messages are caught per decode, never printed, and carried into those texts.

#include <memory>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/jpeg2000/Export.h>
#include <vandrel/source/ImageFormat.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/support/Crs.h>

namespace Vandrel {

class FileSpecification;
class ImageSource;
class URL;

namespace Jpeg2000 {

/// "JP2 " in ASCII.
inline constexpr VDImageFormatID kFormatID = static_cast<VDImageFormatID>(0x4A503220);
inline constexpr const char* kMimeType = "image/jp2";

/// Installs the factory in ImageSourceImpRegistry under its suffixes, MIME types and identifier.
/// Idempotent and safe from several threads.
VD_JPEG2000_API void registerFormat();

/// True when the first bytes are those of a JP2 file or a codestream.
VD_JPEG2000_API bool sniff(const void* head, size_t n);

/// Opens a local file without the registry. IOException naming it when it is not JPEG 2000 that
/// OpenJPEG can read; DataFormatException for a layout this plug-in cannot deliver.
VD_JPEG2000_API SmartPointer<ImageSource> open(const FileSpecification& file);

/// Opens JPEG 2000 bytes from anywhere; location names them in errors and is the source's
/// location. World files are looked for only when bytes->isLocal().
VD_JPEG2000_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

/// Metadata keys. Numbers are single numeric cells, texts text cells.
namespace Keys {
inline constexpr const char* kCodec = "JPEG2000::CODEC";              ///< "JP2" or "J2K"
inline constexpr const char* kResolutions = "JPEG2000::RESOLUTIONS";  ///< resolution levels in the codestream
inline constexpr const char* kTileWidth = "JPEG2000::TILEWIDTH";
inline constexpr const char* kTileHeight = "JPEG2000::TILEHEIGHT";
inline constexpr const char* kLayers = "JPEG2000::QUALITYLAYERS";
inline constexpr const char* kProgression = "JPEG2000::PROGRESSION";  ///< "LRCP", "RLCP", "RPCL", "PCRL" or "CPRL"
inline constexpr const char* kReversible = "JPEG2000::REVERSIBLE";    ///< 1 for the 5/3 wavelet, 0 for 9/7
inline constexpr const char* kBits = "JPEG2000::BITS";                ///< of the first component
inline constexpr const char* kSigned = "JPEG2000::SIGNED";            ///< 1 for signed samples
inline constexpr const char* kComponents = "JPEG2000::COMPONENTS";
/// The EPSG code of a GeoJP2 or GMLJP2 box, under the key the TIFF plug-in uses.
inline constexpr const char* kEpsg = Support::kEpsgKey;
inline constexpr const char* kCitation = Support::kCitationKey;
/// "GeoJP2" or "GMLJP2": where the georeferencing came from.
inline constexpr const char* kGeoSource = "JPEG2000::GEOREFERENCING";
/// The srsName of a GML grid.
inline constexpr const char* kGmlSrs = "GMLJP2::SRSNAME";
}  // namespace Keys

}  // namespace Jpeg2000
}  // namespace Vandrel
