// The streaming TIFF writer: strips in, rows of blocks per level out, overviews reduced on the way.
#include <vandrel/tiff/TiffWriter.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <vandrel/common/Exception.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/OutputFile.h>
#include <vandrel/support/Resample.h>
#include <vandrel/support/StripHeight.h>
#include <vandrel/support/ThreadPool.h>

#include "GeoKeys.h"
#include "TiffWriterEncoder.h"
#include "TiffWriterFile.h"

namespace Vandrel {
namespace Tiff {
namespace {

constexpr uint16_t kGdalMetadataTag = 42112;
constexpr uint16_t kGdalNoDataTag = 42113;
constexpr uint16_t kModelPixelScaleTag = 33550;
constexpr uint16_t kModelTiepointTag = 33922;
constexpr uint16_t kModelTransformationTag = 34264;
constexpr uint16_t kGeoKeyDirectoryTag = 34735;
constexpr uint16_t kGeoDoubleParamsTag = 34736;
constexpr uint16_t kGeoAsciiParamsTag = 34737;

// Whether the pixels are stored as indices with a colour map: one gray sample of 8 or 16 bits and
// a table that is not empty. Other types with a table are written as plain samples and the table
// is left out.
bool isPalette(const ImageBufferInfo& p, const Clut& clut) {
  return !clut.empty() && clut.getLength() > 0 && p.colorSpace() == ColorSpace::Grayscale &&
         p.colorSpace().samplesPerPixel() == 1 &&
         (p.getSampleType() == ImageBufferInfo::UInt8 || p.getSampleType() == ImageBufferInfo::UInt16);
}

int compressionCode(TiffCompression c) {
  switch (c) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::LZW: return COMPRESSION_LZW;
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::ZSTD: return COMPRESSION_ZSTD;
    case TiffCompression::JPEG: return COMPRESSION_JPEG;
    case TiffCompression::WEBP: return COMPRESSION_WEBP;
  }
  return COMPRESSION_NONE;
}

// The file's pixel format for the buffer's layout and the options; refuses what TIFF or the
// codec cannot hold.
TilePixelFormat pixelFormat(const ImageBufferInfo& p, const Clut& clut, const TiffWriteOptions& o) {
  TilePixelFormat f;
  const ColorSpace& cs = p.colorSpace();
  f.samples = cs.samplesPerPixel();
  if (f.samples < 1 || f.samples > 1024) throw InvalidArgumentException("TIFF writer: the colour space has no samples");
  switch (p.getSampleType()) {
    case ImageBufferInfo::UInt8: f.bitsPerSample = 8; break;
    case ImageBufferInfo::UInt16: f.bitsPerSample = 16; break;
    case ImageBufferInfo::UInt32: f.bitsPerSample = 32; break;
    case ImageBufferInfo::Int8: f.bitsPerSample = 8, f.sampleFormat = SAMPLEFORMAT_INT; break;
    case ImageBufferInfo::Int16: f.bitsPerSample = 16, f.sampleFormat = SAMPLEFORMAT_INT; break;
    case ImageBufferInfo::Int32: f.bitsPerSample = 32, f.sampleFormat = SAMPLEFORMAT_INT; break;
    case ImageBufferInfo::Float32: f.bitsPerSample = 32, f.sampleFormat = SAMPLEFORMAT_IEEEFP; break;
    case ImageBufferInfo::Float64: f.bitsPerSample = 64, f.sampleFormat = SAMPLEFORMAT_IEEEFP; break;
    default: throw InvalidArgumentException("TIFF writer: unknown sample type");
  }
  auto extras = [&](int colourSamples, bool alpha) {
    for (int i = colourSamples; i < f.samples; ++i)
      f.extraSamples.push_back(alpha && i == colourSamples ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED);
  };
  if (isPalette(p, clut)) {
    f.photometric = PHOTOMETRIC_PALETTE;
  } else if (cs == ColorSpace::RGB && f.samples >= 3) {
    f.photometric = PHOTOMETRIC_RGB;
    extras(3, true);
  } else if (cs == ColorSpace::RGBK && f.samples >= 3) {
    f.photometric = PHOTOMETRIC_RGB;
    extras(3, false);
  } else if (cs == ColorSpace::CMYK && f.samples >= 4) {
    f.photometric = PHOTOMETRIC_SEPARATED;
    extras(4, false);
  } else {
    f.photometric = PHOTOMETRIC_MINISBLACK;
    extras(1, cs == ColorSpace::Grayscale && f.samples == 2);
  }

  f.tiled = o.tiled || o.cloudOptimized;
  if (!codecAvailable(o.compression)) throw InvalidArgumentException("TIFF writer: this libtiff lacks the compression");
  f.compression = compressionCode(o.compression);
  f.deflateLevel = std::clamp(o.deflateLevel, 1, 12);
  f.zstdLevel = std::clamp(o.zstdLevel, 1, 22);
  f.jpegQuality = std::clamp(o.jpegQuality, 1, 100);
  f.webpLevel = std::clamp(o.webpLevel, 1, 100);
  f.webpLossless = o.webpLossless;
  const bool u8 = p.getSampleType() == ImageBufferInfo::UInt8;
  if (o.compression == TiffCompression::JPEG) {
    if (!u8 || f.photometric == PHOTOMETRIC_PALETTE || !f.extraSamples.empty() ||
        (f.photometric == PHOTOMETRIC_MINISBLACK && f.samples != 1))
      throw InvalidArgumentException("TIFF writer: JPEG takes UInt8 gray, RGB or CMYK pixels");
    if (f.photometric == PHOTOMETRIC_RGB) f.photometric = PHOTOMETRIC_YCBCR;
  }
  if (o.compression == TiffCompression::WEBP &&
      (!u8 || f.photometric != PHOTOMETRIC_RGB || (f.samples != 3 && f.samples != 4)))
    throw InvalidArgumentException("TIFF writer: WEBP takes UInt8 RGB or RGB + alpha pixels");
  const bool predictable = o.compression == TiffCompression::LZW || o.compression == TiffCompression::Deflate ||
                           o.compression == TiffCompression::ZSTD;
  if (predictable && o.predictor == TiffPredictor::Horizontal) f.predictor = PREDICTOR_HORIZONTAL;
  if (predictable && o.predictor == TiffPredictor::FloatingPoint) {
    if (f.sampleFormat != SAMPLEFORMAT_IEEEFP)
      throw InvalidArgumentException("TIFF writer: the floating-point predictor takes Float32 or Float64 pixels");
    f.predictor = PREDICTOR_FLOATINGPOINT;
  }
  return f;
}

// The value as text for an ASCII tag. An empty string means there is nothing to write, and
// setMetadata() then skips the key; types not listed give that too.
std::string metadataText(const MetadataElement& e) {
  if (e.empty() || e.getDimensions().getWidth() < 0) return std::string();
  const MetadataValue& v = *e;
  const VD_MetadataNumber& n = v.getValue();
  char text[64];
  switch (v.type()) {
    case MetadataValue::TYPE_ASCII: return static_cast<const char*>(v);
    case MetadataValue::TYPE_BYTE: return std::to_string(n.ucharValue);
    case MetadataValue::TYPE_SHORT: return std::to_string(n.ushortValue);
    case MetadataValue::TYPE_LONG: return std::to_string(n.ulongValue);
    case MetadataValue::TYPE_SBYTE: return std::to_string(int(n.charValue));
    case MetadataValue::TYPE_SSHORT: return std::to_string(n.shortValue);
    case MetadataValue::TYPE_SLONG: return std::to_string(n.longValue);
    // 9 significant digits bring a float back exactly, 17 a double.
    case MetadataValue::TYPE_FLOAT: std::snprintf(text, sizeof text, "%.9g", double(n.floatValue)); return text;
    case MetadataValue::TYPE_DOUBLE: std::snprintf(text, sizeof text, "%.17g", n.doubleValue); return text;
    default: return std::string();
  }
}

// Escapes what would break the GDAL metadata XML, both in an item's text and in its name, which
// stands in double quotes. Working character by character keeps the ampersands added here from
// being escaped again.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One item of the GDAL metadata tag for a "GDAL::<name>" or "GDAL::BAND<n>::<name>" key (empty for
// other keys). A band's description, scale, offset and unit are its own properties to readers, marked
// by their role; other band items are that band's metadata.
std::string gdalItem(const std::string& key, const std::string& value) {
  const std::string prefix = WriterKeys::kGdalPrefix;
  if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size()) return std::string();
  std::string name = key.substr(prefix.size()), attributes;
  const size_t sep = name.find("::");
  if (name.compare(0, 4, "BAND") == 0 && sep != std::string::npos && sep > 4 && sep < 10 &&
      name.find_first_not_of("0123456789", 4) == sep) {
    const unsigned long band = std::stoul(name.substr(4, sep - 4));
    name = name.substr(sep + 2);
    if (band == 0 || name.empty()) return std::string();
    attributes = " sample=\"" + std::to_string(band - 1) + "\"";
    for (const char* role : {"DESCRIPTION", "SCALE", "OFFSET", "UNITTYPE"})
      if (name == role) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        attributes += " role=\"" + lower + "\"";
      }
  }
  return "  <Item name=\"" + xmlEscaped(name) + "\"" + attributes + ">" + xmlEscaped(value) + "</Item>\n";
}

