/*
 * Turns windows of an image pyramid into 8-bit rasters and rasters into encoded tile bytes. An
 * image is first examined once to learn its bands, alpha, nodata value and default stretch; that
 * description then steers each window render, which decodes the source's samples and maps them to
 * 0..255. Helpers add an opaque alpha channel, resize by nearest pixel or read one pixel's raw
 * values. Encoding goes through a file writer in a scratch folder that all calls in the process
 * share, with a fresh file name per call so that threads do not collide.
 */
#include "Render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <vandrel/formats.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/tiff/TiffFormat.h>

namespace vdtool {

using namespace Vandrel;

namespace {

using Rect = _rect<int, CoordinateSystemProperties::Screen>;

// Decodes the window of the level into an owned buffer of the given layout.
void decode(SmartPointer<ImageSource> source, int level, int x, int y, int w, int h, const ImageBufferInfo& layout,
            SmartPointer<VD_ProcessCallbacks> callbacks, ImageBuffer& out) {
  // The navigator is local to the call, so the level, window and callbacks set here do not carry
  // over to another decode.
  ImageNavigator nav(source);
  if (nav.isZoomable()) nav.setLevel(level);
  // The lower right corner is inclusive, hence the - 1: x = 256 with w = 256 covers columns 256 to
  // 511.
  nav.setSupport(Rect(_point<int>(x, y, 0), _point<int>(x + w - 1, y + h - 1, 0)));
  if (callbacks.get()) nav.setCallbacks(callbacks);
  out.setProperties(layout);
  // The colour table goes along only when the samples stay in the source's own colour space. A
  // palette image asked for as RGB gets no table on its output.
  if (!source->getProperties().getClut().empty() && layout.colorSpace() == source->getColorSpace())
    out.setClut(source->getProperties().getClut());
  nav.loadImage(out);
}

// Here i counts samples, not bytes. Copying through memcpy avoids any demand on the alignment of
// p.
template <typename T>
double sampleAt(const void* p, int i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(p) + sizeof(T) * i, sizeof v);
  return static_cast<double>(v);
}

// Reads sample i as a double whatever its stored type. renderWindow asks only for UInt8 or
// Float64, while pixelValues passes the source's own type and so needs the other cases.
double readSample(const void* p, int i, ImageBufferInfo::SampleType t) {
  switch (t) {
    case ImageBufferInfo::UInt8: return sampleAt<uint8_t>(p, i);
    case ImageBufferInfo::UInt16: return sampleAt<uint16_t>(p, i);
    case ImageBufferInfo::UInt32: return sampleAt<uint32_t>(p, i);
    case ImageBufferInfo::Float32: return sampleAt<float>(p, i);
    case ImageBufferInfo::Float64: return sampleAt<double>(p, i);
    default: break;
  }
  // The switch is on the plain integer because these values are matched by number: they are read
  // as signed samples of 1, 2 and 4 bytes. A type matched by neither switch reads as 0.
  switch (static_cast<int>(t)) {
    case 20: return sampleAt<int8_t>(p, i);
    case 21: return sampleAt<int16_t>(p, i);
    case 22: return sampleAt<int32_t>(p, i);
  }
  return 0;
}

}  // namespace

