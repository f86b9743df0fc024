#pragma once
// The TIFF plug-in: TIFF, BigTIFF, GeoTIFF and cloud-optimized GeoTIFF pyramids on libtiff.
//
// Files: suffixes tif, tiff, gtif, gtiff; MIME type image/tiff; format identifier kFormatID. A file
// without a suffix is recognised by its first four bytes (II*\0, MM\0*, II+\0, MM\0+) before
// libtiff sees it.
//
// Samples are delivered interleaved (planar files are interleaved while decoding), with every
// sample of the file (extra samples such as alpha ride along), as:
//   1, 2, 4-bit unsigned   UInt8; grey levels scaled to 0..255 (1-bit: 0 and 255), palette
//                          indices unscaled
//   8, 16, 32-bit unsigned UInt8, UInt16, UInt32
//   8, 16, 32-bit signed   Int8, Int16, Int32
//   32, 64-bit float       Float32, Float64
// MinIsWhite files are inverted so that 0 is black. Old-style JPEG and YCbCr samples other than
// 8-bit JPEG go through libtiff's RGBA interface and arrive as 8-bit RGB (grey for one sample,
// extra samples dropped), old-style JPEG with a TIFF::WARNING. Colour spaces: 1 or 2 samples
// Grayscale (with its sample count), RGB with 3 or more (YCbCr JPEG is decoded to RGB), CMYK for separated
// files with 4 or more inks, Multispectral for any other photometric interpretation. Palette files
// are Grayscale indices with the colour map as the properties' Clut (RGB, UInt16, 2^bits entries):
// a buffer of their scheme receives the indices as they are (also when it holds that very map as
// its Clut, as a palette writer does), a buffer of another scheme the entries' colours.
//
// Levels: level n is the full size halved n times, rounding up. Reduced-resolution images of the
// main chain, SubIFDs of the first image and the images of a "<file>.ovr" beside a local file are
// the levels whose size they match exactly (the file's own first). Masks and further full-size
// pages are not levels (pages are listed in the metadata). A level without an image is made from
// the nearest finer one by halving it step by step: a 2x2 box average for continuous data,
// the upper-left pixel for palette files and for unsigned integer data wider than 16 bits
// (classes, labels). Levels go down to the first whose larger side fits in one tile (256 pixels
// for stripped files), and at least as far as the file's own.
//
// Georeferencing: the GeoTIFF transformation matrix (rotation terms into xrot and yrot), else one
// tie point with a pixel scale; pixel-is-point and pixel-is-area are told apart so that uLeft is
// the centre of the upper-left pixel. Without either, a world file beside the image (tfw, tifw,
// wld, also in upper case); without one, all zero. The CRS comes from the GeoTIFF keys through
// libgeotiff and PROJ: an EPSG system by its code (a linear unit overriding the code's own kept),
// a user-defined one in full, a vertical system as a compound CRS; it is filed as WKT2 under
// "CRS::WKT", with the raw key directory beside it.
//
// Decoding reads only the tiles or strips that meet the support, on the shared thread pool with
// one libtiff handle per thread: at the start of a decode the chunks of its strips go to the pool in
// groups of up to 16 MiB (two groups in flight), and the decoding thread loads them into the buffer
// as they are ready, helping the pool while it waits. A decode larger than the tile cache leaves
// the cache alone. Before anything is allocated, tile, strip and row sizes, the number of
// directories and a decode's working memory pass Support::Limits. Errors: a file libtiff cannot
// read is an IOException naming it; a damaged tile or strip a DataFormatException naming the file,
// level and tile; libtiff's and libgeotiff's messages are caught per handle, never printed, and
// carried into those texts.

#include <cstdint>
#include <memory>
#include <string>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/ImageFormat.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/support/Crs.h>
#include <vandrel/tiff/Export.h>

