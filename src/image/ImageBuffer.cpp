/*
 * Fills an image buffer strip by strip from blocks of source samples. begin() settles the layout,
 * sizes and allocates the block and paints the first strip with the default pixel. load() then
 * clips each source block to the current strip and converts it in place, and nextStrip() adds the
 * watermark, finishes the strip and moves on until hasMoreStrips() is false. end() closes the
 * fill. Sizes are worked out in 64 bits and kept within 32, and rowsInBlock() guards the writes
 * against the real size of the block.
 */
#include <vandrel/image/ImageBuffer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>

#include "image/StripPainter.h"

namespace Vandrel {

namespace {

const char* const kInvalidProperties = "Invalid properties.";
constexpr long long kMaxBlock = std::numeric_limits<int32_t>::max();

}  // namespace

ImageBuffer::ImageBuffer() = default;

ImageBuffer::ImageBuffer(const ImageBufferInfo& info) : properties(info) {}

// The block is lent, so it is not freed here. Its size is unknown until allocate() settles it, and
// until then getData() with a point returns null.
ImageBuffer::ImageBuffer(void* block)
    : data(static_cast<unsigned char*>(block)), ownsBlock(false), blockSizeKnown(false) {}

ImageBuffer::ImageBuffer(const ImageBufferInfo& info, void* block)
    : properties(info), data(static_cast<unsigned char*>(block)), ownsBlock(false), blockSizeKnown(false) {}

ImageBuffer::ImageBuffer(void* block, std::size_t dataSize)
    : data(static_cast<unsigned char*>(block)), ownsBlock(false), blockSize(dataSize) {}

ImageBuffer::ImageBuffer(const ImageBufferInfo& info, void* block, std::size_t dataSize)
    : properties(info), data(static_cast<unsigned char*>(block)), ownsBlock(false), blockSize(dataSize) {}

ImageBuffer::~ImageBuffer() {
  // Owned blocks come from calloc, so they are released with free.
  if (ownsBlock) std::free(data);
}

unsigned int ImageBuffer::getNumBytesWritten() const {
  // Nothing is reported during a fill, since the block is not complete until end().
  if (loadCount == 0 || loading) return 0;
  return static_cast<unsigned int>(bufferSize);
}

// Hands the block to the caller, who must release it with std::free. A lent block gives null and
// stays in use. Afterwards the buffer has no block, and the next begin() allocates a new one.
void* ImageBuffer::detach() {
  if (!ownsBlock) return nullptr;
  void* block = data;
  data = nullptr;
  ownsBlock = false;
  blockSize = 0;
  blockSizeKnown = true;
  return block;
}

const void* ImageBuffer::getData(_point<int> p) const {
  if (!data || !blockSizeKnown) return nullptr;
  // With 12 bytes a row and three 8-bit samples a pixel, point (2, 1) is at 1 * 12 + 2 * 3 = 18.
  const long long offset = static_cast<long long>(p.y) * rowBytes +
                           static_cast<long long>(p.x) * properties.stride() * properties.bytesPerSample();
  if (offset < 0 || static_cast<unsigned long long>(offset) >= blockSize) return nullptr;
  return data + offset;
}

void ImageBuffer::resize(const _dimension<int>& d) { bounds = Rect(d); }

void ImageBuffer::setWatermark(const Watermark& w, ReferencePoint r) {
  watermark = w;
  watermarkPosition = r;
  // The cached transformer was chosen for the old watermark's layout, so it is dropped and chosen
  // again when next needed.
  watermarkTransformer.reset();
}

void ImageBuffer::calculateRowBytes() {
  const long long stride = properties.stride();
  if (stride < 0) throw Exception(kInvalidProperties);
  // An inverted bounds rectangle is refused when the first strip is built.
  long long bytes = std::max(bounds.getWidth(), 0) * stride;
  // Checked before the next multiplication too, since width times stride can already be near 2^62.
  if (bytes > kMaxBlock) throw OutOfMemoryException();
  bytes *= properties.bytesPerSample();
  const long long alignment = std::max<long long>(properties.alignment(), 1);
  const long long remainder = bytes % alignment;
  // Rounds up to the alignment: 10 pixels of three 8-bit samples take 30 bytes, and an alignment
  // of 4 makes that 32.
  if (remainder > 0) bytes += alignment - remainder;
  if (bytes > kMaxBlock) throw OutOfMemoryException();
  rowBytes = static_cast<int32_t>(bytes);
}

void ImageBuffer::calculateBufferSize() {
  const long long bytes = static_cast<long long>(std::max(bounds.getHeight(), 0)) * std::max(rowBytes, 0);
  if (bytes > kMaxBlock) throw OutOfMemoryException();
  bufferSize = static_cast<int32_t>(bytes);
}

// Turns a point relative to the current strip into an address in a block that holds the whole
// image, hence the strip's origin in the sum. A subclass whose block holds something else must
// override this together with calculateBufferSize().
void* ImageBuffer::getStripData(_point<int> p) {
  if (!data) return nullptr;
  const long long offset =
      (static_cast<long long>(strip.ul.y) + p.y) * rowBytes +
      (static_cast<long long>(strip.ul.x) + p.x) * properties.stride() * properties.bytesPerSample();
  return data + offset;
}

void ImageBuffer::allocate() {
  const std::size_t need = bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 0;
  if (data) {
    // A lent block of unknown size is taken to be as large as its first fill needs.
    if (!blockSizeKnown) {
      blockSize = need;
      blockSizeKnown = true;
    }
    // A block that is large enough is kept with its old contents, so repeated fills do not
    // allocate.
    if (need <= blockSize) return;
    if (!ownsBlock) throw InvalidArgumentException("the image buffer's block is smaller than the image");
    std::free(data);
    // Cleared before the new allocation, so if that fails the destructor does not free the old
    // block a second time.
    data = nullptr;
    blockSize = 0;
  }
  // Zeroed, so row padding and samples no band uses never carry stale heap bytes to a reader.
  void* block = std::calloc(need > 0 ? need : 1, 1);
  if (!block) throw OutOfMemoryException();
  data = static_cast<unsigned char*>(block);
  blockSize = need;
  blockSizeKnown = true;
  ownsBlock = true;
}

// Counts how many of the rows, each touching span bytes from first and lying rowBytes apart, fit
// in the block. The last row needs only its span, not a full row: in a block of 100 bytes with
// rows of 30 and a span of 24, (100 - 24) / 30 = 2 more rows fit after the first, so 3 in all.
int ImageBuffer::rowsInBlock(const void* first, std::size_t span, int rows) const {
  if (!data || !blockSizeKnown || rows <= 0) return 0;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(first);
  if (at < base) return 0;
  const std::size_t offset = at - base;
  // The offset is tested first, so the subtraction cannot wrap below zero.
  if (offset > blockSize || span > blockSize - offset) return 0;
  if (rowBytes <= 0) return rows;
  const std::size_t more = (blockSize - offset - span) / static_cast<std::size_t>(rowBytes);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(rows), more + 1));
}

