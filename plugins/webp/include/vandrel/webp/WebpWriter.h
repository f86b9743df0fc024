#pragma once
// Writing WebP files from an image buffer's fill.

#include <memory>
#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/StripWriter.h>
#include <vandrel/webp/Export.h>

namespace Vandrel {
namespace Webp {

/// An image buffer that gathers the strips of a fill and encodes them into a WebP file at the
/// end (the encoder takes the picture whole: at most 16383 x 16383 pixels). Layouts taken: RGB
/// and RGBA of UInt8; others are refused at begin() with InvalidArgumentException, before any
/// file is touched. Lossy at quality 75 unless set otherwise. The file appears under its name
/// only once complete; failures are IOExceptions naming it.
class VD_WEBP_API WebpWriter : public Support::StripWriter {
 public:
  explicit WebpWriter(const FileSpecification& file);
  ~WebpWriter() override;

  /// 0 to 100 (clamped); for lossless files, the effort spent on making them small.
  void setQuality(float quality);
  void setLossless(bool lossless);
  /// Also write this georeferencing as a world file (suffix "wpw") beside the image.
  void setGeoInfo(const GeoInfo& geo);

 protected:
  void checkProperties() const override;
  void checkSize(int width, int height) const override;
  void startFile(Support::OutputFile& out) override;
  void writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) override;
  void finishFile(Support::OutputFile& out) override;
  void dropEncoder() override;

 private:
  std::vector<uint8_t> pixels;
  size_t filled = 0;
  float quality = 75;
  bool lossless = false;
};

}  // namespace Webp
}  // namespace Vandrel
