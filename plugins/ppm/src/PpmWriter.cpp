#include <vandrel/ppm/PpmWriter.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {
namespace Ppm {

struct PpmWriter::Output {
  explicit Output(const FileSpecification& target) : file(target) {}
  Support::OutputFile file;
  int rows = 0;
  uint64_t bytes = 0;
  std::vector<unsigned char> swapped;  // 16-bit rows, most significant byte first
};

PpmWriter::PpmWriter(const FileSpecification& f) : file(f) {}

PpmWriter::~PpmWriter() = default;

unsigned int PpmWriter::getNumBytesWritten() const {
  return static_cast<unsigned int>(std::min<uint64_t>(written, UINT_MAX));
}

void PpmWriter::normalizeProperties() {
  ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  const bool taken =
      (p.colorSpace() == ColorSpace::Grayscale && samples == 1) || (p.colorSpace() == ColorSpace::RGB && samples == 3);
  if (!taken || (p.getSampleType() != ImageBufferInfo::UInt8 && p.getSampleType() != ImageBufferInfo::UInt16))
    throw InvalidArgumentException("PPM takes gray or RGB pixels of UInt8 or UInt16");
  p.setBandDistribution(ImageBufferInfo::Interleaved);
  p.setStride(samples);
  p.setSampleMap(nullptr);
  p.setAlignment(ImageBufferInfo::ByteAligned);
  p.setBitsPerSample(8 * p.bytesPerSample());
  if (getDefaultPixelValue().getData() == nullptr) setDefaultPixelValue(Pixel(p));
}

void PpmWriter::doPreLoadingActions() {
  output.reset();
  written = 0;
  if (bounds.getWidth() < 1 || bounds.getHeight() < 1)
    throw InvalidArgumentException("a PPM file needs at least one pixel");
  output = std::make_unique<Output>(file);
  const std::string header = std::string(properties.colorSpace() == ColorSpace::RGB ? "P6\n" : "P5\n") +
                             std::to_string(bounds.getWidth()) + " " + std::to_string(bounds.getHeight()) + "\n" +
                             (properties.getSampleType() == ImageBufferInfo::UInt16 ? "65535\n" : "255\n");
  output->file.write(header.data(), header.size());
  output->bytes = header.size();
}

void PpmWriter::flush() {
  if (!output) throw IOException(file, WriteError);
  const int rows = strip.getHeight();
  const std::size_t n = std::size_t(rowBytes) * std::size_t(rows);
  if (properties.getSampleType() == ImageBufferInfo::UInt16) {
    output->swapped.resize(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      uint16_t v;
      std::memcpy(&v, data + i, 2);
      output->swapped[i] = static_cast<unsigned char>(v >> 8);
      output->swapped[i + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    output->file.write(output->swapped.data(), n);
  } else {
    output->file.write(data, n);
  }
  output->rows += rows;
  output->bytes += n;
}

void PpmWriter::doPostLoadingActions() {
  if (!output) throw IOException(file, WriteError);
  if (output->rows != bounds.getHeight()) {
    const std::string text = std::string(file.c_str()) + ": the fill ended after " + std::to_string(output->rows) +
                             " of " + std::to_string(bounds.getHeight()) + " rows; nothing was written";
    output.reset();
    throw IOException(text.c_str(), WriteError);
  }
  output->file.commit();
  written = output->bytes;
  output.reset();
}

}  // namespace Ppm
}  // namespace Vandrel
