/*
 * Fills an image buffer strip by strip from a reader that hands out rows in one forward pass. For
 * each strip, fillFromRows works out which image rows and columns it shares with the support, the
 * image and the columns the reader delivers, skips the rows before them, and loads the rest in
 * blocks. The cursor holds the reader's position between strips, so strips have to come from top
 * to bottom. Where nothing overlaps, the strip is passed on without a load.
 */
#include <vandrel/support/RowFill.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <vandrel/image/ImageBuffer.h>

namespace Vandrel {
namespace Support {

RowReader::~RowReader() = default;

void fillFromRows(ImageBuffer& buffer, const _rect<int, CoordinateSystemProperties::Screen>& s, RowReader& reader,
                  const RowLayout& layout, const std::function<void()>& poll,
                  const std::function<void(float)>& status) {
  // 64-bit throughout: support corners may lie anywhere in the range of int.
  const int64_t startRow = buffer.getCurrentStripRect().ul.y;
  // The fill ends with the support or with the buffer, whichever comes first: a 100-row support
  // with 50 buffer rows left gives 50.
  const int64_t rows = std::min(int64_t(s.lr.y) - s.ul.y + 1, int64_t(buffer.getBounds().lr.y) + 1 - startRow);
  if (rows <= 0) return;
  const int64_t stripHeight = std::max(1, buffer.getStripHeight());
  // Rounded up, so 100 rows in strips of 32 count as 4 and the reported fraction ends at 1.
  const int64_t strips = std::max<int64_t>(1, (rows + stripHeight - 1) / stripHeight);
  const std::size_t pitch = std::size_t(std::max(layout.columns, 0)) * layout.pixelBytes;
  // Rows go to the buffer in blocks of a few MiB, whatever the strip height.
  const int64_t chunk =
      std::clamp<int64_t>(int64_t(std::size_t(4) << 20) / int64_t(std::max<std::size_t>(pitch, 1)), 1, 256);
  const int64_t firstRow = std::max(int64_t(s.ul.y), int64_t(0));
  const int64_t lastRow = std::min({int64_t(s.ul.y) + rows - 1, int64_t(s.lr.y), int64_t(layout.height) - 1});
  if (firstRow <= lastRow) reader.expect(firstRow, lastRow);
  std::vector<unsigned char> block;
  int64_t cursor = 0;  // the next row the reader gives
  int64_t done = 0;
  while (buffer.hasMoreStrips() && buffer.getCurrentStripRect().ul.y - startRow < rows) {
    poll();
    const ImageBuffer::Rect strip = buffer.getCurrentStripRect();
    const int64_t top = strip.ul.y - startRow;  // the strip's first row, counted in the support
    const int64_t x0 = std::max({int64_t(s.ul.x) + strip.ul.x, int64_t(0), int64_t(layout.firstColumn)});
    const int64_t x1 = std::min({int64_t(s.ul.x) + strip.lr.x, int64_t(s.lr.x),
                                 int64_t(layout.firstColumn) + layout.columns - 1, int64_t(layout.width) - 1});
    const int64_t y0 = std::max(int64_t(s.ul.y) + top, int64_t(0));
    const int64_t y1 =
        std::min({int64_t(s.ul.y) + top + strip.getHeight() - 1, int64_t(s.lr.y), int64_t(layout.height) - 1});
    // A strip that starts above the cursor gets no load, because rows already given cannot be read
    // again.
    if (x0 <= x1 && y0 <= y1 && y0 >= cursor) {
      // Skipping in blocks lets poll run during a long gap.
      while (cursor < y0) {
        const int64_t n = std::min(chunk, y0 - cursor);
        reader.skip(int(n));
        cursor += n;
        poll();
      }
      block.resize(pitch * std::size_t(std::min(chunk, y1 - y0 + 1)));
      for (int64_t y = y0; y <= y1; y += chunk) {
        const int64_t n = std::min(chunk, y1 - y + 1);
        reader.read(block.data(), pitch, int(n));
        cursor += n;
        // The pointer moves to column x0 inside the row, while the pitch stays that of a full
        // reader row.
        buffer.load(block.data() + std::size_t(x0 - layout.firstColumn) * layout.pixelBytes,
                    _dimension<int>(int(x1 - x0 + 1), int(n)), int(pitch), layout.info,
                    _point<int>(int(x0 - s.ul.x - strip.ul.x), int(y - s.ul.y - top), 0));
      }
    }
    buffer.nextStrip();
    ++done;
    status(float(double(done) / double(strips)));
  }
}

}  // namespace Support
}  // namespace Vandrel
