#pragma once
// Decoding formats that give their rows from the top, one pass: PNG, JPEG, PPM.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <vandrel/common/Geometry.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/support/Export.h>

namespace Vandrel {

class ImageBuffer;

namespace Support {

/// One pass over an image's rows, top to bottom. Each row holds the columns firstColumn to
/// firstColumn + columns - 1 of the image, in the layout given to fillFromRows.
class VD_SUPPORT_API RowReader {
 public:
  virtual ~RowReader();
  /// Reads the next n rows into dst, pitch bytes apart.
  virtual void read(unsigned char* dst, std::size_t pitch, int n) = 0;
  /// Passes over the next n rows.
  virtual void skip(int n) = 0;
  /// Told once, before the first read or skip, which rows the pass will read at most (first to
  /// last, inclusive), so that a reader that must decode ahead (an interlaced file) keeps only those.
  virtual void expect(int64_t first, int64_t last) {
    (void)first;
    (void)last;
  }
};

/// What a RowReader delivers.
struct VD_SUPPORT_API RowLayout {
  int width = 0;   ///< of the image (the level) being read
  int height = 0;  ///< of the image (the level) being read
  ImageBufferInfo info;
  std::size_t pixelBytes = 0;
  int firstColumn = 0;  ///< the columns each row holds
  int columns = 0;
};

/// Fills buffer with the support (in pixels of the image read, corners inclusive) from the
/// buffer's current strip on, strip by strip: poll() before each strip (and now and then while
/// rows above the support are passed over), the strip's rows loaded in blocks of a few MiB at
/// most, nextStrip(), then status() with the fraction of strips done. Parts of the support
/// outside the image keep the buffer's paint; rows below the support are never read. Stops after
/// the support's last row or the buffer's, whichever comes first.
VD_SUPPORT_API void fillFromRows(ImageBuffer& buffer, const _rect<int, CoordinateSystemProperties::Screen>& support,
                                 RowReader& reader, const RowLayout& layout, const std::function<void()>& poll,
                                 const std::function<void(float)>& status);

}  // namespace Support
}  // namespace Vandrel
