#pragma once
// One way to write an image file of any format the package writes, picked by its suffix.

#include <map>
#include <memory>
#include <string>

#include <vandrel/formats/Export.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/GeoInfo.h>

namespace Vandrel {

class MetadataReader;

/// Settings of createWriter. Each format takes the ones it has and ignores the rest.
struct WriteOptions {
  /// TIFF: "none" (the default), "lzw", "deflate", "zstd", "jpeg" or "webp".
  std::string compression = "none";
  /// DEFLATE or ZSTD level for TIFF, zlib level for PNG; -1 keeps the format's default.
  int level = -1;
  /// JPEG quality, 1 to 100, for JPEG files and JPEG-compressed TIFF; -1 keeps the default.
  int quality = -1;
  /// TIFF tile side (a multiple of 16); 0 writes strips.
  int tile = 256;
  /// TIFF overviews, built while the strips stream in.
  bool overviews = false;
  /// TIFF cloud-optimized layout (implies tiles and overviews).
  bool cloudOptimized = false;
  /// Georeferencing of the image written; all zero writes none (TIFF tags, or a world file beside
  /// PNG and JPEG files).
  GeoInfo geo;
  /// Metadata whose known keys (description, nodata, EPSG code, ...) the TIFF writer carries over.
  const MetadataReader* metadata = nullptr;
  /// Texts for the same keys ("GEOTIFF::EPSG", "GDAL::NODATA", "TIFF::IMAGEDESCRIPTION", ...: the keys the TIFF reader
  /// files them under), given directly; they win over metadata.
  std::map<std::string, std::string> tags;
  /// Threads that compress TIFF tiles; 0 takes the process default.
  int threads = 0;
};

/// An image buffer that writes the file at path as a decode fills it (hand it to
/// ImageNavigator::loadImage): TIFF for .tif, .tiff, .gtif, .gtiff; PNG for .png; JPEG for .jpg,
/// .jpeg; PPM or PGM for .ppm, .pgm, .pnm; raw samples, row after row, for .raw and .bin. The suffix
/// is matched ignoring case; another one is InvalidArgumentException naming it, an option the
/// format refuses (an unknown compression) too. Set its properties before the fill.
VD_FORMATS_API std::unique_ptr<ImageBuffer> createWriter(const std::string& path, const WriteOptions& options);

/// True when createWriter knows the suffix of path.
VD_FORMATS_API bool canWrite(const std::string& path);

}  // namespace Vandrel
