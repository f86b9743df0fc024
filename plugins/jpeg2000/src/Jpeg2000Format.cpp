// The plug-in's face to the library: factory, source implementation and decoder.

#include <vandrel/jpeg2000/Jpeg2000Format.h>

#include <algorithm>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/SharedImageSource.h>

#include "Image.h"
#include "Registration.h"

namespace Vandrel {
namespace Jpeg2000 {

namespace {

/// Decodes the support in bands of rows, each band once, and loads the buffer's strips from them.
class Jpeg2000Decoder : public ImageDecoder {
 public:
  // Both flags are the base class's: this decoder takes its level from the request and decodes
  // only the rectangle asked for.
  explicit Jpeg2000Decoder(std::shared_ptr<const Image> img) : image(std::move(img)) {
    multiResolution = true;
    selective = true;
  }

  void initialize() override {}

  // Strips are in buffer coordinates, the support in level coordinates, and both rectangles
  // include their last row and column. Each strip is clipped to the support and the level, then
  // copied from a band that may serve several strips: with strips of 64 rows and a band of 256,
  // one codestream decode feeds four loads. A level outside the image returns without loading
  // anything.
  void decode(ImageBuffer& buffer) override {
    if (level < 0 || level >= image->numLevels()) return;
    const int levelW = Support::levelSize(image->width(), level);
    const int levelH = Support::levelSize(image->height(), level);
    const ImageBufferInfo& layout = image->layout();
    const size_t pixel = size_t(image->pixelBytes());
    // The support's rows go from the buffer's current strip on, so that one buffer can be
    // assembled from several loads.
    const int startRow = buffer.getCurrentStripRect().ul.y;
    // A buffer that ends before the support does limits the rows, so the loop never asks for rows
    // the buffer cannot take.
    const int rows = std::min(support.getHeight(), buffer.getBounds().lr.y + 1 - startRow);
    const int stripH = std::max(1, buffer.getStripHeight());
    const int total = std::max(1, (rows + stripH - 1) / stripH);
    int done = 0;
    // The empty band (last row and column -1) makes the first strip that touches the image miss it
    // and decode.
    int bandY0 = 0, bandY1 = -1, bandX0 = 0, bandX1 = -1;
    std::vector<uint8_t> band;
    size_t bandRow = 0;
    while (buffer.hasMoreStrips() && buffer.getCurrentStripRect().ul.y - startRow < rows) {
      checkInterrupt();
      const Rect strip = buffer.getCurrentStripRect();
      const int top = strip.ul.y - startRow;
      // The support may reach past the level on any side. For a support starting at column -10,
      // the first strip gets x0 = 0 and is loaded 10 pixels in.
      const int x0 = std::max(support.ul.x + strip.ul.x, 0);
      const int x1 = std::min({support.ul.x + strip.lr.x, support.lr.x, levelW - 1});
      const int y0 = std::max(support.ul.y + top, 0);
      const int y1 = std::min({support.ul.y + top + strip.getHeight() - 1, support.lr.y, levelH - 1});
      if (x0 <= x1 && y0 <= y1) {
        if (x0 < bandX0 || x1 > bandX1 || y0 < bandY0 || y1 > bandY1) {
          // A new band from this strip down, as many rows as the memory allowance holds.
          const int lastRow = std::min({support.lr.y, levelH - 1, support.ul.y + rows - 1});
          const int want = std::min(lastRow - y0 + 1, std::max(y1 - y0 + 1, 1));
          // The allowance may cover more rows than are left, so the count is cut at the last row
          // needed. It is at least the strip's own rows, which the load below relies on.
          const int n = std::min(lastRow - y0 + 1, image->bandRows(level, x0, x1, y0, want));
          bandX0 = x0;
          bandX1 = x1;
          bandY0 = y0;
          bandY1 = y0 + n - 1;
          bandRow = size_t(x1 - x0 + 1) * pixel;
          // Image::decode leaves pixels the codestream does not cover untouched, so the zeros
          // written here are what they show. Without them, a reused band would show old pixels.
          band.assign(bandRow * size_t(n), 0);
          image->decode(level, bandX0, bandY0, bandX1, bandY1, band.data(), bandRow);
          checkInterrupt();
        }
        buffer.load(band.data() + size_t(y0 - bandY0) * bandRow + size_t(x0 - bandX0) * pixel,
                    _dimension<int>(x1 - x0 + 1, y1 - y0 + 1), int(bandRow), layout,
                    _point<int>(x0 - support.ul.x - strip.ul.x, y0 - support.ul.y - top, 0));
      }
      // Strips wholly outside the image are stepped over too, or the loop would not end.
      buffer.nextStrip();
      ++done;
      updateStatus(static_cast<float>(done) / static_cast<float>(total));
    }
  }

  void finish() override {}

 private:
  std::shared_ptr<const Image> image;
};

// Constructing the Image reads the header and boxes, so an unreadable or undeliverable file throws
// here, before any pixel is requested.
SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return SmartPointer<ImageSourceImp>(new Support::SharedImageSource<const Image, Jpeg2000Decoder>(
      std::make_shared<const Image>(std::move(bytes), location)));
}

}  // namespace

bool sniff(const void* head, size_t n) { return kindOf(static_cast<const uint8_t*>(head), n) != Kind::None; }

// Reading and writing are registered together. The suffixes here are those for reading and include
// jpx and jpf, which writerSpec does not list.
void registerFormat() {
  Support::FormatRegistry::addFormat({"JPEG2000",
                                      {"jp2", "j2k", "j2c", "jpc", "jpx", "jpf"},
                                      {kMimeType, "image/j2k"},
                                      kFormatID,
                                      [](const unsigned char* bytes, std::size_t n) { return sniff(bytes, n); },
                                      openImp},
                                     writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

}  // namespace Jpeg2000
}  // namespace Vandrel
