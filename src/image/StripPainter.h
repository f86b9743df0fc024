// Painting rows of a strip with one pixel value, written for speed: the row pattern is built once
// per fill and stamped onto each row.
#pragma once

#include <cstddef>
#include <vector>

#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/Pixel.h>

namespace Vandrel {

/// Writes, into every pixel of a row, each band's sample at the pixel plus its sample-map offset,
/// and touches no other byte. Rows that write every byte of their span are copied; rows with gaps
/// (a stride wider than the bands) are merged under a mask.
class StripPainter {
 public:
  /// Plans rows of width pixels of layout, at most rowBytes long, painted with band i of the pixel
  /// as its i-th sample (zero where the pixel's block ends). Exception "Invalid properties." when a
  /// band would fall outside the row.
  void build(const ImageBufferInfo& layout, const Pixel& pixel, int width, int rowBytes);
  void invalidate() { width = -1; }
  bool builtFor(int w) const { return width == w; }

  /// Offset and length, within a row, of the bytes painted.
  std::size_t begin() const { return first; }
  std::size_t span() const { return last - first; }

  /// Paints rows rows, rowBytes apart; row 0 starts at row (its pixel 0, not begin()).
  void paint(unsigned char* row, int rows, std::size_t rowBytes) const;

 private:
  enum class Kind { Nothing, Uniform, Periodic, Row, MaskedPeriodic, MaskedRow };

  void planPeriod(std::size_t pixelBytes);

  Kind kind = Kind::Nothing;
  int width = -1;
  std::size_t first = 0;
  std::size_t last = 0;
  // The painted bytes of one row, and which of them are written (the rest is left untouched).
  std::vector<unsigned char> pattern;
  std::vector<unsigned char> mask;
  // The same bytes as one period of periodLength (a multiple of 64), repeated for 64 bytes more so
  // a 64-byte chunk never wraps; small enough to stay in the first-level cache.
  std::vector<unsigned char> period;
  std::vector<unsigned char> periodMask;
  std::size_t periodLength = 0;
};

}  // namespace Vandrel
