/*
 * Picks a writer by file suffix and carries the shared options over to it. kindOf maps the suffix
 * to a Kind, and its tests are compiled in together with the plug-ins, so canWrite and
 * createWriter agree on what this build can write. createWriter then builds the matching buffer
 * and passes on the options that format has; the others are dropped without an error. A negative
 * level or a quality below 1 is not passed on, which leaves the writer's own default in force.
 */
#include <vandrel/formats/Writers.h>

#include <algorithm>
#include <cctype>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>

#include "RawWriter.h"

#if defined(VD_WITH_TIFF) && __has_include(<vandrel/tiff/TiffWriter.h>)
#define VD_WITH_TIFF_WRITER
#include <vandrel/tiff/TiffWriter.h>
#endif
#ifdef VD_WITH_PNG
#include <vandrel/png/PngWriter.h>
#endif
#ifdef VD_WITH_JPEG
#include <vandrel/jpeg/JpegWriter.h>
#endif
#ifdef VD_WITH_PPM
#include <vandrel/ppm/PpmWriter.h>
#endif

namespace Vandrel {
namespace {

enum class Kind { None, Tiff, Png, Jpeg, Ppm, Raw };

std::string lowerSuffix(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/data/v1.2/scan" gives an empty suffix,
  // "/data/Scan.TIF" gives "tif".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string s = path.substr(dot + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

Kind kindOf(const std::string& path) {
  const std::string s = lowerSuffix(path);
#ifdef VD_WITH_TIFF_WRITER
  if (s == "tif" || s == "tiff" || s == "gtif" || s == "gtiff") return Kind::Tiff;
#endif
#ifdef VD_WITH_PNG
  if (s == "png") return Kind::Png;
#endif
#ifdef VD_WITH_JPEG
  if (s == "jpg" || s == "jpeg") return Kind::Jpeg;
#endif
#ifdef VD_WITH_PPM
  if (s == "ppm" || s == "pgm" || s == "pnm") return Kind::Ppm;
#endif
  if (s == "raw" || s == "bin") return Kind::Raw;
  return Kind::None;
}

// A default-built GeoInfo stands for no georeferencing, and the writer's setGeoInfo is then not
// called.
bool hasGeo(const GeoInfo& g) { return g != GeoInfo(); }

#ifdef VD_WITH_TIFF_WRITER
Tiff::TiffCompression tiffCompression(const std::string& name) {
  // Names are matched exactly, unlike suffixes: "lzw" is known, "LZW" ends in the exception.
  if (name.empty() || name == "none") return Tiff::TiffCompression::None;
  if (name == "lzw") return Tiff::TiffCompression::LZW;
  if (name == "deflate") return Tiff::TiffCompression::Deflate;
  if (name == "zstd") return Tiff::TiffCompression::ZSTD;
  if (name == "jpeg") return Tiff::TiffCompression::JPEG;
  if (name == "webp") return Tiff::TiffCompression::WEBP;
  throw InvalidArgumentException(("unknown compression \"" + name + "\"").c_str());
}

std::unique_ptr<ImageBuffer> tiffWriter(const std::string& path, const WriteOptions& o) {
  Tiff::TiffWriteOptions t;
  t.compression = tiffCompression(o.compression);
  // With tile 0 and cloudOptimized set, the file is still tiled, at the tile size TiffWriteOptions
  // starts with.
  t.tiled = o.tile > 0 || o.cloudOptimized;
  if (o.tile > 0) t.tileWidth = t.tileHeight = o.tile;
  if (o.level >= 0) t.deflateLevel = t.zstdLevel = o.level;
  if (o.quality > 0) t.jpegQuality = t.webpLevel = o.quality;
  // Horizontal prediction stores differences between neighbouring samples, so 100, 101, 103
  // becomes 100, 1, 2, which these lossless coders usually pack better.
  if (t.compression == Tiff::TiffCompression::LZW || t.compression == Tiff::TiffCompression::Deflate ||
      t.compression == Tiff::TiffCompression::ZSTD)
    t.predictor = Tiff::TiffPredictor::Horizontal;
  t.overviews = o.overviews || o.cloudOptimized;
  t.cloudOptimized = o.cloudOptimized;
  t.threads = o.threads;
  auto w = std::make_unique<Tiff::TiffWriter>(FileSpecification(path), t);
  if (hasGeo(o.geo)) w->setGeoInfo(o.geo);
  if (o.metadata) w->setMetadata(*o.metadata);
  for (const auto& [key, value] : o.tags) w->setTag(key, value);
  return w;
}
#endif

}  // namespace

bool canWrite(const std::string& path) { return kindOf(path) != Kind::None; }

std::unique_ptr<ImageBuffer> createWriter(const std::string& path, const WriteOptions& options) {
  switch (kindOf(path)) {
#ifdef VD_WITH_TIFF_WRITER
    case Kind::Tiff: return tiffWriter(path, options);
#endif
#ifdef VD_WITH_PNG
    case Kind::Png: {
      auto w = std::make_unique<Png::PngWriter>(FileSpecification(path));
      if (options.level >= 0) w->setCompressionLevel(options.level);
      if (hasGeo(options.geo)) w->setGeoInfo(options.geo);
      return w;
    }
#endif
#ifdef VD_WITH_JPEG
    case Kind::Jpeg: {
      auto w = std::make_unique<Jpeg::JpegWriter>(FileSpecification(path));
      if (options.quality > 0) w->setQuality(options.quality);
      if (hasGeo(options.geo)) w->setGeoInfo(options.geo);
      return w;
    }
#endif
#ifdef VD_WITH_PPM
    case Kind::Ppm: return std::make_unique<Ppm::PpmWriter>(FileSpecification(path));
#endif
    case Kind::Raw: return std::make_unique<RawWriter>(FileSpecification(path));
    // Kind::None ends up here. A Kind whose case is compiled out cannot, as kindOf tests for it
    // under the same macro.
    default: break;
  }
  // Derived again for the message: "a.xyz" reports "cannot write .xyz files", while a path without
  // a suffix is named whole.
  const std::string suffix = lowerSuffix(path);
  throw InvalidArgumentException(
      (suffix.empty() ? "no file suffix to choose a format by: " + path : "cannot write ." + suffix + " files")
          .c_str());
}

}  // namespace Vandrel
