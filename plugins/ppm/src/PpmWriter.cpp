/*
 * Writes gray pixels as binary P5 and RGB pixels as P6: a text header, then raw samples. The base
 * class checks layout and size before opening the file, then startFile writes the header and
 * writeRows appends strips in order. 16-bit strips pass through a buffer reused until dropEncoder.
 */
#include <vandrel/ppm/PpmWriter.h>

#include <cstring>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {
namespace Ppm {

PpmWriter::PpmWriter(const FileSpecification& f) : StripWriter(f) {}

PpmWriter::~PpmWriter() = default;

void PpmWriter::checkProperties() const {
  const ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  // P5 and P6 fix the samples per pixel at 1 and 3, so the count must match too.
  const bool taken =
      (p.colorSpace() == ColorSpace::Grayscale && samples == 1) || (p.colorSpace() == ColorSpace::RGB && samples == 3);
  if (!taken || (p.getSampleType() != ImageBufferInfo::UInt8 && p.getSampleType() != ImageBufferInfo::UInt16))
    throw InvalidArgumentException("PPM takes gray or RGB pixels of UInt8 or UInt16");
}

void PpmWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1) throw InvalidArgumentException("a PPM file needs at least one pixel");
}

void PpmWriter::startFile(Support::OutputFile& out) {
  const std::string header = std::string(properties.colorSpace() == ColorSpace::RGB ? "P6\n" : "P5\n") +
                             std::to_string(bounds.getWidth()) + " " + std::to_string(bounds.getHeight()) + "\n" +
                             (properties.getSampleType() == ImageBufferInfo::UInt16 ? "65535\n" : "255\n");
  out.write(header.data(), header.size());
}

void PpmWriter::writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) {
  // Counts on unpadded rows; padding would end up in the file as pixels.
  const std::size_t bytes = pitch * std::size_t(n);
  if (properties.getSampleType() == ImageBufferInfo::UInt16) {
    swapped.resize(bytes);
    // The format stores the high byte first. Shifting the value gives that on any host: 0x1234
    // becomes 0x12, 0x34.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      uint16_t v;
      std::memcpy(&v, rows + i, 2);
      swapped[i] = static_cast<unsigned char>(v >> 8);
      swapped[i + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    out.write(swapped.data(), bytes);
  } else {
    out.write(rows, bytes);
  }
}

void PpmWriter::finishFile(Support::OutputFile&) {}

// Assigning a fresh vector releases the memory, which clear() would keep.
void PpmWriter::dropEncoder() { swapped = std::vector<unsigned char>(); }

}  // namespace Ppm
}  // namespace Vandrel
