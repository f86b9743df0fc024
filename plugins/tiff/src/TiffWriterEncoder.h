// Compressing one tile or strip with libtiff's codecs, through a TIFF that lives only in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <vandrel/tiff/TiffWriter.h>

namespace Vandrel {
namespace Tiff {

/// How the pixels of every tile are stored: the fields an IFD and the encoder share.
struct TilePixelFormat {
  int samples = 1;
  int bitsPerSample = 8;
  int sampleFormat = 1;  ///< 1 unsigned integer, 3 IEEE float
  int photometric = 1;   ///< as written in the IFD (6, YCbCr, for JPEG of RGB)
  std::vector<uint16_t> extraSamples;
  bool tiled = true;
  int compression = 1;  ///< libtiff's COMPRESSION_* value
  int predictor = 1;
  int deflateLevel = 6;
  int zstdLevel = 9;
  int jpegQuality = 75;
  int webpLevel = 75;
  bool webpLossless = false;

  int bytesPerPixel() const { return samples * (bitsPerSample / 8); }
};

/// One thread's encoder: a libtiff handle per block size over a stream that only records what
/// the codec writes. Not for use by two threads at once.
class TileEncoder {
 public:
  explicit TileEncoder(const TilePixelFormat& format);
  ~TileEncoder();
  TileEncoder(const TileEncoder&) = delete;
  TileEncoder& operator=(const TileEncoder&) = delete;

  /// Compresses width x height tight pixels (tiles are always whole tiles); out receives the
  /// bytes as they go in the file. The pixels may be changed. Exception with libtiff's message
  /// on failure.
  void encode(uint8_t* pixels, int width, int height, std::vector<uint8_t>& out);

  struct Handle;

 private:
  Handle& handleFor(int width, int height);

  TilePixelFormat format;
  std::map<std::pair<int, int>, Handle*> handles;
};

/// Whether this libtiff can encode the compression.
bool codecAvailable(TiffCompression c);

}  // namespace Tiff
}  // namespace Vandrel
