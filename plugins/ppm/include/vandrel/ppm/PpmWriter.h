#pragma once
// Writing PPM and PGM files strip by strip, as a decode fills an image buffer.

#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/ppm/Export.h>
#include <vandrel/support/StripWriter.h>

namespace Vandrel {
namespace Ppm {

/// An image buffer that writes each finished strip to a binary PPM (RGB) or PGM (Grayscale) file,
/// so any decode streams straight into it. Layouts taken: Grayscale with 1 sample or RGB with 3,
/// UInt8 (maximum 255) or UInt16 (maximum 65535, stored most significant byte first). At begin()
/// the layout is made interleaved, unpadded and in band order (a decode converts into that), and
/// strips the decoder leaves unfilled are zero unless a default pixel is set; other layouts are
/// refused there with InvalidArgumentException, before any file is touched.
///
/// The file is written under a temporary name beside the target and renamed over it by end(),
/// once every row is in; a fill that fails or is interrupted (the buffer destroyed without end())
/// leaves no file behind and an old target untouched. Write failures are IOExceptions naming the
/// target; end() before every row was filled is one too, and nothing is written then.
class VD_PPM_API PpmWriter : public Support::StripWriter {
 public:
  explicit PpmWriter(const FileSpecification& file);
  ~PpmWriter() override;

 protected:
  void checkProperties() const override;
  void checkSize(int width, int height) const override;
  void startFile(Support::OutputFile& out) override;
  void writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) override;
  void finishFile(Support::OutputFile& out) override;
  void dropEncoder() override;

 private:
  std::vector<unsigned char> swapped;  // 16-bit rows, most significant byte first
};

}  // namespace Ppm
}  // namespace Vandrel