// Tags of the full-resolution directory that come from the georeferencing and the metadata.
void addDescriptiveTags(Ifd& ifd, const GeoInfo& geo, const GeoKeyTags& keys,
                        const std::map<std::string, std::string>& tags) {
  auto text = [&](const char* key) {
    auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
  };
  const struct {
    const char* key;
    uint16_t tag;
  } ascii[] = {{WriterKeys::kDescription, TIFFTAG_IMAGEDESCRIPTION},
               {WriterKeys::kSoftware, TIFFTAG_SOFTWARE},
               {WriterKeys::kDateTime, TIFFTAG_DATETIME},
               {WriterKeys::kArtist, TIFFTAG_ARTIST},
               {WriterKeys::kCopyright, TIFFTAG_COPYRIGHT},
               {WriterKeys::kNoData, kGdalNoDataTag}};
  for (const auto& a : ascii)
    if (!text(a.key).empty()) ifd.addAscii(a.tag, text(a.key));

  std::string items;
  for (const auto& t : tags)
    if (t.first != WriterKeys::kNoData) items += gdalItem(t.first, t.second);
  if (!items.empty()) ifd.addAscii(kGdalMetadataTag, "<GDALMetadata>\n" + items + "</GDALMetadata>");

  const bool georeferenced = geo != GeoInfo();
  if (!georeferenced && keys.empty()) return;
  if (georeferenced) {
    // Raster space ties pixel (0, 0)'s upper-left corner for pixel-is-area, its centre for
    // pixel-is-point.
    const Support::AffineTransform t = Support::AffineTransform::fromGeoInfo(geo);
    const double z = geo.getULeft().z;
    if (geoKeyValue(keys, 1025) == 2) {
      const std::array<double, 2> c = t.apply(0.5, 0.5);
      if (t.isRectilinear()) {
        ifd.addDouble(kModelPixelScaleTag, {t.a, -t.e, 0.0});
        ifd.addDouble(kModelTiepointTag, {0, 0, 0, c[0], c[1], z});
      } else {
        ifd.addDouble(kModelTransformationTag, {t.a, t.b, 0, c[0], t.d, t.e, 0, c[1], 0, 0, 0, z, 0, 0, 0, 1});
      }
    } else if (t.isRectilinear()) {
      ifd.addDouble(kModelPixelScaleTag, {t.a, -t.e, 0.0});
      ifd.addDouble(kModelTiepointTag, {0, 0, 0, t.c, t.f, z});
    } else {
      ifd.addDouble(kModelTransformationTag, {t.a, t.b, 0, t.c, t.d, t.e, 0, t.f, 0, 0, 0, z, 0, 0, 0, 1});
    }
  }
  if (keys.empty()) return;
  ifd.addShort(kGeoKeyDirectoryTag, keys.directory);
  if (!keys.doubles.empty()) ifd.addDouble(kGeoDoubleParamsTag, keys.doubles);
  if (!keys.ascii.empty()) ifd.addAscii(kGeoAsciiParamsTag, keys.ascii);
}

