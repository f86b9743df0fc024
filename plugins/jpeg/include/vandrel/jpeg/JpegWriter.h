#pragma once
// Writing JPEG files strip by strip, as a decode fills an image buffer.

#include <memory>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/jpeg/Export.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/StripWriter.h>

namespace Vandrel {
namespace Jpeg {

/// An image buffer that encodes each finished strip into a JPEG file, so any decode (for instance
/// ImageNavigator::loadImage) streams straight into the file:
///
///     JpegWriter out(FileSpecification("/data/view.jpg"));
///     out.setQuality(95);
///     navigator.loadImage(out);
///
/// Layouts taken: Grayscale (1 sample), RGB (3, stored as YCbCr) and CMYK (4, stored inverted
/// with Adobe's marker, as the readers of such files expect), UInt8 only. The default is RGB. At
/// begin() the layout is made interleaved, unpadded and in band order (a decode converts into
/// that), and strips the decoder leaves unfilled are zero unless a default pixel is set. Other
/// layouts are refused at begin() with InvalidArgumentException, before any file is touched.
///
/// Baseline files stream in bounded memory; progressive writing keeps every coefficient of the
/// image (2 bytes per sample, within Support::Limits' memory of one decode).
///
/// The file is written under a temporary name beside the target and renamed over it by end(),
/// once every row is in; a fill that fails or is interrupted (the buffer destroyed without end())
/// leaves no file behind and an old target untouched. Write failures are IOExceptions naming the
/// target; end() before every row was filled is one too, and nothing is written then.
class VD_JPEG_API JpegWriter : public Support::StripWriter {
 public:
  explicit JpegWriter(const FileSpecification& file);
  ~JpegWriter() override;

  /// 1 to 100, 90 by default; values outside are clamped. From 90 on, colour is kept at full
  /// resolution (4:4:4); below, it is halved both ways (4:2:0).
  void setQuality(int quality);
  void setProgressive(bool progressive);
  /// Also write this georeferencing as a world file (the target's name with the suffix "jgw") at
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
  int quality = 90;
  bool progressive = false;
};

}  // namespace Jpeg
}  // namespace Vandrel
