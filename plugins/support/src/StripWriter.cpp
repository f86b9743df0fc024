#include <vandrel/support/StripWriter.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
  // Saturates at UINT_MAX instead of wrapping for larger files.
  return static_cast<unsigned int>(std::min<uint64_t>(written, UINT_MAX));
}

void StripWriter::setWorldFile(const GeoInfo& g) {
  geo = g;
  withGeo = !worldSuffix.empty() && g != GeoInfo();
}

void StripWriter::setCrs(const Crs& c) { crs = c; }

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
  chooseStripHeight();
  // The buffer paints UInt8, UInt16 and Float32 only; flush() clears the block for the others.
  const ImageBufferInfo::SampleType t = p.getSampleType();
  painted = t == ImageBufferInfo::UInt8 || t == ImageBufferInfo::UInt16 || t == ImageBufferInfo::Float32;
  if (painted && getDefaultPixelValue().getData() == nullptr) setDefaultPixelValue(Pixel(p));
}

void StripWriter::doPreLoadingActions() {
  close();
  written = 0;
  rows = 0;
  checkSize(bounds.getWidth(), bounds.getHeight());
  try {
    out = std::make_unique<OutputFile>(file);
    startFile(*out);
  } catch (...) {
    close();
    rethrowAsWriteError(file);
  }
}

void StripWriter::flush() {
  if (!out) throw IOException(file, WriteError);
  const int n = strip.getHeight();
  try {
    writeRows(*out, data, std::size_t(rowBytes), n);
  } catch (...) {
    rethrowAsWriteError(file);
  }
  rows += n;
  if (!painted) std::memset(data, 0, std::size_t(rowBytes) * std::size_t(n));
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
  off_t size = 0;
  try {
    finishFile(*out);
    // The end, wherever the format wrote last (a header filled in at the end included).
    if (std::fseek(out->stream(), 0, SEEK_END) != 0) throw IOException(file, WriteError);
    size = ftello(out->stream());
    commitWithSideFiles();
  } catch (...) {
    close();
    rethrowAsWriteError(file);
  }
  close();
  written = size > 0 ? uint64_t(size) : 0;
}

namespace {

// GDAL's auxiliary file holding the coordinate system, which it reads beside PNG and JPEG images
// instead of the ".prj".
std::string auxText(const Crs& crs) {
  std::string wkt;
  for (char ch : crs.toWkt2()) {
    if (ch == '&')
      wkt += "&amp;";
    else if (ch == '<')
      wkt += "&lt;";
    else if (ch == '>')
      wkt += "&gt;";
    else
      wkt += ch;
  }
  return "<PAMDataset>\n  <SRS>" + wkt + "</SRS>\n</PAMDataset>\n";
}

}  // namespace

void StripWriter::commitWithSideFiles() {
  if (worldSuffix.empty()) {
    out->commit();
    return;
  }
  FileSpecification world(file), prj(file), aux(std::string(file.c_str()) + ".aux.xml");
  world.replaceSuffix(worldSuffix.c_str());
  prj.replaceSuffix("prj");
  std::vector<std::unique_ptr<OutputFile>> sides;
  auto side = [&](const FileSpecification& name, const std::string& text) {
    sides.push_back(std::make_unique<OutputFile>(name));
    sides.back()->write(text.data(), text.size());
  };
  const bool withCrs = withGeo && !crs.empty();
  if (withGeo) side(world, worldFileText(geo));
  if (withCrs) {
    side(prj, crs.toWkt1Esri());
    side(aux, auxText(crs));
  }
  std::vector<OutputFile*> together{out.get()};
  for (const auto& s : sides) together.push_back(s.get());
  OutputFile::commitTogether(together);
  // Side files of an older image of this name would now describe this one wrongly.
  auto removeStale = [](const FileSpecification& name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
  };
  if (!withGeo) removeStale(world);
  if (!withCrs) {
    removeStale(prj);
    removeStale(aux);
  }
}

}  // namespace Support
}  // namespace Vandrel
