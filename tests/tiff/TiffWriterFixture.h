// Pixels by formula for the TIFF writer's tests: filling a buffer as a decoder would, and reading
// the written file back with libtiff alone.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBuffer.h>

#include "support/TestTransformers.h"

namespace tifftest {

using Vandrel::ImageBufferInfo;
using Formula = std::function<double(int x, int y, int band)>;

/// A formula that spans the type's range without being smooth or flat.
inline Formula pattern(ImageBufferInfo::SampleType type) {
  switch (type) {
    case ImageBufferInfo::UInt8: return [](int x, int y, int b) { return double((x * 7 + y * 13 + b * 50) & 255); };
    case ImageBufferInfo::UInt16:
      return [](int x, int y, int b) { return double((x * 263 + y * 1031 + b * 9000) & 0xFFFF); };
    case ImageBufferInfo::UInt32:
      return [](int x, int y, int b) {
        return double((uint32_t(x) * 100003u + uint32_t(y) * 7919u) ^ (uint32_t(b) << 30));
      };
    case ImageBufferInfo::Int8:
      return [](int x, int y, int b) { return double(int8_t(uint8_t((x * 7 + y * 13 + b * 50) & 255))); };
    case ImageBufferInfo::Int16:
      return [](int x, int y, int b) { return double(int16_t(uint16_t((x * 263 + y * 1031 + b * 9000) & 0xFFFF))); };
    case ImageBufferInfo::Int32:
      return [](int x, int y, int b) {
        return double(int32_t((uint32_t(x) * 100003u + uint32_t(y) * 7919u) ^ (uint32_t(b) << 30)));
      };
    default: return [](int x, int y, int b) { return x * 0.5 - y * 1.25 + b * 100 + 0.125; };
  }
}

/// Fills buffer with width x height pixels of layout from f, strip by strip as a decoder does.
/// With stopAfter >= 0, throws Interrupt once that many strips are done.
inline void fill(Vandrel::ImageBuffer& buffer, const ImageBufferInfo& layout, int width, int height, const Formula& f,
                 int stopAfter = -1) {
  buffer.resize(Vandrel::_dimension<int>(width, height));
  buffer.begin();
  vdtest::SampleTypeConverter convert;
  const int samples = layout.colorSpace().samplesPerPixel();
  const int bps = layout.bytesPerSample();
  int strips = 0;
  std::vector<unsigned char> block;
  while (buffer.hasMoreStrips()) {
    if (stopAfter >= 0 && strips == stopAfter) throw Vandrel::Interrupt();
    const auto strip = buffer.getCurrentStripRect();
    const int w = strip.getWidth(), h = strip.getHeight();
    const int rowBytes = w * samples * bps;
    block.assign(size_t(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < samples; ++b)
          vdtest::SampleTypeConverter::write(layout.getSampleType(),
                                             &block[size_t(y) * rowBytes + (size_t(x) * samples + b) * bps],
                                             f(strip.ul.x + x, strip.ul.y + y, b));
    buffer.load(block.data(), Vandrel::_dimension<int>(w, h), rowBytes, layout, Vandrel::_point<int>(0, 0, 0), convert);
    buffer.nextStrip();
    ++strips;
  }
  buffer.end();
}

/// One directory of a TIFF file, decoded by libtiff, every sample as a double.
struct Level {
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, format = 1, photometric = 0, compression = 0, predictor = 1;
  uint32_t subfile = 0;
  bool tiled = false;
  uint32_t blockW = 0, blockH = 0;
  std::vector<double> pixels;  // row after row, band after band
  double at(int x, int y, int b) const { return pixels[(size_t(y) * width + x) * samples + b]; }
};

inline double sampleOf(const uint8_t* p, int bits, int format) {
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (format == SAMPLEFORMAT_INT) {
    if (bits == 8) return int8_t(*p);
    if (bits == 16) {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (bits == 8) return *p;
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

/// Every directory of the file, decoded; empty when libtiff cannot open or decode it.
inline std::vector<Level> readTiff(const std::string& path) {
  std::vector<Level> levels;
  TIFFSetWarningHandler(nullptr);  // the GeoTIFF tags are unknown to plain libtiff
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return levels;
  do {
    Level l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE ||
        l.compression == COMPRESSION_ZSTD)
      TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &l.predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &l.subfile);
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    l.tiled = TIFFIsTiled(tif) != 0;
    const size_t pixelBytes = size_t(l.samples) * l.bits / 8;
    l.pixels.assign(size_t(l.width) * l.height * l.samples, 0);
    if (l.tiled) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.blockW);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.blockH);
    } else {
      l.blockW = l.width;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.blockH);
      l.blockH = std::min(l.blockH, l.height);
    }
    std::vector<uint8_t> block(size_t(l.blockW) * l.blockH * pixelBytes);
    for (uint32_t by = 0; by < l.height; by += l.blockH)
      for (uint32_t bx = 0; bx < l.width; bx += l.blockW) {
        const tmsize_t got =
            l.tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, 0), block.data(), tmsize_t(block.size()))
                    : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, by, 0), block.data(), tmsize_t(block.size()));
        if (got < 0) {
          TIFFClose(tif);
          return {};
        }
        for (uint32_t y = by; y < std::min(by + l.blockH, l.height); ++y)
          for (uint32_t x = bx; x < std::min(bx + l.blockW, l.width); ++x)
            for (int b = 0; b < l.samples; ++b)
              l.pixels[(size_t(y) * l.width + x) * l.samples + b] =
                  sampleOf(&block[((size_t(y - by) * l.blockW) + (x - bx)) * pixelBytes + size_t(b) * l.bits / 8],
                           l.bits, l.format);
      }
    levels.push_back(std::move(l));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return levels;
}

/// The formula as a level.
inline Level reference(int width, int height, int samples, const Formula& f) {
  Level l;
  l.width = uint32_t(width);
  l.height = uint32_t(height);
  l.samples = uint16_t(samples);
  l.pixels.resize(size_t(width) * height * samples);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < samples; ++b) l.pixels[(size_t(y) * width + x) * samples + b] = f(x, y, b);
  return l;
}

/// The level halved: the mean of each 2x2 block (of what lies inside the image), rounded half up
/// for integers and kept to float precision for Float32; the upper-left pixel with nearest.
inline Level halve(const Level& s, bool integers, bool nearest, bool asFloat32) {
  Level l;
  l.width = (s.width + 1) / 2;
  l.height = (s.height + 1) / 2;
  l.samples = s.samples;
  l.pixels.resize(size_t(l.width) * l.height * l.samples);
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x)
      for (int b = 0; b < s.samples; ++b) {
        double sum = 0;
        int n = 0;
        for (uint32_t yy = 2 * y; yy < std::min(2 * y + 2, s.height); ++yy)
          for (uint32_t xx = 2 * x; xx < std::min(2 * x + 2, s.width); ++xx) {
            sum += s.at(int(xx), int(yy), b);
            ++n;
          }
        double v = nearest ? s.at(int(2 * x), int(2 * y), b) : sum / n;
        if (integers && !nearest) v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);  // halves away from 0
        if (asFloat32) v = double(float(v));
        l.pixels[(size_t(y) * l.width + x) * l.samples + b] = v;
      }
  return l;
}

/// How many samples of a differ from b (sizes included: a size mismatch counts everything).
inline size_t mismatches(const Level& a, const Level& b) {
  if (a.width != b.width || a.height != b.height || a.samples != b.samples) return std::max<size_t>(a.pixels.size(), 1);
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (!(a.pixels[i] == b.pixels[i])) ++n;
  return n;
}

}  // namespace tifftest
