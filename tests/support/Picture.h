// A photograph-like test picture made from a formula, and a way to stream it into any buffer as a
// decoder does, for the writers' tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <vandrel/image/ImageBuffer.h>

namespace vdtest {

/// Smooth shading, a soft-edged shape, fine texture and a little noise, in 1 (gray), 3 (RGB) or
/// 4 (CMYK) interleaved UInt8 samples.
struct Picture {
  int width;
  int height;
  int bands;
  std::vector<unsigned char> pixels;

  Picture(int w, int h, int n) : width(w), height(h), bands(n), pixels(std::size_t(w) * h * n) {
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < n; ++b) {
          noise = noise * 1103515245u + 12345u;
          const double shade = 110 + 70 * std::sin(x / 23.0 + b) * std::cos(y / 31.0 - b);
          const double blob = std::hypot(x - w * 0.6, y - h * 0.4) < h * 0.25 ? 35.0 : 0.0;
          const double texture = 6 * std::sin((x + 2 * y) / 3.7 + b) + double((noise >> 16) % 5) - 2.0;
          pixels[(std::size_t(y) * w + x) * n + b] = (unsigned char)std::clamp(shade + blob + texture, 0.0, 255.0);
        }
  }
  unsigned at(int x, int y, int b) const { return pixels[(std::size_t(y) * width + x) * bands + b]; }
  Vandrel::ImageBufferInfo layout() const {
    using Vandrel::ColorSpace;
    const ColorSpace cs = bands == 1   ? ColorSpace(ColorSpace::Grayscale)
                          : bands == 3 ? ColorSpace(ColorSpace::RGB)
                                       : ColorSpace(ColorSpace::CMYK);
    return Vandrel::ImageBufferInfo(Vandrel::ImageBufferInfo::Interleaved, cs, Vandrel::ImageBufferInfo::UInt8);
  }
};

/// Fills out (a writer, say) with the picture as a decoder does: strip by strip through load(),
/// which needs the identity transformer registered.
inline void fill(Vandrel::ImageBuffer& out, const Picture& p, int stripHeight = 16) {
  using namespace Vandrel;
  out.setProperties(p.layout());
  out.setStripHeight(stripHeight);
  out.resize(_dimension<int>(p.width, p.height));
  out.begin();
  while (out.hasMoreStrips()) {
    const ImageBuffer::Rect strip = out.getCurrentStripRect();
    out.load(&p.pixels[std::size_t(strip.ul.y) * p.width * p.bands], _dimension<int>(p.width, strip.getHeight()),
             p.width * p.bands, p.layout(), _point<int>(0, 0, 0));
    out.nextStrip();
  }
  out.end();
}

}  // namespace vdtest
