// Painting rows of a strip with one pixel value, written for speed: the row pattern is built once
// per layout and pixel value and stamped onto each row.
#pragma once

#include <cstddef>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/Pixel.h>

namespace Vandrel {

/// Writes, into every pixel of a row, each band's sample at the pixel plus its sample-map offset,
/// and touches no other byte. Rows that write every byte of their span are copied; rows with gaps
/// (a stride wider than the bands) are merged under a mask. Exported for its tests only.
class VD_API StripPainter {
 public:
  /// Cached stores leave the strip in cache for the loads that follow; streaming stores bypass it,
  /// which pays only for strips too large to stay there anyway.
  enum class Stores { Cached, Streaming };

  /// Strips of more bytes than this (the last-level cache) are painted with streaming stores.
  static std::size_t streamingThreshold();

  /// Plans rows of width pixels of layout, at most rowBytes long, painted with band i of the pixel
  /// as its i-th sample (zero where the pixel's block ends). Exception "Invalid properties." when a
  /// band would fall outside the row.
  void build(const ImageBufferInfo& layout, const Pixel& pixel, int width, int rowBytes);
  /// True when the last build() succeeded for the same layout, pixel samples, width and row length.
  bool builtFor(const ImageBufferInfo& layout, const Pixel& pixel, int width, int rowBytes) const;

  /// Offset and length, within a row, of the bytes painted.
  std::size_t begin() const { return first; }
  std::size_t span() const { return last - first; }

  /// Paints rows rows, rowBytes apart; row 0 starts at row (its pixel 0, not begin()). Streaming
  /// stores are used when the rows cover more than streamingThreshold() bytes, and never for rows
  /// with gaps, which read every line they write.
  void paint(unsigned char* row, int rows, std::size_t rowBytes) const;
  void paint(unsigned char* row, int rows, std::size_t rowBytes, Stores stores) const;

 private:
  enum class Kind { Nothing, Uniform, Periodic, Row, MaskedPeriodic, MaskedRow };

  void planPeriod(std::size_t pixelBytes);
  template <bool Streaming>
  void paintRows(unsigned char* row, int rows, std::size_t rowBytes) const;

  Kind kind = Kind::Nothing;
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

  // What the plan was built for; width -1 until a build succeeds.
  int width = -1;
  int rowLength = 0;
  int bytesPerSample = 0;
  int increment = 0;
  std::vector<int> map;
  std::vector<unsigned char> samples;
};

}  // namespace Vandrel