// Works out once what renderWindow needs for each window. For data that is not 8-bit this includes
// decoding the whole coarsest level, so the result is worth keeping.
Display displayOf(SmartPointer<ImageSource> source) {
  Display d;
  const ColorSpace& cs = source->getColorSpace();
  d.samples = std::max(1, cs.samplesPerPixel());
  d.palette = !source->getProperties().getClut().empty();
  // Only gray with two samples or RGB with four has its last sample taken as opacity; other band
  // counts are all treated as data.
  d.alpha = (cs == ColorSpace::Grayscale && d.samples == 2) || (cs == ColorSpace::RGB && d.samples == 4);
  const Pixel& dp = source->getDefaultPixel();
  // The sample type is taken from the default pixel; a source that has none is treated as 8-bit.
  const ImageBufferInfo::SampleType type = dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8;
  d.eightBit = type == ImageBufferInfo::UInt8 || d.palette;
  if (const MetadataReader* md = source->getMetadata()) {
    // The nodata value is filed as text ("-9999", "nan").
    try {
      if (md->keyExists(Tiff::Keys::kNoData) && !md->getValue(Tiff::Keys::kNoData).empty()) {
        const MetadataValue& v = *md->getValue(Tiff::Keys::kNoData);
        const char* text = v.type() == MetadataValue::TYPE_ASCII ? static_cast<const char*>(v) : nullptr;
        char* end = nullptr;
        const double value = text ? std::strtod(text, &end) : 0;
        // The whole text must be a number: "-9999" and "nan" pass, while "12abc" and an empty text
        // leave the image without a nodata value.
        if (text && *text && end && !*end) d.hasNoData = true, d.noData = value;
      }
    } catch (const Exception&) {
    }
  }
  if (!d.eightBit) {
    // The data's range, read from the coarsest level: what a first look stretches over.
    const int level = source->getNumLevels() - 1;
    const int w = Support::levelSize(source->getWidth(), level), h = Support::levelSize(source->getHeight(), level);
    ImageBuffer buffer;
    ImageBufferInfo layout(ImageBufferInfo::Interleaved, cs, ImageBufferInfo::Float64);
    decode(source, level, 0, 0, w, h, layout, SmartPointer<VD_ProcessCallbacks>(), buffer);
    double lo = INFINITY, hi = -INFINITY;
    // Opacity is not data, so the last sample stays out of the range when it is alpha.
    const int bands = d.alpha ? d.samples - 1 : d.samples;
    for (int yy = 0; yy < h; ++yy) {
      const double* row = static_cast<const double*>(buffer.getData(_point<int>(0, yy)));
      for (int xx = 0; xx < w; ++xx)
        for (int b = 0; b < bands; ++b) {
          const double v = row[xx * d.samples + b];
          if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        }
    }
    // If no finite sample was found, lo is still above hi and the default 0 to 255 stays. A
    // constant image of 7 gets the range 7 to 8, which keeps the later division away from zero.
    if (lo <= hi) d.low = lo, d.high = hi > lo ? hi : lo + 1;
  }
  return d;
}

// Gray becomes gray + alpha and RGB becomes RGBA, each pixel fully opaque. Rasters of 2 or 4
// channels are taken to have alpha already and are returned unchanged.
Raster withAlpha(const Raster& in) {
  if (in.channels == 2 || in.channels == 4) return in;
  Raster out;
  out.width = in.width, out.height = in.height, out.channels = in.channels + 1;
  out.pixels.resize(size_t(in.width) * in.height * out.channels);
  for (size_t i = 0, n = size_t(in.width) * in.height; i < n; ++i) {
    std::memcpy(&out.pixels[i * out.channels], &in.pixels[i * in.channels], size_t(in.channels));
    out.pixels[i * out.channels + in.channels] = 255;
  }
  return out;
}

