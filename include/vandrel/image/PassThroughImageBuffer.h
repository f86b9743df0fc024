// Image buffers that keep only the current strip and hand each finished strip on.
#pragma once

#include <cstddef>

#include <vandrel/common/Export.h>
#include <vandrel/image/ImageBuffer.h>

namespace Vandrel {

/// An ImageBuffer whose block holds one strip: every strip is painted and filled at the block's
/// start, and flush() receives it when it is finished. getData() still addresses the block as if it
/// held the whole image, so only the first strip's rows are reachable through it.
class VD_API PassThroughImageBuffer : public ImageBuffer {
 public:
  PassThroughImageBuffer();
  explicit PassThroughImageBuffer(const ImageBufferInfo& info);
  /// Lent block, never freed here; taken to be as large as the first fill needs.
  explicit PassThroughImageBuffer(void* data);
  /// Lent block of dataSize bytes.
  PassThroughImageBuffer(void* data, std::size_t dataSize);
  ~PassThroughImageBuffer() override;

 protected:
  /// Receives each finished strip (the block's first rows); does nothing here.
  virtual void flush() {}
  /// One strip: rowBytes * strip height.
  void calculateBufferSize() override;
  void endLoadStrip() override { flush(); }
  /// Relative to the block's start, whichever strip is current.
  void* getStripData(_point<int> p) override;
};

}  // namespace Vandrel
