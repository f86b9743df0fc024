// Sized reads: a band of output rows at a time, decoded with the rows its kernel needs around it.
#include <vandrel/support/SizedRead.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/support/AffineTransform.h>

#include "SourceNoData.h"

namespace Vandrel {
namespace Support {
namespace {

// Half the kernel's width in source pixels at a scale of 1; readSized widens it when the image is
// reduced. Methods not listed get half a pixel.
double supportOf(Resampling m) {
  switch (m) {
    case Resampling::Bilinear: return 1;
    case Resampling::Cubic:
    case Resampling::CubicSpline: return 2;
    case Resampling::Lanczos: return 3;
    case Resampling::Gauss: return 1.5;
    default: return 0.5;
  }
}

// Guards the divisions by the output size that follow. The region may reach past the image, since
// readSized clamps what it decodes.
void check(const SizedRegion& r) {
  if (r.width < 1 || r.height < 1) throw InvalidArgumentException("sized read: the output needs at least one pixel");
  if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1) || !(r.x1 > r.x0) ||
      !(r.y1 > r.y0))
    throw InvalidArgumentException("sized read: the region is empty or not finite");
}

}  // namespace

// Finds the coarsest stored level that still has at least one pixel for each output pixel in both
// directions. With levels that halve, a region 4000 pixels wide read to 900 has 2000, 1000 and 500
// pixels at levels 1, 2 and 3, so the search stops at 3 and returns 2, if the height allows it
// too. Level 0 is the answer when no other level qualifies.
int sizedReadLevel(ImageSource& source, const SizedRegion& region) {
  check(region);
  const int width = source.getDimensions().getWidth(), height = source.getDimensions().getHeight();
  int level = 0;
  for (int l = 1; l < source.getNumLevels(); ++l) {
    const double sx = double(levelSize(width, l)) / width, sy = double(levelSize(height, l)) / height;
    // Stopping at the first level that is too small relies on sizes shrinking as the level number
    // grows.
    if ((region.x1 - region.x0) * sx < region.width || (region.y1 - region.y0) * sy < region.height) break;
    // A synthesized level is passed over, but a stored one after it can still be chosen.
    if (!isSynthesizedLevel(source, l)) level = l;
  }
  return level;
}

