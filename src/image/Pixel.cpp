/*
 * Holds the samples of one pixel with their layout, window and level, and converts it to another
 * layout as a one-by-one image through the registered transformers. Samples given by pointer are
 * first gathered into band order, after which the pixel's own map is the natural one. A pixel may
 * have a layout but no data, and each copy owns its block.
 */
#include <vandrel/image/Pixel.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <vandrel/image/DefaultTransformerRegistry.h>

#include "common/MessageFormat.h"

namespace Vandrel {

// A stride that is zero or negative gives an empty block instead of a huge unsigned size.
std::size_t Pixel::blockSize(const ImageBufferInfo& info) {
  return info.stride() > 0 ? static_cast<std::size_t>(info.stride()) * static_cast<std::size_t>(info.bytesPerSample())
                           : 0;
}

Pixel::Pixel() = default;

Pixel::Pixel(const ImageBufferInfo& info) : properties(info) { setData(nullptr); }

// With the map {2, 1, 0}, samples 10, 20, 30 are stored as 30, 20, 10. The samples must reach as
// far as the largest offset in the map.
template <class T>
void Pixel::gather(const T* samples, const ImageBufferInfo& info) {
  properties.setSampleMap(nullptr);
  properties.setStride(info.colorSpace().samplesPerPixel());
  // The layout is already set here, so null samples leave a valid description without data.
  if (samples == nullptr) return;
  // The block is sized by the properties, so they must describe samples of type T.
  if (info.getSampleType() != SampleTypeOf<T>::value)
    throw InvalidArgumentException("pixel samples differ from the sample type of their layout");
  // Comes after the stride is set, because the block is sized from it.
  setData(nullptr);
  T* out = reinterpret_cast<T*>(data.get());
  const int* map = info.sampleMap();
  for (int i = 0; i < info.colorSpace().samplesPerPixel(); ++i) out[i] = samples[map[i]];
}

Pixel::Pixel(const unsigned char* samples, const ImageBufferInfo& info, float w, float l)
    : properties(info), window(w), level(l) {
  gather(samples, info);
}

Pixel::Pixel(const unsigned short* samples, const ImageBufferInfo& info, float w, float l)
    : properties(info), window(w), level(l) {
  gather(samples, info);
}

Pixel::Pixel(const float* samples, const ImageBufferInfo& info, float w, float l)
    : properties(info), window(w), level(l) {
  gather(samples, info);
}

Pixel::Pixel(const Pixel& other) : properties(other.properties), window(other.window), level(other.level) {
  setData(other.data.get());
}

Pixel& Pixel::operator=(const Pixel& other) {
  if (this == &other) return *this;
  properties = other.properties;
  window = other.window;
  level = other.level;
  setData(other.data.get());
  return *this;
}

Pixel::~Pixel() = default;

// The source must hold a whole block for the current properties, so those are set first. Null
// leaves zero samples.
void Pixel::setData(const void* source) {
  const std::size_t n = blockSize(properties);
  // At least one byte, so that "has data" stays a non-null block even for an empty layout.
  std::unique_ptr<unsigned char[]> block(new unsigned char[std::max<std::size_t>(n, 1)]());
  if (source) std::memcpy(block.get(), source, n);
  data = std::move(block);
}

// The destination's layout, window and level decide the conversion, and it gets a block if it has
// none. Throws when no transformer fits.
Pixel& Pixel::operator>>(Pixel& dest) const {
  if (!dest.data) dest.setData(nullptr);
  std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::newTransformer(dest.properties, properties));
  if (!t)
    throw Exception(formatMessage(VD_MSG_NO_TRANSFORMER, properties.colorSpace().toString().c_str(),
                                  dest.properties.colorSpace().toString().c_str()));
  const _dimension<int> one(1, 1);
  t->setDestination(dest.data.get(), one, static_cast<int>(blockSize(dest.properties)), dest.properties);
  // An unset window or level is not passed on, so the transformer keeps its own setting.
  if (dest.window != kWindowNotSet) t->setDestWindow(dest.window);
  if (dest.level != kLevelNotSet) t->setDestLevel(dest.level);
  // A source without data converts as zero samples rather than handing the transformer null.
  std::vector<unsigned char> zeros;
  const void* samples = data.get();
  if (!samples) {
    zeros.assign(std::max<std::size_t>(blockSize(properties), 1), 0);
    samples = zeros.data();
  }
  t->setSource(samples, one, static_cast<int>(blockSize(properties)), properties);
  if (window != kWindowNotSet) t->setSrcWindow(window);
  if (level != kLevelNotSet) t->setSrcLevel(level);
  t->transform();
  return dest;
}

}  // namespace Vandrel
