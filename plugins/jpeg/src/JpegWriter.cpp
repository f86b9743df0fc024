#include <vandrel/jpeg/JpegWriter.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/support/OutputFile.h>
#include <vandrel/support/WorldFile.h>

#include "JpegCodec.h"

namespace Vandrel {
namespace Jpeg {

struct JpegWriter::Encoder {
  explicit Encoder(const FileSpecification& target) : out(target), jpeg(out.stream(), target.c_str()) {}
  Support::OutputFile out;  // declared first: the JPEG stream is torn down before the file goes
  Writer jpeg;
  int rows = 0;
  std::vector<unsigned char> inverted;  // CMYK rows as Adobe's convention stores them
};

JpegWriter::JpegWriter(const FileSpecification& f) : file(f) {}

JpegWriter::~JpegWriter() = default;

void JpegWriter::setQuality(int q) { quality = std::clamp(q, 1, 100); }

void JpegWriter::setProgressive(bool p) { progressive = p; }

void JpegWriter::setGeoInfo(const GeoInfo& g) {
  geo = g;
  withGeo = true;
}

unsigned int JpegWriter::getNumBytesWritten() const {
  return static_cast<unsigned int>(std::min<uint64_t>(written, UINT_MAX));
}

void JpegWriter::normalizeProperties() {
  ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  const bool taken = (p.colorSpace() == ColorSpace::Grayscale && samples == 1) ||
                     (p.colorSpace() == ColorSpace::RGB && samples == 3) ||
                     (p.colorSpace() == ColorSpace::CMYK && samples == 4);
  if (!taken || p.getSampleType() != ImageBufferInfo::UInt8)
    throw InvalidArgumentException("JPEG takes gray, RGB or CMYK pixels of UInt8");
  // Rows as the codec takes them: interleaved, unpadded, in band order.
  p.setBandDistribution(ImageBufferInfo::Interleaved);
  p.setStride(samples);
  p.setSampleMap(nullptr);
  p.setAlignment(ImageBufferInfo::ByteAligned);
  p.setBitsPerSample(8);
  if (getDefaultPixelValue().getData() == nullptr) setDefaultPixelValue(Pixel(p));
}

void JpegWriter::doPreLoadingActions() {
  encoder.reset();
  written = 0;
  const int width = bounds.getWidth();
  const int height = bounds.getHeight();
  if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    throw InvalidArgumentException("a JPEG file has 1 to 65500 pixels on each side");
  encoder = std::make_unique<Encoder>(file);
  encoder->jpeg.start(width, height, properties.colorSpace().samplesPerPixel(), quality, progressive, quality < 90);
}

void JpegWriter::flush() {
  if (!encoder) throw IOException(file, WriteError);
  const int rows = strip.getHeight();
  if (properties.colorSpace() == ColorSpace::CMYK) {
    const std::size_t n = std::size_t(rowBytes) * std::size_t(rows);
    encoder->inverted.resize(n);
    for (std::size_t i = 0; i < n; ++i) encoder->inverted[i] = static_cast<unsigned char>(~data[i]);
    encoder->jpeg.writeRows(encoder->inverted.data(), std::size_t(rowBytes), rows);
  } else {
    encoder->jpeg.writeRows(data, std::size_t(rowBytes), rows);
  }
  encoder->rows += rows;
}

void JpegWriter::doPostLoadingActions() {
  if (!encoder) throw IOException(file, WriteError);
  const int height = bounds.getHeight();
  if (encoder->rows != height) {
    const std::string text = std::string(file.c_str()) + ": the fill ended after " + std::to_string(encoder->rows) +
                             " of " + std::to_string(height) + " rows; nothing was written";
    encoder.reset();
    throw IOException(text.c_str(), WriteError);
  }
  encoder->jpeg.finish();
  const long size = std::ftell(encoder->out.stream());
  encoder->out.commit();
  encoder.reset();
  written = size > 0 ? uint64_t(size) : 0;
  if (withGeo) {
    FileSpecification world(file);
    world.replaceSuffix("jgw");
    Support::writeWorldFile(world, geo);
  }
}

}  // namespace Jpeg
}  // namespace Vandrel