// Builds TIFF's colour map, which has 2^bits entries and is stored as all reds, then all greens,
// then all blues. A shorter table leaves the remaining entries black, a longer one is cut off.
std::vector<uint16_t> colorMap(const Clut& clut, int bits) {
  const size_t entries = size_t(1) << bits;
  std::vector<uint16_t> map(3 * entries, 0);
  const ImageBufferInfo& info = clut.getProperties();
  const int bands = std::min(clut.getColorSpace().samplesPerPixel(), 3);
  const size_t n = std::min<size_t>(size_t(clut.getLength()), entries);
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 3; ++b) {
      const int band = bands == 3 ? b : 0;  // a gray table gives all three
      uint16_t v = 0;
      switch (info.getSampleType()) {
        case ImageBufferInfo::UInt8: {
          const unsigned char* e = nullptr;
          clut.getEntry(int(i), e);
          // Multiplying by 257 spreads 8 bits over the full 16: 0 stays 0 and 255 becomes 65535.
          v = uint16_t(e[band] * 257);
          break;
        }
        case ImageBufferInfo::UInt16: {
          const unsigned short* e = nullptr;
          clut.getEntry(int(i), e);
          v = e[band];
          break;
        }
        default: {
          const float* e = nullptr;
          clut.getEntry(int(i), e);
          // Other sample types are read as floats from 0 to 1. The clamp keeps values outside that
          // range from wrapping around in the 16-bit entry.
          v = uint16_t(std::lround(std::clamp(double(e[band]), 0.0, 1.0) * 65535.0));
        }
      }
      map[b * entries + i] = v;
    }
  return map;
}

}  // namespace