// The order matters: the layout is normalized before init() derives sizes from it, and the
// pre-loading hook runs with the block in place but before the first strip is painted.
void ImageBuffer::begin() {
  loading = true;
  normalizeProperties();
  init();
  doPreLoadingActions();
  initStrip();
}

void ImageBuffer::init() {
  // Without a strip height the whole image is one strip.
  if (stripStep.y <= 0) stripStep.y = bounds.getHeight();
  // The row size comes first, since the buffer size is derived from it and the allocation from
  // both.
  calculateRowBytes();
  calculateBufferSize();
  allocate();
  // The lower right corner is inclusive, so a step of 8 covers rows 0 to 7.
  strip = Rect(_point<int>(0, 0, 0), _point<int>(bounds.getWidth() - 1, stripStep.y - 1, 0));
  strip.intersect(bounds);
  calculateWatermarkPosition();

  // The default pixel is brought into the buffer's own colour space, sample format, window and
  // level once, so that its samples can be copied straight into each strip.
  if (defaultPixel.getData()) {
    const ImageBufferInfo& pixel = defaultPixel.getProperties();
    if (pixel.colorSpace().scheme() != properties.colorSpace().scheme() ||
        pixel.colorSpace().samplesPerPixel() != properties.colorSpace().samplesPerPixel() ||
        pixel.getSampleType() != properties.getSampleType() || pixel.bitsPerSample() != properties.bitsPerSample() ||
        defaultPixel.getWindow() != destWindow || defaultPixel.getLevel() != destLevel) {
      // The null sample pointer gives a pixel without data in band order of the buffer's layout.
      Pixel converted(static_cast<const unsigned char*>(nullptr), properties, destWindow, destLevel);
      defaultPixel >> converted;
      defaultPixel = converted;
    }
  }
}