// Resamples the region into out one strip at a time, decoding for each strip only the source rows
// its kernel can reach. If valid is given, it is resized to one byte per output pixel, row after
// row, and receives the mask that resample writes.
void readSized(const SmartPointer<ImageSource>& source, const SizedRegion& region, ImageBuffer& out,
               const SmartPointer<VD_ProcessCallbacks>& callbacks, std::vector<uint8_t>* valid) {
  if (!source.get()) throw NullPointerException("sized read: no source");
  check(region);
  const ImageBufferInfo& layout = out.getProperties();
  if (layout.bandDistribution() != ImageBufferInfo::Interleaved)
    throw InvalidArgumentException("sized read: the output's layout must be interleaved");
  const int fullW = source->getWidth(), fullH = source->getHeight();
  const int level = sizedReadLevel(*source, region);
  const int lw = levelSize(fullW, level), lh = levelSize(fullH, level);
  // The region in the level's pixels, by the level's true size ratio.
  const double rx = double(lw) / fullW, ry = double(lh) / fullH;
  const double x0 = region.x0 * rx, y0 = region.y0 * ry;
  // Level pixels per output pixel: 1000 level columns for 500 output columns give 2. Values above
  // 1 mean a reduction.
  const double fx = (region.x1 - region.x0) * rx / region.width, fy = (region.y1 - region.y0) * ry / region.height;

  ResampleOptions o;
  o.method = region.method ? *region.method : viewingResampling(std::max(fx, fy));
  o.hasNoData = sourceNoData(source->getMetadata(), o.noData);
  // Margin around the region in level pixels. Cubic at a scale of 2.5 needs 2 * 2.5 + 1 = 6 on
  // either side. The larger scale serves both axes, so the other one may read a little more than
  // it needs.
  const double reach = supportOf(o.method) * std::max(1.0, std::max(fx, fy)) + 1;
  // Both ends are clamped to the level, so a region far outside it gives an empty range and
  // nothing is decoded.
  const int columnFrom = std::clamp(int(std::floor(x0 - reach)), 0, lw);
  const int columnTo = std::clamp(int(std::ceil(x0 + fx * region.width + reach)), 0, lw);  // exclusive

  ImageNavigator nav(source);
  if (nav.isZoomable()) nav.setLevel(level);
  if (callbacks.get()) nav.setCallbacks(callbacks);
  std::unique_ptr<ImageNavigator> maskNav;
  const ImageBufferInfo maskLayout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale),
                                   ImageBufferInfo::UInt8);
  if (region.mask.get()) {
    if (region.mask->getDimensions() != source->getDimensions() || region.mask->getColorSpace().samplesPerPixel() != 1)
      throw InvalidArgumentException("sized read: the mask must have one band and the image's size");
    maskNav = std::make_unique<ImageNavigator>(region.mask);
    if (maskNav->isZoomable()) maskNav->setLevel(std::min(level, region.mask->getNumLevels() - 1));
  }
  if (valid) valid->assign(size_t(region.width) * size_t(region.height), 0);
  std::vector<uint8_t> validRows;
  const int samples = layout.colorSpace().samplesPerPixel();
  const size_t outRow = size_t(region.width) * size_t(samples) * size_t(layout.bytesPerSample());
  std::vector<uint8_t> band;
  ImageBufferInfo tight(ImageBufferInfo::Interleaved, layout.colorSpace(), layout.getSampleType());
  while (out.hasMoreStrips()) {
    const auto strip = out.getCurrentStripRect();
    const int j0 = strip.ul.y, rows = strip.getHeight();
    // Cleared for every strip, so that no pixels of the previous one remain.
    band.assign(outRow * size_t(rows), 0);
    RasterView dst;
    dst.type = layout.getSampleType(), dst.samples = samples, dst.width = region.width, dst.height = rows;
    dst.data = band.data(), dst.rowBytes = outRow;
    // Top and bottom edges of the strip in level rows. They are computed from the row number, not
    // added up, so one strip ends exactly where the next begins. With y0 100, fy 2.5 and rows 64
    // to 127 they are 260 and 420; a reach of 6 then decodes rows 254 to 425.
    const double v0 = y0 + fy * j0, v1 = y0 + fy * (j0 + rows);
    const int rowFrom = std::clamp(int(std::floor(v0 - reach)), 0, lh);
    const int rowTo = std::clamp(int(std::ceil(v1 + reach)), 0, lh);
    // src borrows the memory of read and maskRead, so both have to live until resample returns.
    ImageBuffer read;
    RasterView src;
    src.type = dst.type, src.samples = samples;
    // When the strip misses the image, src.data is not set and resample runs with an empty source.
    if (rowTo > rowFrom && columnTo > columnFrom) {
      read.setProperties(tight);
      // The support's corners are inclusive, hence the 1 taken off the exclusive ends.
      nav.setSupport(
          ImageNavigator::Rect(_point<int>(columnFrom, rowFrom, 0), _point<int>(columnTo - 1, rowTo - 1, 0)));
      nav.loadImage(read);
      src.width = columnTo - columnFrom, src.height = rowTo - rowFrom;
      src.data = const_cast<void*>(read.getData()), src.rowBytes = size_t(read.getRowBytes());
    }
    ImageBuffer maskRead(maskLayout);
    if (maskNav && src.data) {
      maskNav->setSupport(
          ImageNavigator::Rect(_point<int>(columnFrom, rowFrom, 0), _point<int>(columnTo - 1, rowTo - 1, 0)));
      maskNav->loadImage(maskRead);
      src.mask = static_cast<uint8_t*>(const_cast<void*>(maskRead.getData()));
      src.maskRowBytes = size_t(maskRead.getRowBytes());
    }
    if (valid) {
      validRows.assign(size_t(region.width) * size_t(rows), 0);
      dst.mask = validRows.data(), dst.maskRowBytes = size_t(region.width);
    }
    // The window is given relative to the decoded block: x0 10 with columnFrom 4 becomes 6. It is
    // negative when the region starts left of the image.
    o.x0 = x0 - columnFrom, o.width = fx * region.width;
    o.y0 = v0 - rowFrom, o.height = v1 - v0;
    resample(src, dst, o);
    // Strip row j0 starts at j0 * width in valid: row 64 of a 900-pixel output at byte 57600.
    if (valid) std::copy(validRows.begin(), validRows.end(), valid->begin() + long(size_t(j0) * size_t(region.width)));
    out.load(band.data(), _dimension<int>(region.width, rows), int(outRow), tight, _point<int>(0, 0, 0));
    out.nextStrip();
  }
}

}  // namespace Support
}  // namespace Vandrel
