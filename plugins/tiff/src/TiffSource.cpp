// The plug-in's face to the library: factory, source implementation and decoder.

#include <algorithm>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Cancel.h>
#include <vandrel/support/IndexImage.h>
#include <vandrel/support/SharedImageSource.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>
#include <vandrel/util/StringUtils.h>

#include "TiffImage.h"
#include "TiffRegistration.h"

namespace Vandrel {
namespace Tiff {

namespace {

class TiffDecoder : public ImageDecoder {
 public:
  explicit TiffDecoder(std::shared_ptr<TiffImage> img) : image(std::move(img)) {
    multiResolution = true;
    selective = true;
  }

  // Nothing to prepare: the image is handed over by the constructor.
  void initialize() override {}

  void decode(ImageBuffer& buffer) override {
    const int levelW = Support::levelSize(image->width(), level);
    const int levelH = Support::levelSize(image->height(), level);
    const ImageBufferInfo& layout = image->layout();
    // The support's rows go from the buffer's current strip on, so that one buffer can be
    // assembled from several loads.
    const int startRow = buffer.getCurrentStripRect().ul.y;
    const int rows = std::min(support.getHeight(), buffer.getBounds().lr.y + 1 - startRow);
    const int stripH = std::max(1, buffer.getStripHeight());
    const int total = std::max(1, (rows + stripH - 1) / stripH);
    int done = 0;
    // Network waits inside the reads (here and on the pool) give up when the decode is stopped.
    Support::CancelScope cancel([this] { return callbacks.get() && callbacks->hasBeenTerminated(); });
    planStrips(buffer, startRow, rows, stripH, levelW, levelH);
    // Palette indices are copied into a buffer of their own scheme, and expanded through the
    // colour map into a colour buffer.
    const std::unique_ptr<ImageTransformer> indices =
        Support::indexImageTransformer(buffer, layout, image->properties().getClut());
    while (buffer.hasMoreStrips() && buffer.getCurrentStripRect().ul.y - startRow < rows) {
      checkInterrupt();
      const Rect strip = buffer.getCurrentStripRect();
      const int top = strip.ul.y - startRow;
      const int x0 = std::max(support.ul.x + strip.ul.x, 0);
      const int x1 = std::min({support.ul.x + strip.lr.x, support.lr.x, levelW - 1});
      const int y0 = std::max(support.ul.y + top, 0);
      const int y1 = std::min({support.ul.y + top + strip.getHeight() - 1, support.lr.y, levelH - 1});
      if (level >= 0 && level < image->numLevels() && x0 <= x1 && y0 <= y1) {
        image->read(
            level, Region{x0, y0, x1, y1},
            [&](const Block& b) {
              const _dimension<int> size(b.width, b.height);
              const _point<int> at(b.x - support.ul.x - strip.ul.x, b.y - support.ul.y - top, 0);
              if (indices)
                buffer.load(b.data, size, static_cast<int>(b.rowBytes), layout, at, *indices);
              else
                buffer.load(b.data, size, static_cast<int>(b.rowBytes), layout, at);
            },
            [&] { checkInterrupt(); }, &ahead);
      }
      buffer.nextStrip();
      ++done;
      updateStatus(static_cast<float>(done) / static_cast<float>(total));
    }
  }

  // The level and support as a TIFF file; flag: a cloud-optimized file with overviews (see
  // saveDecoded in TiffWriter.h).
  void save(const FileSpecification& file, bool flag) override {
    // (an all-zero GeoInfo, no georeferencing, gives an all-zero transform)
    const Support::AffineTransform t =
        Support::AffineTransform::fromGeoInfo(image->geo())
            .ofWindow(image->width(), image->height(), Support::levelSize(image->width(), level),
                      Support::levelSize(image->height(), level), support.ul.x, support.ul.y);
    saveDecoded(*this, image->layout(), image->properties().getClut(), t, &image->metadata(), support, file, flag);
  }

  // The regions of the strips to come, so that their chunks are decoded ahead on the pool.
  void planStrips(ImageBuffer& buffer, int startRow, int rows, int stripH, int levelW, int levelH) {
    // The clipping must stay in step with decode(), or the work done ahead would not match the
    // regions read there. Nothing is read or advanced in the buffer here.
    std::vector<Region> regions;
    const Rect first = buffer.getCurrentStripRect();
    const int x0 = std::max(support.ul.x + first.ul.x, 0);
    const int x1 = std::min({support.ul.x + first.lr.x, support.lr.x, levelW - 1});
    // The first strip has its own height, the following ones step by the regular strip height.
    for (int top = first.ul.y - startRow, h = first.getHeight(); top < rows; top += h, h = stripH) {
      const int y0 = std::max(support.ul.y + top, 0);
      const int y1 = std::min({support.ul.y + top + h - 1, support.lr.y, levelH - 1});
      if (x0 <= x1 && y0 <= y1) regions.push_back(Region{x0, y0, x1, y1});
    }
    image->planAhead(level, regions, ahead);
  }

  // Work decoded ahead is not kept past the call that started it.
  void finish() override { ahead.drop(); }

 private:
  std::shared_ptr<TiffImage> image;  // declared first: outlives the work in flight below
  ReadAhead ahead;
};

using TiffSourceImp = Support::SharedImageSource<TiffImage, TiffDecoder>;

SmartPointer<ImageSourceImp> openImp(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return SmartPointer<ImageSourceImp>(new TiffSourceImp(std::make_shared<TiffImage>(std::move(bytes), location)));
}

}  // namespace

void registerFormat() {
  Support::FormatRegistry::addFormat(
      {"TIFF", {"tif", "tiff", "gtif", "gtiff"}, {kMimeType}, kFormatID, isTiffMagic, openImp, openAssociated},
      writerSpec());
}

SmartPointer<ImageSource> open(const FileSpecification& file) { return Support::openSource(openImp, file); }

SmartPointer<ImageSource> openAssociated(std::shared_ptr<Support::ByteSource> bytes, const URL& location,
                                         const std::string& imageName) {
  if (!bytes) throw NullPointerException();
  uint64_t offset = 0;
  {
    TiffImage slide(bytes, location);
    for (const auto& a : slide.associatedImages())
      if (a.first == imageName) offset = a.second;
  }
  if (offset == 0)
    throw IOException((bytes->name() + ": no associated image named \"" + imageName + "\"").c_str(), OpenError);
  return SmartPointer<ImageSource>(new ImageSource(
      SmartPointer<ImageSourceImp>(new TiffSourceImp(std::make_shared<TiffImage>(bytes, location, offset)))));
}

SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location) {
  return Support::openSource(openImp, std::move(bytes), location);
}

}  // namespace Tiff
}  // namespace Vandrel
