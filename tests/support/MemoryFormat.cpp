/*
 * Implements a synthetic image format whose pixels come from a formula, so that a test can compute
 * the value expected at each place. MemoryFactory matches a file name to a MemoryImage and makes a
 * MemorySourceImp, which in turn makes MemoryDecoders. The same CallLog is passed down this chain
 * and collects the calls in order. Failure settings travel from the source to a decoder when it is
 * created.
 */
#include "support/MemoryFormat.h"

#include <algorithm>
#include <climits>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/util/StringUtils.h>

using namespace Vandrel;

namespace vdtest {

int CallLog::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::vector<std::string> CallLog::starting(const std::string& prefix) const {
  std::vector<std::string> out;
  // An entry shorter than the prefix does not match, and an empty prefix matches them all.
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

unsigned char sampleAt(int x, int y, int level, int band) {
  // The sum wraps at 256: pixel (1, 2) of level 0, band 1, gives 3 + 14 + 232 + 85 = 334, stored
  // as 78. Adding 8 keeps the level term from going negative down to level -8.
  return static_cast<unsigned char>((x * 3 + y * 7 + (level + 8) * 29 + band * 85) & 0xFF);
}

int sideAt(int v, int level) {
  // Halving rounds up and stops at 1: 75 becomes 38, then 19. Doubling stops before int would
  // overflow.
  for (int i = 0; i < level && v > 1; ++i) v = (v + 1) / 2;
  for (int i = 0; i < -level && v < INT_MAX / 2; ++i) v *= 2;
  return v;
}

ImageBufferInfo decodedLayout() {
  return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
}

MemoryDecoder::MemoryDecoder(const MemoryImage& img, std::shared_ptr<CallLog> l) : image(img), log(std::move(l)) {
  multiResolution = img.multiResolution;
  resUp = img.resUp;
  selective = true;
}

void MemoryDecoder::initialize() {
  // Logged before the throw, so a failed start shows in the log too.
  log->add("initialize");
  if (failInitialize) throw DataFormatException("cannot start");
}

namespace {

std::string describe(const ImageDecoder::Rect& r) {
  return "(" + std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + ")-(" + std::to_string(r.lr.x) + "," +
         std::to_string(r.lr.y) + ")";
}

}  // namespace

void MemoryDecoder::decode(ImageBuffer& buffer) {
  log->add("decode " + std::to_string(level) + " " + describe(support));
  const int levelW = sideAt(image.width, level);
  const int levelH = sideAt(image.height, level);
  const ImageBufferInfo layout = decodedLayout();
  // The support's rows go from the buffer's current strip on, so that a caller can assemble one
  // buffer from several loads.
  const int startRow = buffer.getCurrentStripRect().ul.y;
  // Corners are inclusive, hence the + 1. With 40 support rows, a buffer ending at row 99 and a
  // start at row 80, 20 rows are decoded.
  const int rows = std::min(support.getHeight(), buffer.getBounds().lr.y + 1 - startRow);
  const int stripH = std::max(1, buffer.getStripHeight());
  // Rounded up, so 20 rows in strips of 16 count as 2; the lower bounds of 1 here and above avoid
  // dividing by zero.
  const int total = std::max(1, (rows + stripH - 1) / stripH);
  std::vector<unsigned char> block;
  int done = 0;
  while (buffer.hasMoreStrips() && buffer.getCurrentStripRect().ul.y - startRow < rows) {
    checkInterrupt();
    // Tested before the strip is loaded: 0 fails on the first strip, 2 after two finished ones.
    if (failAfterStrips >= 0 && done == failAfterStrips) throw DataFormatException("damaged strip");
    const Rect strip = buffer.getCurrentStripRect();
    const int top = strip.ul.y - startRow;  // first support row of the strip
    // The strip's pixels in level coordinates, clipped to the support and to the level image.
    const int x0 = std::max(support.ul.x + strip.ul.x, 0);
    const int x1 = std::min({support.ul.x + strip.lr.x, support.lr.x, levelW - 1});
    const int y0 = std::max(support.ul.y + top, 0);
    const int y1 = std::min({support.ul.y + top + strip.getHeight() - 1, support.lr.y, levelH - 1});
    // A strip wholly outside the level image loads nothing, yet is still advanced, logged and
    // counted below.
    if (x0 <= x1 && y0 <= y1) {
      // Two loads per strip when it is wide enough, as decoders of tiled formats do.
      const int mid = x1 > x0 ? x0 + (x1 - x0) / 2 : x1;
      // Columns 0 to 99 split into 0-49 and 50-99. For a single column mid equals x1, which leaves
      // the second part empty and skipped.
      const int parts[2][2] = {{x0, mid}, {mid + 1, x1}};
      for (const auto& part : parts) {
        if (part[0] > part[1]) continue;
        const int w = part[1] - part[0] + 1;
        const int h = y1 - y0 + 1;
        block.assign(static_cast<size_t>(w) * h * 3, 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b)
              block[(static_cast<size_t>(y) * w + x) * 3 + b] = sampleAt(part[0] + x, y0 + y, level, b);
        // The offset is relative to the current strip: for a support starting at column 100 and a
        // strip at column 0, a part starting at 150 lands at 50.
        const _point<int> offset(part[0] - support.ul.x - strip.ul.x, y0 - support.ul.y - top, 0);
        buffer.load(block.data(), _dimension<int>(w, h), w * 3, layout, offset);
      }
    }
    buffer.nextStrip();
    ++done;
    log->add("strip " + std::to_string(done));
    updateStatus(static_cast<float>(done) / static_cast<float>(total));
  }
}

void MemoryDecoder::save(const FileSpecification& file, bool flag) {
  log->add("save " + file.getName() + (flag ? " true" : " false"));
  if (baseSave) ImageDecoder::save(file, flag);
}

void MemoryDecoder::finish() { log->add("finish"); }

MemorySourceImp::MemorySourceImp(const MemoryImage& img, std::shared_ptr<CallLog> l, const URL& loc)
    : image(img), log(std::move(l)), location(loc) {
  ImageFormat& format = properties.getFormat();
  format.setName("Memory pyramid");
  format.setVersion("1.0");
  format.setID(static_cast<VDImageFormatID>(4242));
  format.setMimeType("image/x-memory");
  format.setFileNameExtension("mem");
  properties.setColorSpace(ColorSpace(ColorSpace::RGB));
  const unsigned char background[3] = {10, 20, 30};
  // Built in decodedLayout(), so a caller that takes its layout from the default pixel gets the
  // one the decoder delivers.
  defaultPixel = Pixel(background, decodedLayout());
  properties.setDefaultColor(defaultPixel);
}

_dimension<int> MemorySourceImp::getDimensions() { return _dimension<int>(image.width, image.height); }

ImageDecoder* MemorySourceImp::createDecoder() {
  // Counts null results as well, whereas lastDecoder keeps its earlier value in that case.
  ++decodersCreated;
  if (nullDecoder) return nullptr;
  MemoryDecoder* d = new MemoryDecoder(image, log);
  // Settings are copied now; changing them on the source later affects only decoders still to be
  // made.
  d->failInitialize = failInitialize;
  d->failAfterStrips = failAfterStrips;
  d->baseSave = baseSave;
  lastDecoder = d;
  return d;
}

MemoryFactory::MemoryFactory(std::vector<MemoryImage> imgs, std::shared_ptr<CallLog> l, std::vector<std::string> exts,
                             std::vector<std::string> mimes, std::vector<VDImageFormatID> ids)
    : images(std::move(imgs)), log(std::move(l)) {
  extensions = std::move(exts);
  mimeTypes = std::move(mimes);
  formatIDs = std::move(ids);
}

SmartPointer<ImageSourceImp> MemoryFactory::create(const FileSpecification& file) {
  const std::string name = file.getName();
  log->add("create " + name);
  // The first match wins when names repeat, and each call makes a new source that shares the log.
  for (const MemoryImage& img : images)
    if (StringUtils::compare_no_case(img.fileName, name) == 0)
      return SmartPointer<ImageSourceImp>(new MemorySourceImp(img, log, URL(file)));
  throw DataFormatException("not a memory image");
}

SmartPointer<ImageSource> memorySource(const MemoryImage& image, std::shared_ptr<CallLog> log, MemorySourceImp** imp) {
  MemorySourceImp* raw =
      new MemorySourceImp(image, std::move(log), URL(FileSpecification("/images/" + image.fileName)));
  // The caller gets a plain pointer for inspection; the smart pointer below owns the object and
  // the caller must not delete it.
  if (imp) *imp = raw;
  return SmartPointer<ImageSource>(new ImageSource(SmartPointer<ImageSourceImp>(raw)));
}

}  // namespace vdtest
