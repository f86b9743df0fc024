/*
 * Writes an image buffer's strips to a PNG file, as gray, gray with alpha, RGB, RGBA or indexed
 * colour. The check methods turn down layouts that PNG or the palette code cannot take. startFile
 * then builds a Layout from the properties, bounds and colour table, creates the encoder and
 * writes the header; writeRows and finishFile use that encoder, so they need startFile first.
 * writerSpec wraps the class for the format registry, turning a write request and its options into
 * a configured PngWriter.
 */
#include <vandrel/png/PngWriter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/support/OutputFile.h>

#include "PngCodec.h"
#include "PngRegistration.h"

namespace Vandrel {
namespace Png {

// Holds the codec's Writer for the time one file is being written: startFile makes it, dropEncoder
// destroys it.
struct PngWriter::Encoder {
  Encoder(Support::OutputFile& out, const FileSpecification& target) : png(out.stream(), target.c_str()) {}
  Writer png;
};

namespace {

// Decides between indexed colour and plain samples. checkProperties and startFile both ask it, so
// the table that gets validated is the one that gets written. A colour table on 16-bit gray or on
// gray with alpha does not count, and such pixels are written as plain samples.
bool isPalette(const ImageBufferInfo& p, const Clut& clut) {
  return p.colorSpace() == ColorSpace::Grayscale && p.colorSpace().samplesPerPixel() == 1 &&
         p.getSampleType() == ImageBufferInfo::UInt8 && !clut.empty();
}

}  // namespace

PngWriter::PngWriter(const FileSpecification& f) : StripWriter(f, "pgw") {}

// Defaulted here rather than in the class, because destroying the encoder needs the full
// definition of Encoder above.
PngWriter::~PngWriter() = default;

// Out-of-range levels move to the nearest end: 12 becomes 9 and -1 becomes 0.
void PngWriter::setCompressionLevel(int level) { compression = std::clamp(level, 0, 9); }

void PngWriter::setGeoInfo(const GeoInfo& g) { setWorldFile(g); }

void PngWriter::checkProperties() const {
  const ImageBufferInfo& p = properties;
  const int samples = p.colorSpace().samplesPerPixel();
  // Colour space and sample count are tested together, which leaves counts of 1 to 4 only;
  // startFile uses the count as an array index.
  const bool gray = p.colorSpace() == ColorSpace::Grayscale && (samples == 1 || samples == 2);
  const bool rgb = p.colorSpace() == ColorSpace::RGB && (samples == 3 || samples == 4);
  const bool typed = p.getSampleType() == ImageBufferInfo::UInt8 || p.getSampleType() == ImageBufferInfo::UInt16;
  if (!(gray || rgb) || !typed)
    throw InvalidArgumentException("PNG takes gray, gray + alpha, RGB or RGBA pixels of UInt8 or UInt16");
  if (isPalette(p, clut)) {
    const int bands = clut.getColorSpace().samplesPerPixel();
    const ImageBufferInfo::SampleType t = clut.getProperties().getSampleType();
    // The entry lambda in startFile reads any type other than UInt16 and Float32 as bytes, so a
    // further type must be handled there before it is let through here. The limit of 256 is what
    // an 8-bit index can reach.
    if ((t != ImageBufferInfo::UInt8 && t != ImageBufferInfo::UInt16 && t != ImageBufferInfo::Float32) ||
        (bands != 3 && bands != 4) || clut.getLength() < 1 || clut.getLength() > 256)
      throw InvalidArgumentException("a PNG palette has 1 to 256 entries of RGB or RGBA");
  }
}

// startFile casts both sides to uint32_t, where a negative one would turn into a huge size.
void PngWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1) throw InvalidArgumentException("a PNG file needs at least one pixel");
}

void PngWriter::startFile(Support::OutputFile& out) {
  Layout layout;
  layout.width = uint32_t(bounds.getWidth());
  layout.height = uint32_t(bounds.getHeight());
  layout.bitDepth = properties.getSampleType() == ImageBufferInfo::UInt16 ? 16 : 8;
  layout.compression = compression;
  const int samples = properties.colorSpace().samplesPerPixel();
  if (isPalette(properties, clut)) {
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    const int bands = clut.getColorSpace().samplesPerPixel();
    const int stride = clut.getProperties().stride();
    const ImageBufferInfo::SampleType type = clut.getProperties().getSampleType();
    // PNG's entries have 8 bits: UInt16 ones keep their high byte (a TIFF map's v * 257 gives v
    // back), Float32 ones of 0 to 1 are scaled.
    const auto entry = [&](int i, int band) -> png_byte {
      // The stride counts samples, not bytes, since the index is applied after the cast to the
      // sample type: with a stride of 4, band 1 of entry 2 is sample 9.
      const std::size_t at = std::size_t(i) * std::size_t(stride) + std::size_t(band);
      if (type == ImageBufferInfo::UInt16) return png_byte(static_cast<const uint16_t*>(clut.getTable())[at] >> 8);
      if (type == ImageBufferInfo::Float32) {
        const float v = static_cast<const float*>(clut.getTable())[at];
        // Values are clamped before rounding, so the cast to a byte cannot wrap: 0.5 gives 127.5
        // and rounds to 128, 1.7 gives 255. NaN fails v > 0 and becomes 0.
        return png_byte(v > 0 ? (v < 1 ? std::lround(double(v) * 255) : 255) : 0);
      }
      return static_cast<const png_byte*>(clut.getTable())[at];
    };
    bool opaque = true;
    for (int i = 0; i < clut.getLength(); ++i) {
      layout.palette.push_back(png_color{entry(i, 0), entry(i, 1), entry(i, 2)});
      layout.alphas.push_back(bands == 4 ? entry(i, 3) : png_byte(255));
      opaque = opaque && layout.alphas.back() == 255;
    }
    // One entry below 255 keeps the whole list, which then runs parallel to the palette. Otherwise
    // it is emptied, so an opaque RGBA table gives the same layout as an RGB one.
    if (opaque) layout.alphas.clear();
  } else {
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    // Indexed by sample count less one: 2 samples pick gray with alpha, 3 pick RGB.
    layout.colorType = types[samples - 1];
  }
  encoder = std::make_unique<Encoder>(out, target());
  encoder->png.writeHeader(layout);
}

void PngWriter::writeRows(Support::OutputFile&, const unsigned char* rows, std::size_t pitch, int n) {
  encoder->png.writeRows(rows, pitch, uint32_t(n));
}

void PngWriter::finishFile(Support::OutputFile&) { encoder->png.finish(); }

void PngWriter::dropEncoder() { encoder.reset(); }

Support::WriterSpec writerSpec() {
  Support::WriterSpec w;
  w.name = "PNG";
  w.help = "PNG: gray, gray + alpha, RGB or RGBA of 8 or 16 bits, or a palette; a world file beside it";
  w.suffixes = {"png"};
  w.options = {Support::OptionSpec::integer("level", 0, 9, "6", "zlib level, 0 (store) to 9")};
  w.create = [](const FileSpecification& file, const Support::WriteRequest& r, const Support::WriterOptions& o) {
    auto png = std::make_unique<PngWriter>(file);
    png->setCompressionLevel(int(o.getInt("level")));
    // A null transform has every term zero and means no georeferencing, so no world file is set up
    // for it.
    if (!r.transform.isNull()) png->setGeoInfo(r.transform.toGeoInfo());
    png->setCrs(r.crs);
    return std::unique_ptr<ImageBuffer>(std::move(png));
  };
  return w;
}

}  // namespace Png
}  // namespace Vandrel