// Paints the strip before any block is loaded, so areas that no source block covers show the
// default pixel. Without default data the strip keeps what the block held.
void ImageBuffer::initStrip() {
  if (!defaultPixel.getData()) return;
  switch (properties.getSampleType()) {
    case ImageBufferInfo::Float32:
    case ImageBufferInfo::UInt16:
    case ImageBufferInfo::UInt8: break;
    default: throw Exception(kInvalidProperties);
  }
  const _dimension<int> size = strip.getDimensions();
  if (size.getWidth() == 0 || size.getHeight() == 0) return;
  if (!painter) painter = std::make_unique<StripPainter>();
  // The painter's plan is kept from strip to strip and rebuilt only when the layout, pixel, width
  // or row size differs.
  if (!painter->builtFor(properties, defaultPixel, size.getWidth(), rowBytes))
    painter->build(properties, defaultPixel, size.getWidth(), rowBytes);
  if (painter->span() == 0) return;
  auto* origin = static_cast<unsigned char*>(getStripData(_point<int>(0, 0, 0)));
  if (!origin) return;
  // The rows are counted from the first byte painted, which need not be the first byte of the row.
  const int rows = rowsInBlock(origin + painter->begin(), painter->span(), size.getHeight());
  painter->paint(origin, rows, static_cast<std::size_t>(rowBytes));
}

bool ImageBuffer::hasMoreStrips() const { return static_cast<long long>(strip.getWidth()) * strip.getHeight() > 0; }

// With 20 rows and a step of 8 the strips cover rows 0 to 7, 8 to 15 and, after clipping, 16 to
// 19.
ImageBuffer::Rect ImageBuffer::getNextStripRect() {
  // Moved in 64 bits and clamped to int, so a strip height near the top of int (one strip for
  // the whole image) runs off the bounds instead of overflowing.
  const auto move = [](const _point<int>& p, const _point<int>& d) {
    const auto add = [](int a, int b) {
      return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + b, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    };
    return _point<int>(add(p.x, d.x), add(p.y, d.y), add(p.z, d.z));
  };
  Rect next = strip;
  next.ul = move(strip.ul, stripStep);
  next.lr = move(strip.lr, stripStep);
  next.intersect(bounds);
  return next;
}

// Must be called for the last strip as well, because only here is the watermark applied and the
// strip handed on. Both happen while strip still names the finished area; painting the new strip
// comes last, as it may reuse the same memory.
void ImageBuffer::nextStrip() {
  applyWatermark();
  endLoadStrip();
  strip = getNextStripRect();
  initStrip();
}

void ImageBuffer::end() {
  doPostLoadingActions();
  // The next fill may have another layout, so it has to choose its transformer afresh.
  loadTransformer.reset();
  loading = false;
  // Reached only if the post-loading hook did not throw, so a failed fill is not counted.
  ++loadCount;
}

void ImageBuffer::load(const void* src, const _dimension<int>& size, int srcRowBytes,
                       const ImageBufferInfo& srcProperties, const _point<int>& offset, ImageTransformer& t) {
  // Runs before clipping, so even a block that lies wholly outside the strip triggers the hook.
  beginLoadStrip();
  t.setSrcWindow(srcWindow);
  t.setSrcLevel(srcLevel);
  t.setDestWindow(destWindow);
  t.setDestLevel(destLevel);

  // Only the part of the block that lies inside the current strip is handed on.
  long long x = offset.x, y = offset.y, w = size.getWidth(), h = size.getHeight();
  long long skipX = 0, skipY = 0;
  // A block of width 10 at x = -3 loses its first 3 columns: 7 remain, written from column 0.
  if (x < 0) {
    skipX = -x;
    w -= skipX;
    x = 0;
  }
  if (y < 0) {
    skipY = -y;
    h -= skipY;
    y = 0;
  }
  w = std::min<long long>(w, strip.getWidth() - x);
  h = std::min<long long>(h, strip.getHeight() - y);
  if (w <= 0 || h <= 0) return;
  void* dest = getStripData(_point<int>(static_cast<int>(x), static_cast<int>(y), offset.z));
  if (!dest) return;
  const std::size_t span = static_cast<std::size_t>(w) *
                           static_cast<std::size_t>(std::max(properties.pixelIncrement(), 0)) *
                           static_cast<std::size_t>(properties.bytesPerSample());
  h = rowsInBlock(dest, span, static_cast<int>(h));
  if (h <= 0) return;

  const unsigned char* from = static_cast<const unsigned char*>(src);
  // The source pointer skips the same rows and columns that were cut from the destination, but
  // measured in the source's own row size and pixel increment.
  if (from && (skipX || skipY))
    from += skipY * srcRowBytes +
            skipX * srcProperties.pixelIncrement() * static_cast<long long>(srcProperties.bytesPerSample());
  const _dimension<int> block(static_cast<int>(w), static_cast<int>(h));
  t.setSource(from, block, srcRowBytes, srcProperties);
  t.setDestination(dest, block, rowBytes, properties);
  if (!clut.empty()) t.setClut(clut);
  t.transform();
}

