// TIFF bytes from memory: open them, list the levels and decode a few windows of several levels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/file/URL.h>
#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/tiff/TiffFormat.h>

using namespace Vandrel;

namespace {

void decodeWindow(const ImageSource& source, int level, int x0, int y0, int w, int h) {
  ImageBuffer buffer(source.getDefaultPixel().getProperties());
  buffer.resize(_dimension<int>(w, h));
  buffer.setStripHeight(16);
  std::unique_ptr<ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(level);
  decoder->setSupport(ImageDecoder::Rect(_point<int>(x0, y0, 0), _point<int>(x0 + w - 1, y0 + h - 1, 0)));
  decoder->initialize();
  buffer.begin();
  try {
    decoder->decode(buffer);
  } catch (...) {
    buffer.end();
    decoder->finish();
    throw;
  }
  buffer.end();
  decoder->finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    registerStandardFormats();
    Support::Limits limits;
    limits.maxChunkBytes = 16 << 20;
    limits.maxRowBytes = 16 << 20;
    limits.maxDecodeBytes = 64 << 20;
    Support::Limits::set(limits);
    Tiff::setDecodeThreads(1);
    Tiff::setTileCacheBytes(0);
    return true;
  }();
  (void)ready;
  try {
    auto bytes = std::make_shared<Support::MemoryByteSource>(data, size, "fuzz.tif");
    SmartPointer<ImageSource> source = Tiff::open(bytes, URL("fuzz.tif"));
    const int w = source->getWidth(), h = source->getHeight();
    const int levels = source->getNumLevels();
    if (w <= 0 || h <= 0 || levels <= 0) __builtin_trap();
    source->getMetadata();
    // The upper-left corner and a window over the centre at full resolution, then the coarsest
    // level and the one above it whole (up to 64 x 64), with margins outside the image.
    decodeWindow(*source, 0, -3, -2, std::min(w, 48) + 5, std::min(h, 48) + 4);
    decodeWindow(*source, 0, w / 2 - 8, h / 2 - 8, 24, 24);
    for (int level = std::max(0, levels - 2); level < levels; ++level) decodeWindow(*source, level, 0, 0, 64, 64);
  } catch (const Exception&) {
  }
  return 0;
}
