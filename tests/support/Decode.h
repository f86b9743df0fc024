// Decoding a window of a source into a plain buffer, as the navigator would, for plug-in tests.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>

namespace vdtest {

/// The pixels of one decode: rows rowBytes apart in the given layout.
struct Decoded {
  Vandrel::ImageBufferInfo layout;
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  std::vector<unsigned char> bytes;

  /// Sample b of pixel (x, y), for UInt8 and UInt16 layouts.
  unsigned sample(int x, int y, int b) const {
    const std::size_t i = std::size_t(y) * rowBytes + (std::size_t(x) * layout.stride() + layout.sampleMap()[b]) *
                                                          std::size_t(layout.bytesPerSample());
    if (layout.getSampleType() == Vandrel::ImageBufferInfo::UInt16) {
      unsigned short v;
      std::memcpy(&v, &bytes[i], 2);
      return v;
    }
    return bytes[i];
  }
};

/// Decodes window (level pixels, corners inclusive) of the level in the source's own layout (that
/// of its default pixel), strip by strip; paint, when given, is the buffer's default pixel. The
/// identity transformer must be registered.
template <class Source>
Decoded decodeWindow(Source& source, const Vandrel::ImageDecoder::Rect& window, int level = 0, int stripHeight = 16,
                     const Vandrel::Pixel* paint = nullptr) {
  Decoded out;
  out.layout = source.getDefaultPixel().getProperties();
  out.width = window.getWidth();
  out.height = window.getHeight();
  Vandrel::ImageBuffer buffer(out.layout);
  buffer.setStripHeight(stripHeight);
  if (paint) buffer.setDefaultPixelValue(*paint);
  buffer.resize(Vandrel::_dimension<int>(out.width, out.height));
  std::unique_ptr<Vandrel::ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(level);
  decoder->setSupport(window);
  buffer.begin();
  decoder->initialize();
  try {
    decoder->decode(buffer);
  } catch (...) {
    decoder->finish();
    throw;
  }
  decoder->finish();
  buffer.end();
  out.rowBytes = buffer.getRowBytes();
  const auto* p = static_cast<const unsigned char*>(buffer.getData());
  out.bytes.assign(p, p + std::size_t(out.rowBytes) * out.height);
  return out;
}

/// The whole of a level (of an ImageSource or an ImageSourceImp).
template <class Source>
Decoded decodeAll(Source& source, int level = 0, int stripHeight = 16) {
  Vandrel::_dimension<int> d = source.getDimensions();
  int w = d.getWidth(), h = d.getHeight();
  for (int i = 0; i < level; ++i) w = (w + 1) / 2, h = (h + 1) / 2;
  return decodeWindow(source,
                      Vandrel::ImageDecoder::Rect(Vandrel::_point<int>(0, 0, 0), Vandrel::_point<int>(w - 1, h - 1, 0)),
                      level, stripHeight);
}

}  // namespace vdtest