void ImageBuffer::load(const void* src, const _dimension<int>& size, int srcRowBytes,
                       const ImageBufferInfo& srcProperties, const _point<int>& offset) {
  // The first block of a fill chooses the transformer, and later blocks reuse it until end().
  if (!loadTransformer) {
    loadTransformer.reset(DefaultTransformerRegistry::newTransformer(properties, srcProperties));
    if (!loadTransformer) throw Exception("No transformer registered");
  }
  load(src, size, srcRowBytes, srcProperties, offset, *loadTransformer);
}

// Places the watermark in image coordinates, not strip coordinates. A watermark 20 wide centred in
// 100 starts at 50 - 10 = 40 and ends at 59, inclusive. One larger than the image may get negative
// corners, which applyWatermark() clips.
void ImageBuffer::calculateWatermarkPosition() {
  if (watermark.empty()) return;
  const int W = bounds.getWidth(), H = bounds.getHeight();
  const int w = watermark.getDimensions().getWidth(), h = watermark.getDimensions().getHeight();
  int x, y;
  switch (watermarkPosition) {
    case Rect::Center: x = W / 2 - w / 2, y = H / 2 - h / 2; break;
    case Rect::CenterLeft: x = 0, y = H / 2 - h / 2; break;
    case Rect::CenterRight: x = W - w, y = H / 2 - h / 2; break;
    case Rect::UpperLeft: x = 0, y = 0; break;
    case Rect::UpperCenter: x = W / 2 - w / 2, y = 0; break;
    case Rect::UpperRight: x = W - w, y = 0; break;
    case Rect::LowerLeft: x = 0, y = H - h; break;
    case Rect::LowerCenter: x = W / 2 - w / 2, y = H - h; break;
    default: x = W - w, y = H - h; break;
  }
  watermarkRect = Rect(_point<int>(x, y, 0), _point<int>(x + w - 1, y + h - 1, 0));
}

// Draws only the part of the watermark that crosses the current strip. For a watermark on rows 5
// to 14 and a strip on rows 8 to 15, rows 8 to 14 are drawn, starting at strip row 0 and watermark
// row 3.
void ImageBuffer::applyWatermark() {
  if (watermark.empty() || !watermark.getData()) return;
  Rect r = strip;
  r.intersect(watermarkRect);
  if (static_cast<long long>(r.getWidth()) * r.getHeight() <= 0) return;
  if (!watermarkTransformer)
    watermarkTransformer.reset(DefaultTransformerRegistry::newTransformer(properties, watermark.getProperties()));
  // With no conversion registered for the watermark's layout, the strip is left without it and no
  // error is raised.
  if (!watermarkTransformer) return;
  void* dest = getStripData(r.ul - strip.ul);
  if (!dest) return;
  const std::size_t span = static_cast<std::size_t>(r.getWidth()) *
                           static_cast<std::size_t>(std::max(properties.pixelIncrement(), 0)) *
                           static_cast<std::size_t>(properties.bytesPerSample());
  const int rows = rowsInBlock(dest, span, r.getHeight());
  if (rows <= 0) return;
  const _dimension<int> size(r.getWidth(), rows);
  watermarkTransformer->setDestination(dest, size, rowBytes, properties);
  watermarkTransformer->setSource(watermark.getData(r.ul - watermarkRect.ul), size, watermark.getRowBytes(),
                                  watermark.getProperties());
  watermarkTransformer->transform();
}

}  // namespace Vandrel