// Everything one fill needs: the levels, their rows of blocks, the encoders and the file.
//
// Each level holds one row of blocks. A full row is handed to a job of its own, which compresses
// the blocks where they lie on the pool's threads and writes them in order, while the caller goes
// on with the next rows: they wait in a few rows of their own (a quarter of a row of blocks) until
// the job is done, so decoding, compressing and writing overlap without a second row of blocks.
class TiffWriter::Engine {
 public:
  Engine(Support::OutputFile& out, const TiffWriteOptions& o, const TilePixelFormat& f,
         ImageBufferInfo::SampleType type, const Support::ResampleOptions& reduce, int width, int height)
      : options(o), format(f) {
    pixelBytes = size_t(f.bytesPerPixel());
    int w = width, h = height;
    for (;;) {
      auto l = std::make_unique<Level>();
      l->width = w;
      l->height = h;
      l->blockW = f.tiled ? o.tileWidth : w;
      l->blockH = f.tiled ? o.tileHeight : o.rowsPerStrip;
      l->across = uint32_t((w + l->blockW - 1) / l->blockW);
      l->down = uint32_t((h + l->blockH - 1) / l->blockH);
      levels.push_back(std::move(l));
      const bool fits = w <= o.tileWidth && h <= o.tileHeight;
      if (!(o.overviews || o.cloudOptimized) || fits) break;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    uint64_t raw = 0, blocks = 0;
    for (const auto& l : levels) {
      raw += uint64_t(l->across) * l->down * l->blockW * l->blockH * pixelBytes;
      blocks += uint64_t(l->across) * l->down;
    }
    // Compressed blocks may come out larger than the pixels: allow twice the raw size, plus the
    // directories.
    const uint64_t bound = (f.compression == COMPRESSION_NONE ? raw : 2 * raw) + blocks * 16 + (uint64_t(1) << 24);
    big = o.bigTiff == TiffBigTiff::Always || (o.bigTiff == TiffBigTiff::Auto && bound > 0xFFFFFFFFull);
    for (size_t i = 0; i < levels.size(); ++i) {
      Level& l = *levels[i];
      l.blockBytes = size_t(l.blockW) * l.blockH * pixelBytes;
      l.band.resize(l.blockBytes * l.across);
      // Small rows of blocks (strips) wait whole.
      l.stageRows = l.band.size() <= (size_t(1) << 20) ? l.blockH : std::max(1, l.blockH / 4);
      l.staged.resize(size_t(l.stageRows) * l.width * pixelBytes);
      if (i + 1 < levels.size())
        l.halver = std::make_unique<Support::RowHalver>(type, l.width, l.height, f.samples, reduce, false);
    }
    file = std::make_unique<BlockFile>(out, big, o.cloudOptimized);
    maxEncoders = std::max(
        1, o.threads > 0 ? std::min(o.threads, Support::ThreadPool::threads()) : Support::ThreadPool::threads());
  }

  ~Engine() {
    // A fill that failed: let running jobs end before their buffers go.
    for (auto& l : levels) l->job.reset();
  }

  /// n rows of level 0, rowBytes apart.
  void addRows(const uint8_t* rows, int n, size_t rowBytes) {
    // The rows are copied into the blocks before this returns, so the caller may reuse its memory
    // at once.
    for (int r = 0; r < n; ++r) addRow(0, rows + size_t(r) * rowBytes);
  }

  /// Checks that every level is complete, waits for the last blocks and writes the directories;
  /// returns the file's size.
  uint64_t finish(const GeoInfo& geo, const GeoKeyTags& keys, const std::map<std::string, std::string>& tags,
                  const Clut& clut) {
    for (size_t i = 0; i < levels.size(); ++i) {
      Level& l = *levels[i];
      if (l.received != l.height)
        throw IOException(("TIFF writer: level " + std::to_string(i) + " received " + std::to_string(l.received) +
                           " of " + std::to_string(l.height) + " rows")
                              .c_str(),
                          WriteError);
    }
    for (size_t i = 0; i < levels.size(); ++i) {
      Level& l = *levels[i];
      if (l.job) unstage(l, i);
      if (l.rowsInBand > 0) sendBand(l, i);
      waitFor(l);
    }
    std::vector<Ifd> ifds(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      const Level& l = *levels[i];
      Ifd& d = ifds[i];
      if (i > 0) d.addLong(TIFFTAG_SUBFILETYPE, {FILETYPE_REDUCEDIMAGE});
      d.addLong(TIFFTAG_IMAGEWIDTH, {uint32_t(l.width)});
      d.addLong(TIFFTAG_IMAGELENGTH, {uint32_t(l.height)});
      d.addShort(TIFFTAG_BITSPERSAMPLE, std::vector<uint16_t>(size_t(format.samples), uint16_t(format.bitsPerSample)));
      d.addShort(TIFFTAG_COMPRESSION, {uint16_t(format.compression)});
      d.addShort(TIFFTAG_PHOTOMETRIC, {uint16_t(format.photometric)});
      d.addShort(TIFFTAG_SAMPLESPERPIXEL, {uint16_t(format.samples)});
      d.addShort(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_CONTIG});
      if (format.predictor != PREDICTOR_NONE) d.addShort(TIFFTAG_PREDICTOR, {uint16_t(format.predictor)});
      if (format.photometric == PHOTOMETRIC_PALETTE) d.addShort(TIFFTAG_COLORMAP, colorMap(clut, format.bitsPerSample));
      if (!format.extraSamples.empty()) d.addShort(TIFFTAG_EXTRASAMPLES, format.extraSamples);
      d.addShort(TIFFTAG_SAMPLEFORMAT, std::vector<uint16_t>(size_t(format.samples), uint16_t(format.sampleFormat)));
      if (format.photometric == PHOTOMETRIC_YCBCR) d.addShort(TIFFTAG_YCBCRSUBSAMPLING, {2, 2});
      if (format.tiled) {
        d.addLong(TIFFTAG_TILEWIDTH, {uint32_t(l.blockW)});
        d.addLong(TIFFTAG_TILELENGTH, {uint32_t(l.blockH)});
        d.setBlocks(TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS, l.across * l.down);
      } else {
        d.addLong(TIFFTAG_ROWSPERSTRIP, {uint32_t(l.blockH)});
        d.setBlocks(TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS, l.down);
      }
      if (i == 0) {
        addDescriptiveTags(d, geo, keys, tags);
      } else {
        auto nodata = tags.find(WriterKeys::kNoData);
        if (nodata != tags.end() && !nodata->second.empty()) d.addAscii(kGdalNoDataTag, nodata->second);
      }
    }
    return file->finish(ifds);
  }

