/*
 * Collects the rows of a fill in memory and compresses them with libwebp in one go at the end.
 * startFile sizes the buffer from the bounds and layout, writeRows appends rows in the order they
 * come, and finishFile encodes them into a memory block before anything goes to the output file.
 * The buffer is released after a successful encode or by dropEncoder. writerSpec describes the
 * options and builds configured writers for the format registry.
 */
#include <vandrel/webp/WebpWriter.h>

#include <webp/encode.h>

#include <algorithm>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

#include "WebpRegistration.h"

namespace Vandrel {
namespace Webp {

WebpWriter::WebpWriter(const FileSpecification& f) : StripWriter(f, "wpw") {}

WebpWriter::~WebpWriter() = default;

void WebpWriter::setQuality(float q) { quality = std::clamp(q, 0.0f, 100.0f); }

void WebpWriter::setLossless(bool l) { lossless = l; }

void WebpWriter::setGeoInfo(const GeoInfo& geo) { setWorldFile(geo); }

void WebpWriter::checkProperties() const {
  const ImageBufferInfo& p = properties;
  // The scheme alone does not tell RGB from RGBA, so the sample count is checked as well.
  const int n = p.colorSpace().samplesPerPixel();
  if (p.colorSpace() != ColorSpace::RGB || (n != 3 && n != 4) || p.getSampleType() != ImageBufferInfo::UInt8)
    throw InvalidArgumentException("WebP takes RGB or RGBA pixels of UInt8");
}

void WebpWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    throw InvalidArgumentException("a WebP image is 1 to 16383 pixels wide and high");
}

void WebpWriter::startFile(Support::OutputFile&) {
  const size_t n = size_t(properties.colorSpace().samplesPerPixel());
  // The first factor is a size_t so that the product is not computed in int. assign also clears
  // what an earlier fill left.
  pixels.assign(size_t(bounds.getWidth()) * size_t(bounds.getHeight()) * n, 0);
  filled = 0;
}

void WebpWriter::writeRows(Support::OutputFile&, const unsigned char* rows, std::size_t pitch, int n) {
  const size_t rowBytes = size_t(bounds.getWidth()) * size_t(properties.colorSpace().samplesPerPixel());
  // filled is a byte offset into the packed buffer and runs on from call to call; padding between
  // source rows (pitch beyond rowBytes) is dropped.
  for (int i = 0; i < n; ++i, filled += rowBytes)
    std::memcpy(pixels.data() + filled, rows + size_t(i) * pitch, rowBytes);
}

void WebpWriter::finishFile(Support::OutputFile& out) {
  const int w = bounds.getWidth(), h = bounds.getHeight();
  const bool alpha = properties.colorSpace().samplesPerPixel() == 4;
  WebPConfig config;
  WebPPicture picture;
  // Both calls fail when the libwebp loaded does not match the headers compiled against.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
    throw IOException((std::string(target()) + ": the WebP encoder could not be set up").c_str(), WriteError);
  config.lossless = lossless ? 1 : 0;
  config.quality = quality;
  config.exact = lossless ? 1 : 0;  // keep the colour under transparent pixels
  // Has to be set before the import below: without it the pixels are converted to subsampled YUV,
  // which loses colour and would defeat lossless coding.
  picture.use_argb = lossless ? 1 : 0;
  picture.width = w;
  picture.height = h;
  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory;
  // At most 16383 * 4 = 65532 bytes, so an int holds it.
  const int stride = w * (alpha ? 4 : 3);
  const bool imported = alpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                              : WebPPictureImportRGB(&picture, pixels.data(), stride);
  const bool ok = imported && WebPEncode(&config, &picture);
  // Read out before the picture is freed, for the message below.
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  if (ok) out.write(memory.mem, memory.size);
  WebPMemoryWriterClear(&memory);
  // Thrown only after the picture and the memory writer are released, so a failed encode does not
  // leak them.
  if (!ok)
    throw IOException(
        (std::string(target()) + ": the WebP encoder failed (error " + std::to_string(error) + ")").c_str(),
        WriteError);
  // clear() alone keeps the capacity; the picture may be up to about a gigabyte.
  pixels.clear();
  pixels.shrink_to_fit();
}

void WebpWriter::dropEncoder() {
  pixels.clear();
  pixels.shrink_to_fit();
}

Support::WriterSpec writerSpec() {
  using Support::OptionSpec;
  Support::WriterSpec w;
  w.name = "WEBP";
  w.help = "WebP: RGB or RGBA of 8 bits, lossy or lossless; a world file beside it";
  w.suffixes = {"webp"};
  w.options = {OptionSpec::integer("quality", 0, 100, "75", "lossy quality, or the effort of lossless coding"),
               OptionSpec::flag("lossless", false, "lossless coding")};
  w.create = [](const FileSpecification& file, const Support::WriteRequest& r, const Support::WriterOptions& o) {
    auto webp = std::make_unique<WebpWriter>(file);
    webp->setQuality(float(o.getInt("quality")));
    webp->setLossless(o.getBool("lossless"));
    // Without a transform no world file is asked for.
    if (!r.transform.isNull()) webp->setGeoInfo(r.transform.toGeoInfo());
    webp->setCrs(r.crs);
    return std::unique_ptr<ImageBuffer>(std::move(webp));
  };
  return w;
}

}  // namespace Webp
}  // namespace Vandrel
