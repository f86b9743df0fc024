#include <vandrel/support/StripWriter.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/support/OutputFile.h>
#include <vandrel/support/WorldFile.h>

namespace Vandrel {
namespace Support {

StripWriter::StripWriter(const FileSpecification& target, const char* suffix)
    : file(target), worldSuffix(suffix ? suffix : "") {}

StripWriter::~StripWriter() = default;

unsigned int StripWriter::getNumBytesWritten() const {
  return static_cast<unsigned int>(std::min<uint64_t>(written, UINT_MAX));
}

void StripWriter::setWorldFile(const GeoInfo& g) {
  geo = g;
  withGeo = !worldSuffix.empty();
}

void StripWriter::close() {
  // The encoder writes through the file's stream: it goes first.
  dropEncoder();
  out.reset();
}

void StripWriter::normalizeProperties() {
  checkProperties();
  // Rows as the file stores them: interleaved, unpadded, in band order.
  ImageBufferInfo& p = properties;
  p.setBandDistribution(ImageBufferInfo::Interleaved);
  p.setStride(p.colorSpace().samplesPerPixel());
  p.setSampleMap(nullptr);
  p.setAlignment(ImageBufferInfo::ByteAligned);
  p.setBitsPerSample(8 * p.bytesPerSample());
  if (getDefaultPixelValue().getData() == nullptr) setDefaultPixelValue(Pixel(p));
}

void StripWriter::doPreLoadingActions() {
  close();
  written = 0;
  rows = 0;
  checkSize(bounds.getWidth(), bounds.getHeight());
  out = std::make_unique<OutputFile>(file);
  startFile(*out);
}

void StripWriter::flush() {
  if (!out) throw IOException(file, WriteError);
  const int n = strip.getHeight();
  writeRows(*out, data, std::size_t(rowBytes), n);
  rows += n;
}

void StripWriter::doPostLoadingActions() {
  if (!out) throw IOException(file, WriteError);
  const int height = bounds.getHeight();
  if (rows != height) {
    const std::string text = std::string(file.c_str()) + ": the fill ended after " + std::to_string(rows) + " of " +
                             std::to_string(height) + " rows; nothing was written";
    close();
    throw IOException(text.c_str(), WriteError);
  }
  finishFile(*out);
  const long size = std::ftell(out->stream());
  out->commit();
  close();
  written = size > 0 ? uint64_t(size) : 0;
  if (withGeo) {
    FileSpecification world(file);
    world.replaceSuffix(worldSuffix.c_str());
    writeWorldFile(world, geo);
    if (!crs.empty()) writePrjFile(file, crs);
  }
}

}  // namespace Support
}  // namespace Vandrel