  size_t levelCount() const { return levels.size(); }
  bool bigTiff() const { return big; }

 private:
  struct Level {
    int width = 0, height = 0;
    int blockW = 0, blockH = 0;
    uint32_t across = 0, down = 0;
    size_t blockBytes = 0;
    std::vector<uint8_t> band;  // the row of blocks being filled, block after block
    int rowsInBand = 0;
    uint32_t bandIndex = 0;
    int received = 0;
    std::unique_ptr<Support::RowHalver> halver;  // the next level's rows, from this one's
    std::vector<uint8_t> staged;                 // rows that came while the job works on the band
    int stageRows = 0, stagedRows = 0;
    std::atomic<bool> compressed{false};  // the job is done with the band
    std::vector<std::vector<uint8_t>> encoded;
    // On the shared pool; last, so it is waited for before the buffers go.
    std::unique_ptr<Support::ThreadPool::Batch> job;
  };

  // Rows go straight into their blocks: the band holds its blocks one after the other, so a job
  // writes or compresses each block where it lies, without cutting.
  void addRow(size_t i, const uint8_t* row) {
    Level& l = *levels[i];
    if (l.received >= l.height) throw Exception("TIFF writer: more rows than the image has");
    ++l.received;
    const size_t bytes = size_t(l.width) * pixelBytes;
    if (l.job && (l.compressed.load(std::memory_order_acquire) || l.stagedRows == l.stageRows)) unstage(l, i);
    if (l.job) {
      std::memcpy(l.staged.data() + size_t(l.stagedRows) * bytes, row, bytes);
      ++l.stagedRows;
    } else {
      placeRow(l, i, row);
    }
    if (l.halver)
      l.halver->push(row, nullptr,
                     [this, i](const void* r, const uint8_t*) { addRow(i + 1, static_cast<const uint8_t*>(r)); });
    // The last, short row of blocks.
    if (l.received == l.height && !l.job && l.rowsInBand > 0) sendBand(l, i);
  }

