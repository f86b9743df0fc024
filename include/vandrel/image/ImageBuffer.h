// The destination of every decode: a rectangle of pixels filled strip by strip through transformers.
#pragma once

#include <cstddef>
#include <memory>

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/image/Watermark.h>

namespace Vandrel {

class StripPainter;

/// A buffer of pixels in a layout chosen by the application, filled by a decoder:
///
///     begin(); while (hasMoreStrips()) { load(...)...; nextStrip(); } end();
///
/// Each strip is painted with the default pixel (when it has data) before it is filled, and the
/// watermark is stamped on it after. The whole image lies in one block, owned (obtained zeroed at
/// begin(), to be freed with std::free once detached) or lent by the application.
class VD_API ImageBuffer {
 public:
  using Rect = _rect<int, CoordinateSystemProperties::Screen>;
  using ReferencePoint = Rect::ReferencePoint;

  /// Owning buffers: the block is obtained at begin().
  ImageBuffer();
  explicit ImageBuffer(const ImageBufferInfo& info);
  /// Lent block, never freed here. Its size is not known, so it is taken to be as large as the
  /// first fill needs; a later fill that needs more is refused.
  explicit ImageBuffer(void* data);
  ImageBuffer(const ImageBufferInfo& info, void* data);
  /// Lent block of dataSize bytes: a fill that needs more is refused before anything is written.
  ImageBuffer(void* data, std::size_t dataSize);
  ImageBuffer(const ImageBufferInfo& info, void* data, std::size_t dataSize);
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  virtual ~ImageBuffer();

  /// 0 before the first completed fill and during one; the block's size in use otherwise.
  virtual unsigned int getNumBytesWritten() const;
  /// Hands an owned block to the caller (free it with std::free) and forgets it; returns null and
  /// keeps a lent block.
  virtual void* detach();
  /// The pixel at p in buffer coordinates; null when it lies outside the block.
  virtual const void* getData(_point<int> p) const;
  virtual const void* getData() const { return data; }

  bool ownsData() const { return ownsBlock; }
  bool isLoading() const { return loading; }

  void setProperties(const ImageBufferInfo& info) { properties = info; }
  ImageBufferInfo& getProperties() { return properties; }
  const ImageBufferInfo& getProperties() const { return properties; }
  void setClut(const Clut& c) { clut = c; }
  const Clut& getClut() const { return clut; }
  /// Bounds become (0, 0) to (width - 1, height - 1); the block is checked at the next begin().
  void resize(const _dimension<int>& d);
  Rect getBounds() const { return bounds; }
  /// 0 or less: one strip of the whole height (the height is stored at the next begin()).
  void setStripHeight(int h) { stripStep.y = h; }
  int getStripHeight() const { return stripStep.y; }
  /// Copies p, samples included (zeros when p has none, so the buffer paints zeros).
  void setDefaultPixelValue(const Pixel& p) { defaultPixel = p; }
  const Pixel& getDefaultPixelValue() const { return defaultPixel; }

  void setSrcWindow(float w) { srcWindow = w; }
  float getSrcWindow() const { return srcWindow; }
  void setSrcLevel(float l) { srcLevel = l; }
  float getSrcLevel() const { return srcLevel; }
  void setDestWindow(float w) { destWindow = w; }
  float getDestWindow() const { return destWindow; }
  void setDestLevel(float l) { destLevel = l; }
  float getDestLevel() const { return destLevel; }

  /// Shares w's pixels and anchors them at r; placed at the next begin(). Deletes the transformer
  /// kept for stamping.
  void setWatermark(const Watermark& w, ReferencePoint r);
  const Watermark& getWatermark() const { return watermark; }
  /// Where the stamp lies, in buffer coordinates; empty until a fill placed a watermark.
  const Rect& getWatermarkRect() const { return watermarkRect; }

  /// Starts a fill: sizes and obtains the block, places the watermark, converts the default pixel
  /// into the buffer's layout when needed and paints the first strip.
  void begin();
  /// True while the current strip has pixels.
  bool hasMoreStrips() const;
  const Rect& getCurrentStripRect() const { return strip; }
  /// The current strip moved by one strip step, clipped to the bounds.
  Rect getNextStripRect();
  /// Stamps the watermark, runs endLoadStrip(), moves to the next strip and paints it.
  void nextStrip();
  /// Ends the fill and deletes the transformer that load() kept.
  void end();

  /// Converts a block of size pixels (rows srcRowBytes apart) into the current strip at offset
  /// from its upper-left corner through t. Only the part of the block inside the strip is written.
  void load(const void* src, const _dimension<int>& size, int srcRowBytes, const ImageBufferInfo& srcProperties,
            const _point<int>& offset, ImageTransformer& t);
  /// The same through a transformer from the registry, found at the first such load of a fill and
  /// kept until end(); Exception "No transformer registered" when there is none.
  void load(const void* src, const _dimension<int>& size, int srcRowBytes, const ImageBufferInfo& srcProperties,
            const _point<int>& offset);

  int getRowBytes() const { return rowBytes; }

 protected:
  virtual void doPreLoadingActions() {}
  virtual void doPostLoadingActions() {}
  virtual void beginLoadStrip() {}
  virtual void endLoadStrip() {}
  virtual void normalizeProperties() {}
  /// width * stride * bytesPerSample, padded to the alignment (an alignment below 1 counts as 1).
  virtual void calculateRowBytes();
  /// height * rowBytes.
  virtual void calculateBufferSize();
  /// The pixel at p relative to the current strip's upper-left corner.
  virtual void* getStripData(_point<int> p);

  /// Obtains a block of bufferSize bytes when there is none, or a fresh one when the owned block is
  /// too small; a lent block that is too small is refused (InvalidArgumentException).
  void allocate();
  /// Stamps the part of the watermark that overlaps the current strip.
  void applyWatermark();
  /// How many of rows rows, rowBytes apart and span bytes long from first, lie inside the block.
  int rowsInBlock(const void* first, std::size_t span, int rows) const;
  /// Number of completed begin() ... end() cycles.
  int getLoadCount() const { return loadCount; }

  ImageBufferInfo properties;
  Clut clut;
  Rect bounds;
  Rect strip;
  _point<int> stripStep{0, 128, 0};
  int32_t rowBytes = -1;
  int32_t bufferSize = -1;
  /// The pixel memory; derived classes read it but never replace it.
  unsigned char* data = nullptr;

 private:
  void init();
  void initStrip();
  void calculateWatermarkPosition();

  bool ownsBlock = true;
  int32_t loadCount = 0;
  std::size_t blockSize = 0;
  bool blockSizeKnown = true;
  Pixel defaultPixel;
  std::unique_ptr<ImageTransformer> loadTransformer;
  std::unique_ptr<ImageTransformer> watermarkTransformer;
  Watermark watermark;
  Rect watermarkRect;
  ReferencePoint watermarkPosition = Rect::LowerRight;
  float srcWindow = kWindowNotSet;
  float destWindow = kWindowNotSet;
  float srcLevel = kLevelNotSet;
  float destLevel = kLevelNotSet;
  bool loading = false;
  // The default pixel's row pattern, rebuilt only when the layout, the pixel or the width changes.
  std::unique_ptr<StripPainter> painter;
};

}  // namespace Vandrel
