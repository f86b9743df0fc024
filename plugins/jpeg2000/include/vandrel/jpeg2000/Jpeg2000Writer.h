#pragma once
// Writing JPEG 2000 files strip by strip, as a decode fills an image buffer.

#include <memory>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/jpeg2000/Export.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/StripWriter.h>

namespace Vandrel {
namespace Jpeg2000 {

/// An image buffer that encodes each finished row of tiles into a JPEG 2000 file, so any decode
/// streams into the file holding one row of tiles at a time:
///
///     Jpeg2000Writer out(FileSpecification("/data/ortho.jp2"));
///     out.setProperties(source.getDefaultPixel().getProperties());
///     out.setQuality(10);  // lossy, a tenth of the raw size
///     navigator.loadImage(out);
///
/// The file is tiled (1024 x 1024 by default) with resolution levels down to one whose larger side
/// is at most 256 pixels (as far as the tiles allow), lossless with the 5/3 wavelet unless a
/// rate (setQuality) or a quality (setPsnr) is set (then the 9/7 wavelet), one quality layer, and the colour transform
/// on the first three samples of RGB. A target ending in j2k, j2c or jpc gets a bare codestream; any other a JP2 file
/// with its colour space, alpha channel definitions, palette and GeoJP2 georeferencing.
///
/// Layouts taken: UInt8 or UInt16 samples, 1 to 16384 of them, of any colour space (Grayscale,
/// Grayscale + alpha, RGB, RGBA, CMYK and Multispectral are named in the file); a Grayscale UInt8
/// buffer with a Clut of 1 to 256 UInt8 RGB or RGBA entries is written as palette indices with
/// the palette. Other layouts are refused at begin() with InvalidArgumentException, before any
/// file is touched. The file is written under a temporary name and renamed over the target by
/// end(); a fill that fails or stops leaves no file behind. Write and encoder failures are
/// IOExceptions naming the target.
class VD_JPEG2000_API Jpeg2000Writer : public Support::StripWriter {
 public:
  explicit Jpeg2000Writer(const FileSpecification& file);
  ~Jpeg2000Writer() override;

  /// Lossless (the default) or lossy.
  void setLossless(bool lossless);
  /// Lossy at a rate: the compressed size as a percent of the raw samples' (0.1 to 100).
  void setQuality(double percent);
  /// Lossy at a quality: the peak signal-to-noise ratio of the decoded image, 20 to 100 dB; with
  /// several layers each one before the last is 6 dB below the next.
  void setPsnr(double decibels);
  /// Tile side, 64 to 16384 pixels (rounded down to a multiple of 64 is not needed: any side works).
  void setTileSize(int side);
  /// Resolution levels, 1 to 32; 0 (the default) chooses as described above.
  void setResolutions(int count);
  /// Quality layers, 1 to 16; with a lossy setting each layer doubles the previous one's rate.
  void setLayers(int count);
  /// "LRCP" (the default), "RLCP", "RPCL", "PCRL" or "CPRL"; InvalidArgumentException otherwise.
  void setProgression(const std::string& order);
  /// Georeferencing written as a GeoJP2 box (JP2 files), with the coordinate system's EPSG code
  /// when setCrs gave one PROJ identifies.
  void setGeoInfo(const GeoInfo& geo);

 protected:
  void checkProperties() const override;
  void checkSize(int width, int height) const override;
  void startFile(Support::OutputFile& out) override;
  void writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) override;
  void finishFile(Support::OutputFile& out) override;
  void dropEncoder() override;

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder;
  bool lossless = true;
  double quality = 0;
  double psnr = 0;
  int tile = 1024;
  int resolutions = 0;
  int layers = 1;
  int progression = 0;  // OPJ_PROG_ORDER
  bool withGeo = false;
  GeoInfo geo;
};

}  // namespace Jpeg2000
}  // namespace Vandrel