Raster renderWindow(SmartPointer<ImageSource> source, const Display& display, const Style& style, int level, int x,
                    int y, int w, int h, SmartPointer<VD_ProcessCallbacks> callbacks, bool wantAlpha) {
  ImageBuffer buffer;
  Raster out;
  out.width = w, out.height = h;
  // With no bands chosen, the decoder expands the palette to RGB and no stretch applies. Choosing
  // bands takes the path below, which works on the samples in the source's own colour space.
  if (display.palette && style.bands.empty()) {
    decode(source, level, x, y, w, h,
           ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8), callbacks, buffer);
    out.channels = 3;
    out.pixels.resize(size_t(w) * h * 3);
    for (int r = 0; r < h; ++r) std::memcpy(out.row(r), buffer.getData(_point<int>(0, r)), size_t(w) * 3);
    return wantAlpha ? withAlpha(out) : out;
  }
  // The source's own bands as numbers, then chosen and stretched here.
  const ImageBufferInfo::SampleType type = display.eightBit ? ImageBufferInfo::UInt8 : ImageBufferInfo::Float64;
  decode(source, level, x, y, w, h, ImageBufferInfo(ImageBufferInfo::Interleaved, source->getColorSpace(), type),
         callbacks, buffer);
  std::vector<int> bands;
  // Styles count bands from 1, the row from 0. The numbers index straight into the row, so callers
  // must keep them within 1 to display.samples.
  for (int b : style.bands) bands.push_back(b - 1);
  const int colourBands = display.alpha ? display.samples - 1 : display.samples;
  if (bands.empty()) {
    // Three or more colour bands show the first three as RGB, fewer show the first as gray: 8
    // bands give 0, 1, 2 and 2 bands give just 0.
    for (int b = 0; b < std::min(colourBands, colourBands >= 3 ? 3 : 1); ++b) bands.push_back(b);
  }
  // The image's own opacity is used only with its default bands. Nodata supplies the alpha channel
  // when one is wanted and the image's own is not in use.
  const bool alpha = display.alpha && style.bands.empty();
  const bool noDataAlpha = wantAlpha && display.hasNoData && !alpha;
  out.channels = int(bands.size()) + (alpha || noDataAlpha ? 1 : 0);
  out.pixels.resize(size_t(w) * h * out.channels);
  const double low = style.rescale ? style.low : (display.eightBit ? 0 : display.low);
  const double high = style.rescale ? style.high : (display.eightBit ? 255 : display.high);
  // For low = 0 and high = 510 the scale is 0.5, so 100 becomes 50 and 600 becomes 300, clamped to
  // 255. An empty or reversed range gives scale 0 and an all-black result. Unstretched 8-bit data
  // has scale 1 and passes unchanged.
  const double scale = high > low ? 255.0 / (high - low) : 0;
  for (int r = 0; r < h; ++r) {
    const void* in = buffer.getData(_point<int>(0, r));
    uint8_t* o = out.row(r);
    for (int c = 0; c < w; ++c) {
      for (size_t k = 0; k < bands.size(); ++k) {
        const double v = readSample(in, c * display.samples + bands[k], type);
        // NaN and infinities are drawn as 0, since rounding them to an integer has no defined
        // result.
        const double s = std::isfinite(v) ? (v - low) * scale : 0;
        *o++ = static_cast<uint8_t>(std::clamp(std::lround(s), 0L, 255L));
      }
      if (alpha) *o++ = static_cast<uint8_t>(readSample(in, c * display.samples + display.samples - 1, type));
      if (noDataAlpha) {
        // Nodata is tested on the source's first band, whichever bands are shown. NaN never equals
        // itself, so a NaN nodata value needs the second test.
        const double v = readSample(in, c * display.samples, type);
        *o++ = (v == display.noData || (std::isnan(v) && std::isnan(display.noData))) ? 0 : 255;
      }
    }
  }
  // Adds an opaque channel only if the loop produced no alpha.
  return wantAlpha ? withAlpha(out) : out;
}

// Decodes a 1 by 1 window of level 0 in the source's own sample type, so the values are neither
// stretched nor cut to 8 bits.
std::vector<double> pixelValues(SmartPointer<ImageSource> source, int x, int y) {
  const Pixel& dp = source->getDefaultPixel();
  const ImageBufferInfo::SampleType type = dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8;
  ImageBuffer buffer;
  decode(source, 0, x, y, 1, 1, ImageBufferInfo(ImageBufferInfo::Interleaved, source->getColorSpace(), type),
         SmartPointer<VD_ProcessCallbacks>(), buffer);
  std::vector<double> values;
  const void* p = buffer.getData(_point<int>(0, 0));
  for (int b = 0; b < std::max(1, source->getColorSpace().samplesPerPixel()); ++b)
    values.push_back(readSample(p, b, type));
  return values;
}

// Each output pixel takes the source pixel under its centre. Going from width 4 to 2, the centres
// fall at 1 and 3, so columns 1 and 3 are kept.
Raster resizeNearest(const Raster& in, int width, int height) {
  if (in.width == width && in.height == height) return in;
  Raster out;
  out.width = width, out.height = height, out.channels = in.channels;
  out.pixels.resize(size_t(width) * height * in.channels);
  std::vector<int> columns(static_cast<size_t>(width));
  // The column lookup is the same for each row, so it is computed once; the minimum guards against
  // rounding past the last column.
  for (int x = 0; x < width; ++x) columns[size_t(x)] = std::min(in.width - 1, int((x + 0.5) * in.width / width));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = in.row(std::min(in.height - 1, int((y + 0.5) * in.height / height)));
    uint8_t* dst = out.row(y);
    for (int x = 0; x < width; ++x)
      std::memcpy(dst + size_t(x) * in.channels, src + size_t(columns[size_t(x)]) * in.channels, size_t(in.channels));
  }
  return out;
}

