#include <vandrel/png/PngWriter.h>

#include <algorithm>
#include <climits>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/support/OutputFile.h>
#include <vandrel/support/WorldFile.h>

#include "PngCodec.h"

namespace Vandrel {
namespace Png {

struct PngWriter::Encoder {
  explicit Encoder(const FileSpecification& target) : out(target), png(out.stream(), target.c_str()) {}
  Support::OutputFile out;  // declared first: the PNG stream is torn down before the file goes
  Writer png;
  uint32_t rows = 0;
};

namespace {

bool isPalette(const ImageBufferInfo& p, const Clut& clut) {
  return p.colorSpace() == ColorSpace::Grayscale && p.colorSpace().samplesPerPixel() == 1 &&
         p.getSampleType() == ImageBufferInfo::UInt8 && !clut.empty();
}

}  // namespace

PngWriter::PngWriter(const FileSpecification& f) : file(f) {}

PngWriter::~PngWriter() = default;

void PngWriter::setCompressionLevel(int level) { compression = std::clamp(level, 0, 9); }

void PngWriter::setGeoInfo(const GeoInfo& g) {
  geo = g;
  withGeo = true;
}

unsigned int PngWriter::getNumBytesWritten() const {
  return static_cast<unsigned int>(std::min<uint64_t>(written, UINT_MAX));
}

void PngWriter::normalizeProperties() {
  ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  const bool gray = p.colorSpace() == ColorSpace::Grayscale && (samples == 1 || samples == 2);
  const bool rgb = p.colorSpace() == ColorSpace::RGB && (samples == 3 || samples == 4);
  const bool typed = p.getSampleType() == ImageBufferInfo::UInt8 || p.getSampleType() == ImageBufferInfo::UInt16;
  if (!(gray || rgb) || !typed)
    throw InvalidArgumentException("PNG takes gray, gray + alpha, RGB or RGBA pixels of UInt8 or UInt16");
  if (isPalette(p, clut)) {
    const int bands = clut.getColorSpace().samplesPerPixel();
    if (clut.getProperties().getSampleType() != ImageBufferInfo::UInt8 || (bands != 3 && bands != 4) ||
        clut.getLength() < 1 || clut.getLength() > 256)
      throw InvalidArgumentException("a PNG palette has 1 to 256 UInt8 entries of RGB or RGBA");
  }
  // Rows as the file stores them: interleaved, unpadded, in band order.
  p.setBandDistribution(ImageBufferInfo::Interleaved);
  p.setStride(samples);
  p.setSampleMap(nullptr);
  p.setAlignment(ImageBufferInfo::ByteAligned);
  p.setBitsPerSample(8 * p.bytesPerSample());
  if (getDefaultPixelValue().getData() == nullptr) setDefaultPixelValue(Pixel(p));
}

void PngWriter::doPreLoadingActions() {
  encoder.reset();
  written = 0;
  const int width = bounds.getWidth();
  const int height = bounds.getHeight();
  if (width < 1 || height < 1) throw InvalidArgumentException("a PNG file needs at least one pixel");

  Layout layout;
  layout.width = uint32_t(width);
  layout.height = uint32_t(height);
  layout.bitDepth = properties.getSampleType() == ImageBufferInfo::UInt16 ? 16 : 8;
  layout.compression = compression;
  const int samples = properties.colorSpace().samplesPerPixel();
  if (isPalette(properties, clut)) {
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    const int bands = clut.getColorSpace().samplesPerPixel();
    const auto* entries = static_cast<const unsigned char*>(clut.getTable());
    const int stride = clut.getProperties().stride();
    bool opaque = true;
    for (int i = 0; i < clut.getLength(); ++i) {
      const unsigned char* e = entries + std::size_t(i) * stride;
      layout.palette.push_back(png_color{e[0], e[1], e[2]});
      layout.alphas.push_back(bands == 4 ? e[3] : 255);
      opaque = opaque && layout.alphas.back() == 255;
    }
    if (opaque) layout.alphas.clear();
  } else {
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    layout.colorType = types[samples - 1];
  }
  encoder = std::make_unique<Encoder>(file);
  encoder->png.writeHeader(layout);
}

void PngWriter::flush() {
  if (!encoder) throw IOException(file, WriteError);
  const int rows = strip.getHeight();
  encoder->png.writeRows(data, std::size_t(rowBytes), uint32_t(rows));
  encoder->rows += uint32_t(rows);
}

void PngWriter::doPostLoadingActions() {
  if (!encoder) throw IOException(file, WriteError);
  const uint32_t height = uint32_t(bounds.getHeight());
  if (encoder->rows != height) {
    const std::string text = std::string(file.c_str()) + ": the fill ended after " + std::to_string(encoder->rows) +
                             " of " + std::to_string(height) + " rows; nothing was written";
    encoder.reset();
    throw IOException(text.c_str(), WriteError);
  }
  encoder->png.finish();
  const long size = std::ftell(encoder->out.stream());
  encoder->out.commit();
  encoder.reset();
  written = size > 0 ? uint64_t(size) : 0;
  if (withGeo) {
    FileSpecification world(file);
    world.replaceSuffix("pgw");
    Support::writeWorldFile(world, geo);
  }
}

}  // namespace Png
}  // namespace Vandrel
