/*
 * Holds the sample layout of an image buffer, where the colour space determines the length of the
 * sample map. Construction from a colour space and later changes of it both finish in
 * setSampleMap, which reads the space already stored.
 */
#include <vandrel/image/ImageBufferInfo.h>

#include <algorithm>

namespace Vandrel {

ImageBufferInfo::ImageBufferInfo() = default;

ImageBufferInfo::ImageBufferInfo(BandDistribution d, const ColorSpace& cs, SampleType t)
    : distribution(d), space(cs), bits(8 * bytesPerSample(t)), pixelStride(cs.samplesPerPixel()), type(t) {
  setSampleMap(nullptr);
}

ImageBufferInfo::~ImageBufferInfo() = default;

int ImageBufferInfo::bytesPerSample(SampleType t) {
  switch (t) {
    case UInt8:
    case Int8: return 1;
    case UInt16:
    case Int16: return 2;
    case UInt32:
    case Int32:
    case Float32: return 4;
    case Float64: return 8;
    default: return 0;
  }
}

void ImageBufferInfo::setColorSpace(const ColorSpace& cs) {
  space = cs;
  // A wider stride survives as padding: 4 stays 4 for a three-sample space, while 1 grows to 3.
  // Grayscale always resets it.
  if (cs == ColorSpace::Grayscale || pixelStride < cs.samplesPerPixel()) pixelStride = cs.samplesPerPixel();
  // Discards any custom map, so set one after the colour space.
  setSampleMap(nullptr);
}

// Null gives the identity map, 0, 1, 2 for three samples; otherwise m must hold one entry per
// sample.
void ImageBufferInfo::setSampleMap(const int* m) {
  const int n = std::max(space.samplesPerPixel(), 0);
  map.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) map[static_cast<std::size_t>(i)] = m ? m[i] : i;
}

bool ImageBufferInfo::operator==(const ImageBufferInfo& o) const {
  if (distribution != o.distribution || space != o.space || bits != o.bits || pixelStride != o.pixelStride ||
      rowAlignment != o.rowAlignment || reserved != o.reserved)
    return false;
  // Clamped at zero before the cast, since a negative count would become huge.
  const std::size_t n = static_cast<std::size_t>(std::max(std::min(pixelStride, space.samplesPerPixel()), 0));
  return std::equal(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(std::min(n, map.size())), o.map.begin());
}

}  // namespace Vandrel