  // A row into the band, which goes to a job when full.
  void placeRow(Level& l, size_t i, const uint8_t* row) {
    const size_t bytes = size_t(l.width) * pixelBytes;
    const size_t blockRow = size_t(l.blockW) * pixelBytes;
    uint8_t* dst = l.band.data() + size_t(l.rowsInBand) * blockRow;
    for (uint32_t k = 0; k < l.across; ++k, dst += l.blockBytes) {
      const size_t x0 = size_t(k) * blockRow;
      std::memcpy(dst, row + x0, std::min(blockRow, bytes - x0));
    }
    if (++l.rowsInBand == l.blockH) sendBand(l, i);
  }

  // Waits for the level's job (its error, if any, surfaces here) and moves the rows that waited
  // into the emptied band. They fill it at most on the last one, so no row waits past a new job.
  void unstage(Level& l, size_t i) {
    waitFor(l);
    const size_t bytes = size_t(l.width) * pixelBytes;
    const int n = l.stagedRows;
    l.stagedRows = 0;
    for (int r = 0; r < n; ++r) placeRow(l, i, l.staged.data() + size_t(r) * bytes);
  }

  // Hands the band to a job; the level has none running. Tiles below the image's last row are
  // padded with zeros; the columns right of the image are never written, so they stay zero.
  void sendBand(Level& l, size_t i) {
    const int rows = l.rowsInBand;
    if (format.tiled && rows < l.blockH) {
      const size_t blockRow = size_t(l.blockW) * pixelBytes;
      for (uint32_t k = 0; k < l.across; ++k)
        std::memset(l.band.data() + k * l.blockBytes + rows * blockRow, 0, (l.blockH - rows) * blockRow);
    }
    const uint32_t bandIndex = l.bandIndex;
    l.rowsInBand = 0;
    ++l.bandIndex;
    l.compressed.store(false, std::memory_order_relaxed);
    l.job = Support::ThreadPool::shared().start(
        1,
        [this, &l, i, rows, bandIndex](int) {
          struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(true, std::memory_order_release); }
          } done{l.compressed};
          writeBand(l, i, rows, bandIndex);
        },
        1);
  }

  // The level's job done (on this thread when no worker took it), its error rethrown.
  static void waitFor(Level& l) {
    if (!l.job) return;
    std::unique_ptr<Support::ThreadPool::Batch> job = std::move(l.job);
    job->wait();
  }

  void writeBand(Level& l, size_t i, int rows, uint32_t bandIndex) {
    const uint32_t count = l.across;
    const int w = l.blockW;
    const int h = format.tiled ? l.blockH : rows;  // a short last strip is stored short
    const size_t bytes = size_t(w) * h * pixelBytes;
    if (format.compression == COMPRESSION_NONE) {
      for (uint32_t k = 0; k < count; ++k) put(i, bandIndex * count + k, l.band.data() + k * l.blockBytes, bytes);
      return;
    }
    if (l.encoded.size() < count) l.encoded.resize(count);
    auto work = [&](int k) {
      std::unique_ptr<TileEncoder> encoder = takeEncoder();
      try {
        encoder->encode(l.band.data() + size_t(k) * l.blockBytes, w, h, l.encoded[size_t(k)]);
      } catch (...) {
        giveEncoder(std::move(encoder));
        throw;
      }
      giveEncoder(std::move(encoder));
    };
    if (count == 1)
      work(0);
    else
      Support::ThreadPool::shared().parallelFor(int(count), work, options.threads);
    for (uint32_t k = 0; k < count; ++k) put(i, bandIndex * count + k, l.encoded[k].data(), l.encoded[k].size());
  }

  // Jobs of different levels run at the same time and share one file, so their blocks may
  // interleave but each is put as a whole.
  void put(size_t level, uint32_t index, const uint8_t* bytes, size_t n) {
    std::lock_guard<std::mutex> hold(fileLock);
    file->put(level, index, bytes, n);
  }

  // One encoder per compressing thread, kept for the next row. The jobs of several levels share
  // them, so no more than `threads` blocks are compressed at once (and no more encoders made).
  std::unique_ptr<TileEncoder> takeEncoder() {
    std::unique_lock<std::mutex> hold(encodersLock);
    // Waits until an encoder is idle or another may be made. Idle ones are taken first, so new
    // ones are made only when needed.
    encoderFree.wait(hold, [&] { return !encoders.empty() || encodersMade < maxEncoders; });
    if (!encoders.empty()) {
      std::unique_ptr<TileEncoder> e = std::move(encoders.back());
      encoders.pop_back();
      return e;
    }
    // Counted before it exists, so that other threads cannot go over the limit while this one
    // builds its encoder without the lock.
    ++encodersMade;
    hold.unlock();
    try {
      return std::make_unique<TileEncoder>(format);
    } catch (...) {
      // Gives the place back and wakes a waiting thread, which may then try to make an encoder
      // itself.
      std::lock_guard<std::mutex> again(encodersLock);
      --encodersMade;
      encoderFree.notify_one();
      throw;
    }
  }
  void giveEncoder(std::unique_ptr<TileEncoder> e) {
    {
      std::lock_guard<std::mutex> hold(encodersLock);
      encoders.push_back(std::move(e));
    }
    // Notified after the lock is released, so the woken thread does not run straight into it.
    encoderFree.notify_one();
  }

  TiffWriteOptions options;
  TilePixelFormat format;
  size_t pixelBytes = 0;
  bool big = false;
  // Destroyed in reverse: the levels (whose jobs are waited for) before the workers and the file.
  std::unique_ptr<BlockFile> file;
  std::mutex fileLock;
  std::mutex encodersLock;
  std::condition_variable encoderFree;
  std::vector<std::unique_ptr<TileEncoder>> encoders;
  int encodersMade = 0;
  int maxEncoders = 1;
  std::vector<std::unique_ptr<Level>> levels;
};

