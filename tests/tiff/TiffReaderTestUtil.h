// Decoding windows of TIFF sources in the tests, and reading back the delivered samples.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Resample.h>

#include "TiffFixture.h"

namespace tifftest {

/// The formats and transformers, installed once before any test runs: the registries must not
/// change while threads decode.
inline const bool kFormatsInstalled = (Vandrel::registerStandardFormats(), true);

/// Delivered samples of a window, as doubles, row by row, band by band.
struct Window {
  int width = 0, height = 0, bands = 0;
  std::vector<double> samples;
  double at(int x, int y, int b) const { return samples[(size_t(y) * width + x) * bands + b]; }
};

inline double sampleValue(const uint8_t* p, Vandrel::ImageBufferInfo::SampleType t) {
  using T = Vandrel::ImageBufferInfo;
  switch (t) {
    case T::UInt8: return *p;
    case T::UInt16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case T::UInt32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case T::Int8: return static_cast<int8_t>(*p);
    case T::Int16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case T::Int32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case T::Float32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      double v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

/// Decodes [x0, x1] x [y0, y1] of the level in the source's own layout (or in `into`, with the
/// colour table `table` when given), in strips of stripHeight.
inline Window decode(const Vandrel::ImageSource& source, int level, int x0, int y0, int x1, int y1, int stripHeight = 7,
                     const Vandrel::ImageBufferInfo* into = nullptr, const Vandrel::Clut* table = nullptr) {
  const Vandrel::ImageBufferInfo layout = into ? *into : source.getDefaultPixel().getProperties();
  Vandrel::ImageBuffer buffer(layout);
  if (table) buffer.setClut(*table);
  buffer.resize(Vandrel::_dimension<int>(x1 - x0 + 1, y1 - y0 + 1));
  buffer.setStripHeight(stripHeight);
  std::unique_ptr<Vandrel::ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(level);
  decoder->setSupport(Vandrel::ImageDecoder::Rect(Vandrel::_point<int>(x0, y0, 0), Vandrel::_point<int>(x1, y1, 0)));
  decoder->initialize();
  buffer.begin();
  decoder->decode(buffer);
  buffer.end();
  decoder->finish();
  Window w;
  w.width = x1 - x0 + 1;
  w.height = y1 - y0 + 1;
  w.bands = layout.colorSpace().samplesPerPixel();
  const int bps = layout.bytesPerSample();
  const auto* data = static_cast<const uint8_t*>(buffer.getData());
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x)
      for (int b = 0; b < w.bands; ++b)
        w.samples.push_back(sampleValue(
            data + size_t(y) * buffer.getRowBytes() + (size_t(x) * layout.stride() + layout.sampleMap()[b]) * bps,
            layout.getSampleType()));
  return w;
}

/// The delivered pixels of a whole level of the formula, as samples of type t.
inline std::vector<uint8_t> formulaLevel(const Layout& l, int w, int h, int level,
                                         Vandrel::ImageBufferInfo::SampleType t) {
  const int bps = Vandrel::ImageBufferInfo::bytesPerSample(t);
  std::vector<uint8_t> out(size_t(w) * h * l.samples * bps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < l.samples; ++s) {
        const double v = delivered(l, formula(l, x, y, s, level));
        uint8_t* p = out.data() + ((size_t(y) * w + x) * l.samples + s) * bps;
        switch (t) {
          case Vandrel::ImageBufferInfo::UInt8: *p = static_cast<uint8_t>(v); break;
          case Vandrel::ImageBufferInfo::UInt16: {
            uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(p, &u, 2);
            break;
          }
          case Vandrel::ImageBufferInfo::UInt32: {
            uint32_t u = static_cast<uint32_t>(v);
            std::memcpy(p, &u, 4);
            break;
          }
          case Vandrel::ImageBufferInfo::Int8: {
            int8_t u = static_cast<int8_t>(v);
            std::memcpy(p, &u, 1);
            break;
          }
          case Vandrel::ImageBufferInfo::Int16: {
            int16_t u = static_cast<int16_t>(v);
            std::memcpy(p, &u, 2);
            break;
          }
          case Vandrel::ImageBufferInfo::Int32: {
            int32_t u = static_cast<int32_t>(v);
            std::memcpy(p, &u, 4);
            break;
          }
          case Vandrel::ImageBufferInfo::Float32: {
            float f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
            break;
          }
          default: std::memcpy(p, &v, 8);
        }
      }
  return out;
}

/// Halves a level of w x h pixels of `samples` samples of type t k times, as the plug-in does.
inline std::vector<uint8_t> halve(std::vector<uint8_t> pixels, int& w, int& h, int samples,
                                  Vandrel::ImageBufferInfo::SampleType t, int k, Vandrel::Support::Resampling method) {
  const size_t pb = size_t(samples) * Vandrel::ImageBufferInfo::bytesPerSample(t);
  for (int i = 0; i < k; ++i) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    std::vector<uint8_t> out(size_t(hw) * hh * pb);
    Vandrel::Support::RasterView from, to;
    from.type = to.type = t;
    from.samples = to.samples = samples;
    from.width = w, from.height = h, from.data = pixels.data(), from.rowBytes = size_t(w) * pb;
    to.width = hw, to.height = hh, to.data = out.data(), to.rowBytes = size_t(hw) * pb;
    Vandrel::Support::ResampleOptions o;
    o.method = method;
    o.width = 2.0 * hw, o.height = 2.0 * hh;
    Vandrel::Support::resample(from, to, o);
    pixels.swap(out);
    w = hw;
    h = hh;
  }
  return pixels;
}

}  // namespace tifftest