namespace Vandrel {

class FileSpecification;
class ImageSource;
class URL;

namespace Tiff {

/// "TIFF" in ASCII.
inline constexpr VDImageFormatID kFormatID = static_cast<VDImageFormatID>(0x54494646);
inline constexpr const char* kMimeType = "image/tiff";

/// Installs the factory in ImageSourceImpRegistry under its suffixes, MIME type and identifier.
/// Idempotent and safe from several threads.
VD_TIFF_API void registerFormat();

/// Opens a local file without the registry. IOException naming the file when it is not a TIFF file
/// libtiff can read; DataFormatException for a layout this plug-in cannot deliver.
VD_TIFF_API SmartPointer<ImageSource> open(const FileSpecification& file);

/// Opens TIFF bytes from anywhere; location names them in errors and is the source's location. All
/// reads go through bytes (one libtiff handle per thread), and before the chunks of one strip of a
/// decode are read their byte ranges are passed to bytes->prefetch. A ".ovr" file and world files
/// are looked for only when bytes->isLocal().
VD_TIFF_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

/// Opens an associated image of a slide (a name listed under Keys::kAssociated) as an image of
/// its own, one level; IOException naming the file and the name when it has none by that name.
VD_TIFF_API SmartPointer<ImageSource> openAssociated(std::shared_ptr<Support::ByteSource> bytes, const URL& location,
                                                     const std::string& imageName);

/// Threads one decode uses, the calling thread included: 0 (the default) takes the size of the
/// shared pool (Support::ThreadPool: the application's, else VD_NUM_THREADS, else the cores
/// capped at 16).
VD_TIFF_API void setDecodeThreads(int threads);
VD_TIFF_API int decodeThreads();

/// Bytes of decoded tiles kept between decodes, shared by every open image (Support::TileCache):
/// 32 MiB unless VD_TILE_CACHE_MB says otherwise; 0 turns the cache off.
VD_TIFF_API void setTileCacheBytes(uint64_t bytes);
VD_TIFF_API uint64_t tileCacheBytes();

/// The name of a compression scheme (the TIFF::COMPRESSION number): "none", "LZW", "JPEG",
/// "DEFLATE", "LERC", "ZSTD", ... for every scheme libtiff knows, "JPEG 2000 RGB" and
/// "JPEG 2000 YCbCr" for the slide tiles this plug-in decodes itself, else "code <n>".
VD_TIFF_API std::string compressionName(int code);

/// Metadata keys of the first image. Texts are text cells; numbers single numeric cells; several
/// elements may share a key where noted.
namespace Keys {
inline constexpr const char* kDescription = "TIFF::IMAGEDESCRIPTION";
inline constexpr const char* kSoftware = "TIFF::SOFTWARE";
inline constexpr const char* kDateTime = "TIFF::DATETIME";
inline constexpr const char* kArtist = "TIFF::ARTIST";
inline constexpr const char* kCopyright = "TIFF::COPYRIGHT";
inline constexpr const char* kXResolution = "TIFF::XRESOLUTION";        ///< double
inline constexpr const char* kYResolution = "TIFF::YRESOLUTION";        ///< double
inline constexpr const char* kResolutionUnit = "TIFF::RESOLUTIONUNIT";  ///< 1 none, 2 inch, 3 cm
inline constexpr const char* kCompression = "TIFF::COMPRESSION";        ///< the tag's number
inline constexpr const char* kPredictor = "TIFF::PREDICTOR";            ///< 1 none, 2 horizontal, 3 float
inline constexpr const char* kTileWidth = "TIFF::TILEWIDTH";            ///< tiled files
inline constexpr const char* kTileLength = "TIFF::TILELENGTH";          ///< tiled files
inline constexpr const char* kRowsPerStrip = "TIFF::ROWSPERSTRIP";      ///< stripped files
inline constexpr const char* kPhotometric = "TIFF::PHOTOMETRIC";        ///< the tag's number
inline constexpr const char* kPlanarConfig = "TIFF::PLANARCONFIG";      ///< 1 chunky, 2 planar
inline constexpr const char* kSampleFormat = "TIFF::SAMPLEFORMAT";      ///< 1 unsigned, 2 signed, 3 float
inline constexpr const char* kBitsPerSample = "TIFF::BITSPERSAMPLE";
inline constexpr const char* kSamplesPerPixel = "TIFF::SAMPLESPERPIXEL";
/// The band (from 1) that the extra samples mark as alpha, associated or not; absent without one.
inline constexpr const char* kAlphaBand = "TIFF::ALPHABAND";
inline constexpr const char* kBigTiff = "TIFF::BIGTIFF";  ///< 1 for BigTIFF, 0 for classic
/// A text about how the file was read that its user should hear of (old-style JPEG).
inline constexpr const char* kWarning = "TIFF::WARNING";
/// One text per associated image of a slide ("label", "macro", "thumbnail"), each opened with
/// openAssociated, or by openImage as "<file>#<name>".
inline constexpr const char* kAssociated = "TIFF::ASSOCIATED";
/// The first image's own mask (a full-size directory of subfile type mask, as GDAL writes
/// internal masks): the name, "mask", under which openAssociated and openImage ("<file>#mask")
/// open it as an image of its own, 0 where pixels are masked out and 255 where they are valid
/// (its levels halved as any); absent without one. Mask directories are never levels.
inline constexpr const char* kMask = "TIFF::MASK";
/// Full-size pages of the main chain, the first image included.
inline constexpr const char* kPages = "TIFF::PAGES";
/// One text per further page, in file order: "<width>x<height>".
inline constexpr const char* kPage = "TIFF::PAGE";
/// The reduced levels stored in the file (or its .ovr), as numbers separated by spaces ("1 2 3"); the
/// other levels are made from finer ones as they are read. Absent when none is stored.
inline constexpr const char* kStoredLevels = "TIFF::STOREDLEVELS";
inline constexpr const char* kModelType = "GEOTIFF::MODELTYPE";    ///< 1 projected, 2 geographic, 3 geocentric
inline constexpr const char* kRasterType = "GEOTIFF::RASTERTYPE";  ///< 1 pixel is area, 2 pixel is point
/// The EPSG code of the file's CRS, only when PROJ identifies it with full confidence (a
/// user-defined projection has none, whatever geographic system it is based on). The CRS itself
/// is filed as WKT2 under Support::kCrsWktKey ("CRS::WKT").
inline constexpr const char* kEpsg = Support::kEpsgKey;
/// The GeoTIFF tags as stored: the key directory (SHORT numbers), its double parameters and its
/// ASCII parameters, for writers that copy them when the CRS is unchanged.
inline constexpr const char* kGeoKeyDirectory = "GEOTIFF::KEYDIRECTORY";
inline constexpr const char* kGeoDoubleParams = "GEOTIFF::DOUBLEPARAMS";
inline constexpr const char* kGeoAsciiParams = "GEOTIFF::ASCIIPARAMS";
inline constexpr const char* kCitation = Support::kCitationKey;
/// The nodata value's text (tag 42113).
inline constexpr const char* kNoData = "GDAL::NODATA";
/// Each item of the GDAL metadata tag (42112) is filed as "GDAL::<name>", or as
/// "GDAL::BAND<n>::<name>" when it belongs to sample n (from 1); the value is the item's text.
inline constexpr const char* kGdalPrefix = "GDAL::";
/// A slide's pixel size in micrometres and its objective's magnification (numbers); the
/// scanner's other fields as "SLIDE::<name>" texts.
inline constexpr const char* kSlideMpp = "SLIDE::MPP";
inline constexpr const char* kSlideMagnification = "SLIDE::MAGNIFICATION";
inline constexpr const char* kSlidePrefix = "SLIDE::";
}  // namespace Keys

}  // namespace Tiff
}  // namespace Vandrel
