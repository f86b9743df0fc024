// Streaming TIFF, BigTIFF, GeoTIFF and cloud-optimized GeoTIFF writing: an image buffer that
// encodes the strips a decoder fills into tiles or strips of a file, building overviews as it goes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <vandrel/common/Geometry.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Resample.h>
#include <vandrel/support/StripWriter.h>
#include <vandrel/tiff/Export.h>
#include <vandrel/tiff/TiffFormat.h>

namespace Vandrel {

class Clut;
class ImageDecoder;
class ImageSource;
class MetadataReader;

namespace Tiff {

struct GeoKeyTags;

/// Metadata keys the writer carries from a source's metadata into the file, the reader's own so
/// that a copy keeps them: kDescription, kSoftware, kDateTime ("YYYY:MM:DD HH:MM:SS"), kArtist,
/// kCopyright, kNoData (text or number), kEpsg (used when no CRS is set, by setCrs or "CRS::WKT"
/// in metadata), and every other "GDAL::<item>" as an <Item name="item"> of the GDAL metadata tag
/// (42112), "GDAL::BAND<n>::<item>" one of sample n - 1.
namespace WriterKeys = Keys;

enum class TiffCompression { None, LZW, Deflate, ZSTD, JPEG, WEBP };
/// Horizontal differencing (integers) and floating-point prediction (Float32, Float64), applied
/// only with LZW, Deflate and ZSTD.
enum class TiffPredictor { None, Horizontal, FloatingPoint };
enum class TiffBigTiff { Auto, Never, Always };

/// How a TiffWriter lays out and encodes its file. The defaults write a tiled, uncompressed,
/// single-level TIFF.
struct TiffWriteOptions {
  /// Tiles (sides multiples of 16) or strips of rowsPerStrip rows.
  bool tiled = true;
  int tileWidth = 256;
  int tileHeight = 256;
  /// Strips only; 0 picks about 64 KiB of uncompressed pixels per strip. JPEG rounds it up to a
  /// multiple of 16.
  int rowsPerStrip = 0;

  TiffCompression compression = TiffCompression::None;
  int deflateLevel = 6;  ///< 1 (fastest) to 12
  int zstdLevel = 9;     ///< 1 to 22
  int jpegQuality = 75;  ///< 1 to 100; UInt8 gray, RGB (written as YCbCr 4:2:0) and CMYK only
  int webpLevel = 75;    ///< 1 to 100; UInt8 RGB and RGB + alpha only
  bool webpLossless = false;
  TiffPredictor predictor = TiffPredictor::None;

  /// Reduced-resolution images, each half the previous one, down to the first that fits in one
  /// tile (tileWidth x tileHeight, strips included), built while the strips stream in.
  bool overviews = false;
  /// How each overview comes from the level above it (see Support::RowHalver); unset: Nearest for
  /// palette images, Average (the 2x2 mean) for everything else. Class rasters want a method that
  /// picks source values (Nearest, Mode, ...). The nodata value (tag) is left out of every kernel.
  std::optional<Support::Resampling> resampling;
  /// Cloud-optimized layout: every IFD at the start, then the tiles of the smallest overview
  /// first and of full resolution last, each level in row order, each tile preceded by its size
  /// and followed by a copy of its last 4 bytes. Implies tiles and overviews.
  bool cloudOptimized = false;
  /// Auto chooses BigTIFF when the file might pass 4 GiB; a classic file that does (Never) fails
  /// at end() with an Exception, leaving the target untouched.
  TiffBigTiff bigTiff = TiffBigTiff::Auto;
  /// Threads that compress tiles; 0 takes the process default (VD_NUM_THREADS or the cores).
  int threads = 0;
};

/// An image buffer that writes a TIFF file as it is filled: hand it to ImageNavigator::loadImage
/// or any decoder like a FileImageBuffer. One row of tiles per level is kept in memory: a job
/// compresses it on the shared thread pool and writes it in order once full, while the rows that
/// come meanwhile wait in a quarter of a row of tiles.
///
/// The file is written under a temporary name in the target's folder and takes the target's name
/// only when the fill ends (end()); a writer destroyed before that, an exception, or an
/// interrupted decode leaves no partial file and any old target untouched.
///
/// Pixels are written as they lie in the buffer's properties: the colour space decides the
/// photometric interpretation (Grayscale: min-is-black, or palette when a colour table is set
/// with setClut; RGB: RGB, more samples as alpha then unspecified extras; CMYK: separated; every
/// other scheme: min-is-black with extra samples), the sample type the bits and sample format.
/// A palette's indices are UInt8 or UInt16; its colour table becomes the ColorMap (UInt8 entries
/// times 257, UInt16 as they are, Float32 from 0..1; a gray table gives gray colours).
/// The buffer's rows are made tight (interleaved, stride = samples, identity map, byte aligned) at
/// begin(), and its strip height becomes the tile height (or rowsPerStrip). Unloaded pixels are
/// painted with the default pixel (zeros unless one is set).
class VD_TIFF_API TiffWriter : public Support::StripWriter {
 public:
  explicit TiffWriter(const FileSpecification& target, const TiffWriteOptions& options = TiffWriteOptions());
  ~TiffWriter() override;

