#pragma once
// An opened TIFF file: its directories, which of them are the levels, georeferencing, metadata and
// the decoding of chunks (tiles or strips) into delivered pixels.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/file/URL.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/support/Resample.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/support/TileCache.h>

#include "TiffHandles.h"
#include "TiffReadAhead.h"

namespace Vandrel {
namespace Tiff {

/// The associated name of the first image's mask (Keys::kMask).
inline constexpr const char* kMaskImage = "mask";

/// One image directory and how its chunks turn into delivered pixels.
struct Directory {
  TiffHandles* file = nullptr;
  uint64_t offset = 0;
  int id = 0;  // unique within the image, for the tile cache
  uint32_t width = 0, height = 0;
  bool tiled = false;
  uint32_t chunkWidth = 0, chunkHeight = 0;  // a tile, or the image width by the rows per strip
  uint32_t across = 0, down = 0;             // chunks per row and per column of one plane
  uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, subfileType = 0;
  bool ycbcrJpeg = false;
  /// Decoded through libtiff's RGBA interface (old-style JPEG, YCbCr other than 8-bit JPEG): the
  /// delivered samples are 8-bit RGB, or grey for one-sample files.
  bool rgba = false;
  bool palette = false;
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  int outBytes = 1;          // bytes of one delivered sample
  uint64_t rawRowBytes = 0;  // one row of one chunk as libtiff decodes it (of one plane when planar)

  /// Bytes of one delivered pixel.
  int pixelBytes() const { return outBytes * samples; }
  /// Bytes of one delivered chunk.
  uint64_t chunkBytes() const { return uint64_t(chunkWidth) * chunkHeight * pixelBytes(); }
  /// Rows the chunk in chunk row cy really has (the last strip may be shorter).
  uint32_t rowsOf(uint32_t cy) const;
};

/// A block of pixels of one level handed to a consumer: rows rowBytes apart, at (x, y) of the level.
struct Block {
  const uint8_t* data;
  int x, y, width, height;
  size_t rowBytes;
};

/// A rectangle of one level, corners inclusive.
struct Region {
  int x0, y0, x1, y1;
};

class TiffImage {
 public:
  /// Reads the structure; IOException naming the file when libtiff cannot read it, DataFormatException
  /// for layouts that cannot be delivered.
  /// start: the offset of the directory to open as the image on its own (an associated image of
  /// a slide), 0 for the file's first image and its levels.
  TiffImage(std::shared_ptr<Support::ByteSource> bytes, const URL& location, uint64_t start = 0);
  ~TiffImage();

  const URL& location() const { return where; }
  int width() const { return static_cast<int>(levels[0]->width); }
  int height() const { return static_cast<int>(levels[0]->height); }
  int numLevels() const { return static_cast<int>(levels.size()); }
  /// The level's own directory, null for a level made from a finer one.
  const Directory* levelDirectory(int level) const { return levels[static_cast<size_t>(level)]; }

  const GeoInfo& geo() const { return geoInfo; }
  const ImageProperties& properties() const { return props; }
  const Pixel& defaultPixel() const { return background; }
  const ZolvarMetadata& metadata() const { return meta; }
  /// The associated images of a slide (label, macro, thumbnail) and their directories' offsets.
  const std::vector<std::pair<std::string, uint64_t>>& associatedImages() const { return associated; }
  /// The layout of delivered blocks.
  const ImageBufferInfo& layout() const { return deliveredLayout; }

  /// Delivers the pixels of region r of the level (inside the level) as blocks, each through sink
  /// on the calling thread. between() is called before each row of tiles. Chunks planned in ahead
  /// are taken from there.
  void read(int level, const Region& r, const std::function<void(const Block&)>& sink,
            const std::function<void()>& between, ReadAhead* ahead = nullptr);
  /// Starts decoding the chunks of the regions, in order, on the pool (levels of the file, with
  /// more than one thread per decode; otherwise it only clears ahead).
  void planAhead(int level, const std::vector<Region>& regions, ReadAhead& ahead);

 private:
  void scan(TiffHandles& file, bool external);
  Directory describe(TiffHandles& file, TIFF* tif, bool& usable, std::string& why);
  void readGeo(TIFF* tif, Support::ErrorLog& log);
  void readGeoKeyTags(TIFF* tif);
  /// The first image's tags, as described in first.
  void readMetadata(TIFF* tif, const Directory& first);
  /// The chunks of a region in batches: the rest of a row of tiles, or several strips, within the
  /// memory allowance.
  std::vector<Batch> plan(const Directory& d, Region r) const;
  /// Prefetch hint for the chunks of the batch that are missing.
  void hint(const Directory& d, const Batch& batch, const std::vector<int>& missing);
  void fetch(const Directory& d, int level, const Batch& batch, std::vector<Support::TileCache::Tile>& tiles,
             bool keep);
  void readPhysical(const Directory& d, int level, Region r, const std::function<void(const Block&)>& sink,
                    const std::function<void()>& between, ReadAhead* ahead);
  void readMade(int level, const Region& r, const std::function<void(const Block&)>& sink,
                const std::function<void()>& between);
  /// The delivered pixels of a chunk (chunk row cy, column cx of every plane), decoded or cached.
  /// keep: whether the chunk goes into the tile cache.
  Support::TileCache::Tile chunk(const Directory& d, int level, uint32_t cx, uint32_t cy, bool keep);
  std::string chunkName(const Directory& d, int level, uint32_t cx, uint32_t cy) const;

  URL where;
  std::string name;
  std::vector<std::unique_ptr<TiffHandles>> files;  // the image, then a .ovr file
  std::vector<std::unique_ptr<Directory>> directories;
  std::vector<const Directory*> levels;  // null where a level is made from a finer one
  std::vector<std::pair<uint32_t, uint32_t>> pages;
  std::vector<std::pair<std::string, uint64_t>> associated;
  bool hasMask = false;  // the first image's mask is among the associated images
  uint64_t startDirectory = 0;
  bool slide = false;  // a slide scanner's file
  uint64_t cacheOwner;
  Support::ResampleOptions reduce;  // how a missing level comes from the finer one
  GeoInfo geoInfo;
  ImageProperties props;
  Pixel background;
  ZolvarMetadata meta;
  ImageBufferInfo deliveredLayout;
};

}  // namespace Tiff
}  // namespace Vandrel
