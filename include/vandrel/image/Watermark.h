// A small image stamped onto every image a buffer receives; its pixels are shared, not copied.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/SharedBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {

/// Pixels (shared between every copy), their layout, size and row length. Pixel x of row y starts
/// y * rowBytes + x * stride bytes into the pixels: one byte per sample.
class VD_API Watermark {
 public:
  /// No pixels, default layout, 0 x 0.
  Watermark();
  Watermark(SharedBuffer<unsigned char> pixels, _dimension<int> size, int rowBytes, const ImageBufferInfo& properties);
  Watermark(const Watermark&) = default;
  Watermark& operator=(const Watermark&) = default;
  virtual ~Watermark();

  /// Another handle on the pixels.
  SharedBuffer<unsigned char> getBuffer() const { return buffer; }
  const unsigned char* getData() const { return buffer.get(); }
  /// The pixel at (p.x, p.y); null when there are no pixels.
  const unsigned char* getData(_point<int> p) const;
  const _dimension<int>& getDimensions() const { return dimensions; }
  int getRowBytes() const { return rowBytes; }
  const ImageBufferInfo& getProperties() const { return properties; }
  /// True when the width or the height is 0, whether pixels are attached or not.
  bool empty() const { return dimensions.getWidth() == 0 || dimensions.getHeight() == 0; }

 private:
  SharedBuffer<unsigned char> buffer;
  ImageBufferInfo properties;
  _dimension<int> dimensions;
  int32_t rowBytes = 0;
};

}  // namespace Vandrel