  /// Georeferencing of the full-resolution image: tie point and pixel scale, or the transformation
  /// matrix when a rotation term is set. All zero (the default) writes no GeoTIFF tags.
  void setGeoInfo(const GeoInfo& geo) { geoInfo = geo; }
  const GeoInfo& getGeoInfo() const { return geoInfo; }
  /// The coordinate system, written as GeoTIFF keys: by EPSG code when PROJ identifies one, else
  /// in full. A source's own key directory (from setMetadata or copyFrom) is written unchanged
  /// while the CRS stays the one read with it.
  using StripWriter::setCrs;
  const Support::Crs& getCrs() const { return coordinateSystem(); }
  /// Sets the text of one of the WriterKeys (a "GDAL::" key included).
  void setTag(const std::string& key, const std::string& value) { tags[key] = value; }
  /// Takes every key of the metadata that the writer knows (WriterKeys), as text, and the CRS
  /// with the GeoTIFF key directory it came from.
  void setMetadata(const MetadataReader& metadata);
  /// Everything a copy of src needs: colour space and sample type (of its default pixel),
  /// colour table, georeferencing and metadata. Size the buffer yourself (or let loadImage).
  void copyFrom(const ImageSource& src);

  /// Levels written (1 + overviews) by the last completed fill.
  int getLevelsWritten() const { return levelsWritten; }
  /// Whether the current or last fill writes BigTIFF; known from begin() on.
  bool isBigTiff() const { return bigTiffWritten; }

  class Engine;

 protected:
  void checkProperties() const override;
  void chooseStripHeight() override;
  void checkSize(int width, int height) const override;
  void startFile(Support::OutputFile& out) override;
  void writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) override;
  void finishFile(Support::OutputFile& out) override;
  void dropEncoder() override;

 private:
  GeoKeyTags geoKeys() const;
  TiffWriteOptions options;
  TiffWriteOptions fillOptions;  // options with the strip height of this fill filled in
  GeoInfo geoInfo;
  Support::Crs sourceCrs;
  std::shared_ptr<const GeoKeyTags> sourceKeys;
  std::map<std::string, std::string> tags;
  std::unique_ptr<Engine> engine;
  int levelsWritten = 0;
  bool bigTiffWritten = false;
};

/// Writes what decoder delivers for level and support to file: the body of the TIFF decoder's
/// save(file, flag). withOverviews (save's flag) true writes a DEFLATE cloud-optimized GeoTIFF
/// with overviews; false one tiled DEFLATE level. layout is what the decoder delivers (the file
/// keeps it), clut the source's colour table (empty for none), metadata the source's (may be
/// null); transform places the support's pixels (AffineTransform::ofWindow of the source's;
/// all zero for none).
VD_TIFF_API void saveDecoded(ImageDecoder& decoder, const ImageBufferInfo& layout, const Clut& clut,
                             const Support::AffineTransform& transform, const MetadataReader* metadata,
                             const _rect<int, CoordinateSystemProperties::Screen>& support,
                             const FileSpecification& file, bool withOverviews);

}  // namespace Tiff
}  // namespace Vandrel