TiffWriter::TiffWriter(const FileSpecification& file, const TiffWriteOptions& o) : StripWriter(file), options(o) {}

TiffWriter::~TiffWriter() = default;

void TiffWriter::setMetadata(const MetadataReader& metadata) {
  // The CRS, and the key directory it was read from: written back unchanged while the CRS is.
  sourceCrs = Support::Crs::fromMetadata(&metadata);
  setCrs(sourceCrs);
  sourceKeys = std::make_shared<GeoKeyTags>(storedGeoKeys(metadata));
  const std::string prefix = WriterKeys::kGdalPrefix;
  for (const std::string& key : metadata.getKeys()) {
    const bool known = key == WriterKeys::kDescription || key == WriterKeys::kSoftware ||
                       key == WriterKeys::kDateTime || key == WriterKeys::kArtist || key == WriterKeys::kCopyright ||
                       key == WriterKeys::kNoData || key == WriterKeys::kEpsg ||
                       (key.compare(0, prefix.size(), prefix) == 0 && key.size() > prefix.size());
    if (!known) continue;
    const std::string text = metadataText(metadata.getValue(key.c_str()));
    if (!text.empty()) tags[key] = text;
  }
}

namespace {

// Takes over colour space, sample type and table. The sample type is read from the default pixel's
// properties; the memory layout is settled later by normalizeProperties().
void copyLayout(TiffWriter& w, const ImageProperties& props, const Pixel& defaultPixel) {
  ImageBufferInfo info = w.getProperties();
  info.setColorSpace(props.getColorSpace());
  info.setSampleType(defaultPixel.getProperties().getSampleType());
  w.setProperties(info);
  w.setClut(props.getClut());
}

}  // namespace

void TiffWriter::copyFrom(const ImageSource& src) {
  copyLayout(*this, src.getProperties(), src.getDefaultPixel());
  geoInfo = src.getGeoInfo();
  // A source may have no metadata; tags set before then stay as they are.
  if (const MetadataReader* m = src.getMetadata()) setMetadata(*m);
}