namespace {

// Tiles are encoded by the format's own writer into a private folder in memory (tmpfs), read back
// and removed: the writers write files, and this keeps one encoder per format.
class ScratchFolder {
 public:
  // Tries the memory-backed folder first, then TMPDIR if set, then /tmp. A base where the folder
  // cannot be made is passed over, and only when all fail does this throw.
  ScratchFolder() {
    const char* const bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
      if (!base) continue;
      std::string pattern = std::string(base) + "/vdtool-tiles-XXXXXX";
      // mkdtemp replaces the X's in place with a unique ending and makes the folder accessible to
      // its owner only.
      if (mkdtemp(pattern.data())) {
        path = pattern;
        return;
      }
    }
    throw std::runtime_error("no folder for encoding tiles");
  }
  // rmdir takes only an empty folder, which is why encodeRaster unlinks each file it has read.
  ~ScratchFolder() { rmdir(path.c_str()); }
  std::string path;
};

}  // namespace

std::string encodeRaster(const Raster& raster, const std::string& format, int quality) {
  // Made on the first call and kept until the process exits. If the constructor throws, the next
  // call tries again.
  static ScratchFolder folder;
  static std::atomic<unsigned long> serial{0};
  // The atomic counter gives concurrent calls different files. The suffix matters: it is how
  // createWriter is told the format.
  const std::string file = folder.path + "/" + std::to_string(serial++) + "." + format;
  Raster r = raster;
  // Alpha is cut off, not blended, so colours stored under transparent pixels become visible in a
  // JPEG.
  if (format == "jpg" && (r.channels == 2 || r.channels == 4)) {
    // JPEG has no alpha: the colour bands alone.
    Raster opaque;
    opaque.width = r.width, opaque.height = r.height, opaque.channels = r.channels - 1;
    opaque.pixels.resize(size_t(r.width) * r.height * opaque.channels);
    for (size_t i = 0, n = size_t(r.width) * r.height; i < n; ++i)
      std::memcpy(&opaque.pixels[i * opaque.channels], &r.pixels[i * r.channels], size_t(opaque.channels));
    r = std::move(opaque);
  }
  WriteRequest request;
  if (format == "jpg" || format == "webp") request.options["quality"] = std::to_string(quality);
  if (format == "png") request.options["level"] = "3";  // tiles are small: speed over the last bytes
  std::unique_ptr<ImageBuffer> writer = createWriter(file, request);
  const ColorSpace cs =
      r.channels <= 2 ? ColorSpace(ColorSpace::Grayscale, r.channels) : ColorSpace(ColorSpace::RGB, r.channels);
  ImageBufferInfo layout(ImageBufferInfo::Interleaved, cs, ImageBufferInfo::UInt8);
  layout.setStride(r.channels);
  // Layout, size and strip height are all set before begin() starts the writing.
  writer->setProperties(layout);
  writer->resize(_dimension<int>(r.width, r.height));
  // Asks for the whole raster as one strip; the loop still follows whatever strips the writer
  // reports, taking rows from each strip's top.
  writer->setStripHeight(r.height);
  writer->begin();
  while (writer->hasMoreStrips()) {
    const ImageBuffer::Rect strip = writer->getCurrentStripRect();
    writer->load(r.row(strip.ul.y), _dimension<int>(r.width, strip.getHeight()), r.width * r.channels, layout,
                 _point<int>(0, 0, 0));
    writer->nextStrip();
  }
  writer->end();
  // The writer is destroyed before the file is opened for reading, so nothing it might still hold
  // is missed.
  writer.reset();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  unlink(file.c_str());
  return bytes.str();
}

}  // namespace vdtool
