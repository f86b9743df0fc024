// The synthetic terrain the examples and the sample image show: hills, a river and a grid.
#pragma once

#include <cmath>

namespace terrain {

/// Colour of the full-resolution position (x, y) of a 6000 x 4000 terrain: hills, a river
/// bending across the middle and a white grid every 500 pixels.
inline void colour(double x, double y, unsigned char rgb[3]) {
  const double h = 0.5 + 0.25 * std::sin(x / 700.0) * std::cos(y / 500.0) + 0.25 * std::sin((x + y) / 1300.0);
  const double river = std::fabs(y - 2000.0 - 600.0 * std::sin(x / 900.0));
  if (river < 40.0) {
    rgb[0] = 30, rgb[1] = 80, rgb[2] = 200;
  } else {
    rgb[0] = static_cast<unsigned char>(60 + 150 * h);
    rgb[1] = static_cast<unsigned char>(110 + 120 * (1.0 - h));
    rgb[2] = static_cast<unsigned char>(40 + 60 * h);
  }
  if (std::fmod(x, 500.0) < 3.0 || std::fmod(y, 500.0) < 3.0) rgb[0] = rgb[1] = rgb[2] = 255;
}

}  // namespace terrain
