/*
 * Encodes strips of rows into a JPEG file through the codec's Writer, and describes this writer to
 * the format registry. startFile creates the encoder that writeRows and finishFile use, so it has
 * to run before them; dropEncoder destroys it. Quality and progressive mode are read in startFile,
 * so a later change does not affect a file already started.
 */
#include <vandrel/jpeg/JpegWriter.h>

#include <algorithm>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

#include "JpegCodec.h"
#include "JpegRegistration.h"

namespace Vandrel {
namespace Jpeg {

// Kept out of the public header so that users of JpegWriter do not need libjpeg's headers. The
// inverted buffer lives here so that its memory is reused from strip to strip.
struct JpegWriter::Encoder {
  Encoder(Support::OutputFile& out, const FileSpecification& target) : jpeg(out.stream(), target.c_str()) {}
  Writer jpeg;
  std::vector<unsigned char> inverted;  // CMYK rows as Adobe's convention stores them
};

JpegWriter::JpegWriter(const FileSpecification& f) : StripWriter(f, "jgw") {}

// Defined here because the unique_ptr needs the complete Encoder type to delete it.
JpegWriter::~JpegWriter() = default;

void JpegWriter::setQuality(int q) { quality = std::clamp(q, 1, 100); }

void JpegWriter::setProgressive(bool p) { progressive = p; }

void JpegWriter::setGeoInfo(const GeoInfo& g) { setWorldFile(g); }

void JpegWriter::checkProperties() const {
  const ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  const bool taken = (p.colorSpace() == ColorSpace::Grayscale && samples == 1) ||
                     (p.colorSpace() == ColorSpace::RGB && samples == 3) ||
                     (p.colorSpace() == ColorSpace::CMYK && samples == 4);
  if (!taken || p.getSampleType() != ImageBufferInfo::UInt8)
    throw InvalidArgumentException("JPEG takes gray, RGB or CMYK pixels of UInt8");
}

void JpegWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    throw InvalidArgumentException("a JPEG file has 1 to 65500 pixels on each side");
}

void JpegWriter::startFile(Support::OutputFile& out) {
  encoder = std::make_unique<Encoder>(out, target());
  // The last argument asks for halved colour: quality 89 passes true, 90 passes false.
  encoder->jpeg.start(bounds.getWidth(), bounds.getHeight(), properties.colorSpace().samplesPerPixel(), quality,
                      progressive, quality < 90);
}

void JpegWriter::writeRows(Support::OutputFile&, const unsigned char* rows, std::size_t pitch, int n) {
  if (properties.colorSpace() == ColorSpace::CMYK) {
    // The rows are const, so the inversion goes into a copy, where 0 (no ink) becomes 255. The
    // copy covers the full pitch of each row and can therefore be passed on with the same pitch.
    const std::size_t bytes = pitch * std::size_t(n);
    encoder->inverted.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) encoder->inverted[i] = static_cast<unsigned char>(~rows[i]);
    encoder->jpeg.writeRows(encoder->inverted.data(), pitch, n);
  } else {
    encoder->jpeg.writeRows(rows, pitch, n);
  }
}

void JpegWriter::finishFile(Support::OutputFile&) { encoder->jpeg.finish(); }

void JpegWriter::dropEncoder() { encoder.reset(); }

Support::WriterSpec writerSpec() {
  Support::WriterSpec w;
  w.name = "JPEG";
  w.help = "baseline or progressive JPEG: gray, RGB or CMYK of 8 bits; a world file beside it";
  w.suffixes = {"jpg", "jpeg"};
  w.options = {Support::OptionSpec::integer("quality", 1, 100, "90", "quality; from 90 on, colour at full resolution"),
               Support::OptionSpec::flag("progressive", false, "progressive scans")};
  w.create = [](const FileSpecification& file, const Support::WriteRequest& r, const Support::WriterOptions& o) {
    auto jpeg = std::make_unique<JpegWriter>(file);
    jpeg->setQuality(int(o.getInt("quality")));
    jpeg->setProgressive(o.getBool("progressive"));
    // Without a transform no georeferencing is set on the writer.
    if (!r.transform.isNull()) jpeg->setGeoInfo(r.transform.toGeoInfo());
    jpeg->setCrs(r.crs);
    return std::unique_ptr<ImageBuffer>(std::move(jpeg));
  };
  return w;
}

}  // namespace Jpeg
}  // namespace Vandrel
