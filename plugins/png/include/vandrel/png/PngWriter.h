#pragma once
// Writing PNG files strip by strip, as a decode fills an image buffer.

#include <memory>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/png/Export.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/StripWriter.h>

namespace Vandrel {
namespace Png {

/// An image buffer that encodes each finished strip into a PNG file, so any decode (for instance
/// ImageNavigator::loadImage) streams straight into the file in bounded memory:
///
///     PngWriter out(FileSpecification("/data/view.png"));
///     out.setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8));
///     navigator.loadImage(out);
///
/// Layouts taken: Grayscale with 1 sample (gray) or 2 (gray + alpha), RGB with 3 (RGB) or 4
/// (RGBA), UInt8 or UInt16; a Grayscale UInt8 buffer with a colour table (setClut) of 1 to 256
/// entries of 3 or 4 samples is written as a palette file (4 samples: with transparency); UInt16
/// entries (a TIFF colour map) keep their high byte, Float32 ones of 0 to 1 are scaled to 0..255.
/// At begin() the layout is made interleaved, unpadded and in band order (a decode converts into
/// that), and strips the decoder leaves unfilled are zero unless a default pixel is set. Other
/// layouts are refused at begin() with InvalidArgumentException, before any file is touched.
///
/// The file is written under a temporary name beside the target and renamed over it by end(),
/// once every row is in; a fill that fails or is interrupted (the buffer destroyed without end())
/// leaves no file behind and an old target untouched. Write failures are IOExceptions naming the
/// target; end() before every row was filled is one too, and nothing is written then.
class VD_PNG_API PngWriter : public Support::StripWriter {
 public:
  explicit PngWriter(const FileSpecification& file);
  ~PngWriter() override;

  /// zlib level, 0 (store) to 9; 6 by default. Values outside are clamped.
  void setCompressionLevel(int level);
  /// Also write this georeferencing as a world file (the target's name with the suffix "pgw") at
  /// end(), after the image.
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
  int compression = 6;
};

}  // namespace Png
}  // namespace Vandrel
