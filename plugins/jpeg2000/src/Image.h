#pragma once
// An opened JPEG 2000 image: its header, levels, georeferencing and metadata, and the decoding of
// a rectangle of a level into delivered pixels.

#include <openjpeg.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vandrel/file/URL.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/support/Resample.h>

#include "Boxes.h"
#include "TileIndex.h"

namespace Vandrel {
namespace Jpeg2000 {

/// How the components of a decoded area become delivered samples.
struct SampleMap {
  int components = 0;
  int precision = 8;  ///< bits, the widest component's
  bool isSigned = false;
  bool ycc = false;      ///< the first three components are sYCC, delivered as RGB
  bool indices = false;  ///< palette indices, not scaled
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  int outBytes = 1;
  int pixelBytes() const { return outBytes * components; }
};

class Image {
 public:
  /// Reads the header and the boxes; IOException naming the bytes when OpenJPEG cannot read them,
  /// DataFormatException for layouts that cannot be delivered.
  Image(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

  const URL& location() const { return where; }
  const std::string& name() const { return label; }
  int width() const { return int(gx1 - gx0); }
  int height() const { return int(gy1 - gy0); }
  int numLevels() const { return levels; }
  int fileLevels() const { return resolutions; }

  const GeoInfo& geo() const { return geoInfo; }
  const ImageProperties& properties() const { return props; }
  const Pixel& defaultPixel() const { return background; }
  const ZolvarMetadata& metadata() const { return meta; }
  const ImageBufferInfo& layout() const { return delivered; }
  int pixelBytes() const { return samples.pixelBytes(); }

  /// Rows of a band of the level's columns x0..x1 whose decoding fits the memory allowance, at
  /// least minRows; ends on a tile boundary where one is near.
  int bandRows(int level, int x0, int x1, int y0, int minRows) const;
  /// Decodes columns x0..x1 and rows y0..y1 of the level (inside it) into out, rows rowBytes apart.
  /// Pixels the codestream does not cover are left as they are.
  void decode(int level, int x0, int y0, int x1, int y1, uint8_t* out, size_t rowBytes) const;

 private:
  void readHeader();
  void readGeo(const Boxes& boxes);
  /// One area of a resolution level of the codestream.
  void decodeFileLevel(int reduce, int x0, int y0, int x1, int y1, uint8_t* out, size_t rowBytes) const;
  /// The same area tile by tile, each tile from its own bytes, on the shared pool. [rx0, rx1) x
  /// [ry0, ry1) is the area on the reference grid; (left, top) the first delivered pixel at the
  /// reduced resolution.
  void decodeTiles(const TileIndex& index, int reduce, uint64_t rx0, uint64_t ry0, uint64_t rx1, uint64_t ry1,
                   uint32_t left, uint32_t top, int cols, int rows, uint8_t* out, size_t rowBytes) const;
  /// Where the tiles of a tiled codestream lie, walked on first use; null when they cannot be
  /// found (or OpenJPEG's JP2 decoder must order the channels).
  const TileIndex* tileIndex() const;
  /// IOException when a header read again is not the one read at opening.
  void checkUnchanged(const opj_image_t* img) const;
  /// Working bytes of decoding w x h pixels of a level, the delivered ones included (the tiles'
  /// coding state aside).
  uint64_t workingBytes(int level, uint64_t w, uint64_t h) const;

  std::shared_ptr<Support::ByteSource> bytes;
  URL where;
  std::string label;
  Kind kind = Kind::None;
  uint64_t length = 0;
  uint32_t gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;  // the image area on the reference grid
  uint32_t tx0 = 0, ty0 = 0, tdx = 0, tdy = 0;  // the tile grid
  bool tiled = false;
  uint32_t tilesAcross = 1, tilesDown = 1;
  uint64_t codingState = 0;  // what OpenJPEG holds for the tiles' coding parameters, per decoder
  mutable std::once_flag indexed;
  mutable std::unique_ptr<TileIndex> index;
  int resolutions = 1;
  int levels = 1;
  SampleMap samples;
  Boxes boxes;
  Support::Resampling reduceMethod = Support::Resampling::Average;
  GeoInfo geoInfo;
  ImageProperties props;
  Pixel background;
  ZolvarMetadata meta;
  ImageBufferInfo delivered;
};

/// Converts one decoded area's components (each w x h, row-major) into interleaved delivered
/// samples: rows x cols of them, into out with rows rowBytes apart.
void deliver(const SampleMap& map, const int32_t* const* planes, size_t planeWidth, int cols, int rows, uint8_t* out,
             size_t rowBytes);

}  // namespace Jpeg2000
}  // namespace Vandrel
