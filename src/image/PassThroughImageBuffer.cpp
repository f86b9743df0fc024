/*
 * Keeps memory small by holding one strip at a time instead of the whole image. The block is sized
 * for a strip and addressed without the strip's origin, so each strip overwrites the one before.
 */
#include <vandrel/image/PassThroughImageBuffer.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <vandrel/common/Exception.h>

namespace Vandrel {

PassThroughImageBuffer::PassThroughImageBuffer() = default;

PassThroughImageBuffer::PassThroughImageBuffer(const ImageBufferInfo& info) : ImageBuffer(info) {}

PassThroughImageBuffer::PassThroughImageBuffer(void* block) : ImageBuffer(block) {}

PassThroughImageBuffer::PassThroughImageBuffer(void* block, std::size_t dataSize) : ImageBuffer(block, dataSize) {}

PassThroughImageBuffer::~PassThroughImageBuffer() = default;

void PassThroughImageBuffer::calculateBufferSize() {
  // The strip height must be settled first, as init() does. A step of 8 with rows of 300 bytes
  // needs 2400 bytes, whatever the image height.
  const long long bytes = static_cast<long long>(std::max(stripStep.y, 0)) * std::max(rowBytes, 0);
  if (bytes > std::numeric_limits<int32_t>::max()) throw OutOfMemoryException();
  bufferSize = static_cast<int32_t>(bytes);
}

void* PassThroughImageBuffer::getStripData(_point<int> p) {
  if (!data) return nullptr;
  return data + static_cast<long long>(p.y) * rowBytes +
         static_cast<long long>(p.x) * properties.stride() * properties.bytesPerSample();
}

}  // namespace Vandrel
