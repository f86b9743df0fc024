#pragma once
// Writing PNG files strip by strip, as a decode fills an image buffer.

#include <cstdint>
#include <memory>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/png/Export.h>
#include <vandrel/source/GeoInfo.h>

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
/// UInt8 entries of 3 or 4 samples is written as a palette file (4 samples: with transparency).
/// At begin() the layout is made interleaved, unpadded and in band order (a decode converts into
/// that), and strips the decoder leaves unfilled are zero unless a default pixel is set. Other
/// layouts are refused at begin() with InvalidArgumentException, before any file is touched.
///
/// The file is written under a temporary name beside the target and renamed over it by end(),
/// once every row is in; a fill that fails or is interrupted (the buffer destroyed without end())
/// leaves no file behind and an old target untouched. Write failures are IOExceptions naming the
/// target; end() before every row was filled is one too, and nothing is written then.
class VD_PNG_API PngWriter : public PassThroughImageBuffer {
 public:
  explicit PngWriter(const FileSpecification& file);
  ~PngWriter() override;

  /// zlib level, 0 (store) to 9; 6 by default. Values outside are clamped.
  void setCompressionLevel(int level);
  /// Also write this georeferencing as a world file (the target's name with the suffix "pgw") at
  /// end(), after the image.
  void setGeoInfo(const GeoInfo& geo);

  /// The size of the file written by the last completed fill; 0 before one completes.
  unsigned int getNumBytesWritten() const override;

 protected:
  void normalizeProperties() override;
  void doPreLoadingActions() override;
  void flush() override;
  void doPostLoadingActions() override;

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder;
  FileSpecification file;
  int compression = 6;
  bool withGeo = false;
  GeoInfo geo;
  uint64_t written = 0;
};

}  // namespace Png
}  // namespace Vandrel
