/*
 * Holds a shared pixel buffer with its layout and finds a pixel's address from its row and column,
 * giving null when there is no buffer.
 */
#include <vandrel/image/Watermark.h>

namespace Vandrel {

Watermark::Watermark() = default;

Watermark::Watermark(SharedBuffer<unsigned char> pixels, _dimension<int> size, int rb, const ImageBufferInfo& info)
    : buffer(pixels), properties(info), dimensions(size), rowBytes(rb) {}

Watermark::~Watermark() = default;

const unsigned char* Watermark::getData(_point<int> p) const {
  if (!buffer.get()) return nullptr;
  return buffer.get() + static_cast<std::ptrdiff_t>(p.y) * rowBytes +
         static_cast<std::ptrdiff_t>(p.x) * properties.stride();
}

}  // namespace Vandrel