GeoKeyTags TiffWriter::geoKeys() const {
  Support::Crs c = coordinateSystem();
  if (c.empty()) {
    // An EPSG code given as a tag stands for the CRS it names.
    auto it = tags.find(WriterKeys::kEpsg);
    const long epsg = it == tags.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
    if (epsg > 0 && epsg <= 0x7FFFFFFF) c = Support::Crs::fromEpsg(int(epsg));
  }
  const bool pixelIsPoint = sourceKeys && geoKeyValue(*sourceKeys, 1025) == 2;
  if (sourceKeys && !sourceKeys->empty() && !c.empty() && c == sourceCrs) return *sourceKeys;
  if (c.empty() && geoInfo == GeoInfo()) return GeoKeyTags();
  return geoKeysFor(c, pixelIsPoint);
}

void TiffWriter::checkProperties() const { pixelFormat(properties, clut, options); }

void TiffWriter::chooseStripHeight() {
  const TilePixelFormat format = pixelFormat(properties, clut, options);
  fillOptions = options;
  TiffWriteOptions& o = fillOptions;
  if (format.tiled) {
    if (o.tileWidth < 16 || o.tileHeight < 16 || o.tileWidth % 16 || o.tileHeight % 16)
      throw InvalidArgumentException("TIFF writer: tile sides must be positive multiples of 16");
    // The rows go into the row of tiles one by one, so a strip of a whole row of tiles would only
    // hold a second copy of it.
    setStripHeight(Support::stripRowsForBlocks(o.tileHeight, bounds.getWidth()));
  } else {
    if (o.rowsPerStrip <= 0) {
      // About 64 KiB a strip, a multiple of 16 rows for JPEG's blocks.
      const uint64_t rowBytes = std::max<uint64_t>(uint64_t(bounds.getWidth()) * format.bytesPerPixel(), 1);
      o.rowsPerStrip = int(std::clamp<uint64_t>((65536 + rowBytes - 1) / rowBytes, 1, 1 << 20));
    }
    // JPEG strips hold whole rows of 16-row blocks (YCbCr 4:2:0 included).
    if (o.compression == TiffCompression::JPEG) o.rowsPerStrip = std::min((o.rowsPerStrip + 15) / 16 * 16, 1 << 20);
    setStripHeight(o.rowsPerStrip);
  }
}

void TiffWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1) throw InvalidArgumentException("TIFF writer: the image needs at least one pixel");
}

void TiffWriter::startFile(Support::OutputFile& out) {
  const TiffWriteOptions& o = fillOptions;
  const TilePixelFormat format = pixelFormat(properties, clut, o);
  Support::ResampleOptions reduce;
  reduce.method = o.resampling                                ? *o.resampling
                  : format.photometric == PHOTOMETRIC_PALETTE ? Support::Resampling::Nearest
                                                              : Support::Resampling::Average;
  auto nodata = tags.find(WriterKeys::kNoData);
  if (nodata != tags.end() && !nodata->second.empty()) {
    char* end = nullptr;
    const double value = std::strtod(nodata->second.c_str(), &end);
    if (end != nodata->second.c_str()) reduce.hasNoData = true, reduce.noData = value;
  }
  engine = std::make_unique<Engine>(out, o, format, properties.getSampleType(), reduce, bounds.getWidth(),
                                    bounds.getHeight());
  bigTiffWritten = engine->bigTiff();
}

void TiffWriter::writeRows(Support::OutputFile&, const unsigned char* rows, std::size_t pitch, int n) {
  engine->addRows(rows, n, pitch);
}

void TiffWriter::finishFile(Support::OutputFile&) {
  engine->finish(geoInfo, geoKeys(), tags, clut);
  levelsWritten = int(engine->levelCount());
}

void TiffWriter::dropEncoder() { engine.reset(); }

void saveDecoded(ImageDecoder& decoder, const ImageBufferInfo& layout, const Clut& clut,
                 const Support::AffineTransform& transform, const MetadataReader* metadata,
                 const _rect<int, CoordinateSystemProperties::Screen>& support, const FileSpecification& file,
                 bool withOverviews) {
  TiffWriteOptions o;
  o.compression = TiffCompression::Deflate;
  o.overviews = withOverviews;
  o.cloudOptimized = withOverviews;
  TiffWriter writer(file, o);
  writer.setProperties(layout);
  writer.setClut(clut);
  if (metadata) writer.setMetadata(*metadata);
  if (!transform.isNull()) writer.setGeoInfo(transform.toGeoInfo());
  writer.resize(_dimension<int>(support.getWidth(), support.getHeight()));
  writer.begin();
  decoder.decode(writer);
  writer.end();
}

}  // namespace Tiff
}  // namespace Vandrel
