/*
 * Each destination pixel is mapped back to a position in the source window, and resample() then
 * takes one of three routes: the nearest pixel, a kernel-weighted mean, or a statistic over the
 * area the pixel covers. Invalid source samples are left out and the remaining weights
 * renormalised. Samples are judged separately, but the mask is written per pixel.
 */
#pragma once
// Resampling written out the slow way, one destination sample at a time over a 2D neighbourhood,
// in double: what the tests compare the library's separable engine with, and the benchmarks' floor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

#include <vandrel/support/Resample.h>

namespace ResampleReference {

using Vandrel::Support::Resampling;

// Value at distance x from the centre, in units of the widened kernel; area methods and Nearest
// get 0. Cubic gives 0.5625 at 0.5 and -0.0625 at 1.5, so a point midway between pixels has
// weights summing to 1.
inline double kernel(Resampling m, double x) {
  const double a = std::fabs(x), pi = 3.14159265358979323846;
  auto sinc = [&](double t) { return t == 0 ? 1.0 : std::sin(pi * t) / (pi * t); };
  switch (m) {
    case Resampling::Bilinear: return a < 1 ? 1 - a : 0;
    case Resampling::Cubic:
      return a < 1 ? 1.5 * a * a * a - 2.5 * a * a + 1 : a < 2 ? -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2 : 0;
    case Resampling::CubicSpline:
      return a < 1 ? (3 * a * a * a - 6 * a * a + 4) / 6 : a < 2 ? std::pow(2 - a, 3) / 6 : 0;
    case Resampling::Lanczos: return a < 3 ? sinc(x) * sinc(x / 3) : 0;
    case Resampling::Gauss: return a < 1.5 ? std::exp(-2 * x * x) : 0;
    default: return 0;
  }
}

// Weights within a rounding error of zero count as zero (they read nothing).
inline double weight(Resampling m, double x) {
  // Lanczos at whole distances yields about 1e-17 instead of 0; left in, such a pixel would still
  // widen the lo..hi clamp in resample().
  const double w = kernel(m, x);
  return std::fabs(w) < 1e-9 ? 0.0 : w;
}

// Must reach as far as kernel() is nonzero, since resample() sizes its search from it.
inline double radius(Resampling m) {
  switch (m) {
    case Resampling::Bilinear: return 1;
    case Resampling::Lanczos: return 3;
    case Resampling::Gauss: return 1.5;
    default: return 2;
  }
}

/// An image of interleaved samples with an optional mask (empty: all valid).
template <class T>
struct Image {
  int width = 0, height = 0, samples = 1;
  std::vector<T> pixels;
  std::vector<uint8_t> mask;
  T& at(int x, int y, int s) { return pixels[(size_t(y) * width + x) * samples + s]; }
  T at(int x, int y, int s) const { return pixels[(size_t(y) * width + x) * samples + s]; }
};

// Integers round halves away from zero and are clamped before the cast, which is undefined out of
// range: for uint8_t, 254.5 gives 255 and -3 gives 0.
template <class T>
T toSample(double v) {
  if (std::is_integral<T>::value) {
    v = std::round(v);
    v = std::clamp(v, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max()));
  }
  return static_cast<T>(v);
}

/// dst (sized, samples set) from the window (x0, y0, w, h) of src; dst.mask gets 255 / 0.
template <class T>
void resample(const Image<T>& src, Image<T>& dst, Resampling m, double x0, double y0, double w, double h,
              bool hasNoData = false, double noData = 0) {
  // Source pixels per destination pixel; above 1 the image shrinks.
  const double fx = w / dst.width, fy = h / dst.height;
  const bool isKernel = m == Resampling::Bilinear || m == Resampling::Cubic || m == Resampling::CubicSpline ||
                        m == Resampling::Lanczos || m == Resampling::Gauss;
  const T fill = hasNoData ? toSample<T>(noData)
                           : (std::is_integral<T>::value ? T(0) : T(std::numeric_limits<double>::quiet_NaN()));
  auto valid = [&](int x, int y, int s) {
    if (!src.mask.empty() && !src.mask[size_t(y) * src.width + x]) return false;
    const T v = src.at(x, y, s);
    // Only NaN differs from itself.
    if (v != v) return false;
    return !(hasNoData && double(v) == noData);
  };
  dst.pixels.assign(size_t(dst.width) * dst.height * dst.samples, T(0));
  dst.mask.assign(size_t(dst.width) * dst.height, 0);
  for (int j = 0; j < dst.height; ++j)
    for (int i = 0; i < dst.width; ++i) {
      // Centre of the destination pixel in source coordinates: with x0 = 0 and fx = 2, i = 3 gives
      // 7, the border between pixels 6 and 7.
      const double u = x0 + (i + 0.5) * fx, v = y0 + (j + 0.5) * fy;
      bool any = false;
      for (int s = 0; s < dst.samples; ++s) {
        T result = fill;
        bool ok = false;
        if (m == Resampling::Nearest) {
          // A centre on a border takes the lower pixel, where floor would take the upper: 7.0
          // gives 6, and 7.5 gives 7. The tolerance keeps rounding noise just above a border from
          // changing that.
          const int sx = int(std::ceil(u - 1e-7)) - 1, sy = int(std::ceil(v - 1e-7)) - 1;
          if (sx >= 0 && sy >= 0 && sx < src.width && sy < src.height && valid(sx, sy, s))
            result = src.at(sx, sy, s), ok = true;
        } else if (isKernel) {
          // Shrinking stretches the kernel so that no source pixel is skipped; enlarging leaves it
          // at its natural width.
          const double sx = std::max(1.0, fx), sy = std::max(1.0, fy);
          double a = 0, b = 0, lo = HUGE_VAL, hi = -HUGE_VAL, pos = 0, posW = 0, plain = 0;
          int count = 0;
          // Deliberately a little too wide; the zero-weight test drops the extras.
          const int xa = std::max(0, int(u - radius(m) * sx) - 1),
                    xb = std::min(src.width, int(u + radius(m) * sx) + 2);
          const int ya = std::max(0, int(v - radius(m) * sy) - 1),
                    yb = std::min(src.height, int(v + radius(m) * sy) + 2);
          for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
              const double wgt = weight(m, (x + 0.5 - u) / sx) * weight(m, (y + 0.5 - v) / sy);
              if (wgt == 0 || !valid(x, y, s)) continue;
              const double val = double(src.at(x, y, s));
              a += wgt * val, b += wgt, lo = std::min(lo, val), hi = std::max(hi, val);
              if (wgt > 0) pos += wgt * val, posW += wgt;
              plain += val, ++count;
            }
          if (count > 0) {
            // Negative lobes can bring the sum near or below zero once neighbours are missing, so
            // the positive weights alone are used then, and failing those the plain mean.
            double r = b > 1e-4 ? a / b : posW > 0 ? pos / posW : plain / count;
            // Clamping to the contributing values removes overshoot at sharp edges.
            result = toSample<T>(std::clamp(r, lo, hi)), ok = true;
          }
        } else {
          double a = 0, b = 0;
          std::vector<double> values;
          const double u0 = x0 + i * fx, v0 = y0 + j * fy;
          const int xa = std::max(0, int(u0) - 1), xb = std::min(src.width, int(u0 + fx) + 2);
          const int ya = std::max(0, int(v0) - 1), yb = std::min(src.height, int(v0 + fy) + 2);
          for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
              // Overlap of the source pixel with the footprint: u0 = 1.5 and fx = 2 give pixels 1,
              // 2 and 3 widths of 0.5, 1 and 0.5.
              const double ox = std::min(x + 1.0, u0 + fx) - std::max(double(x), u0);
              const double oy = std::min(y + 1.0, v0 + fy) - std::max(double(y), v0);
              if (ox <= 1e-9 * fx || oy <= 1e-9 * fy || !valid(x, y, s)) continue;
              const double val = double(src.at(x, y, s));
              // Only Average and Rms use these area weights; the other statistics count each
              // touched pixel once, however small its share.
              a += ox * oy * (m == Resampling::Rms ? val * val : val), b += ox * oy;
              values.push_back(val);
            }
          if (!values.empty()) {
            ok = true;
            double r = 0;
            if (m == Resampling::Mode) {  // a running tally in reading order: the first to lead wins
              std::map<double, size_t> tally;
              size_t lead = 0;
              for (double v : values)
                if (++tally[v] > lead) lead = tally[v], r = v;
            }
            // Sorting has to follow the tally: 3, 5, 5, 3 gives mode 5 in reading order but would
            // give 3 once sorted.
            std::sort(values.begin(), values.end());
            switch (m) {
              case Resampling::Average: r = a / b; break;
              case Resampling::Rms: r = std::sqrt(a / b); break;
              case Resampling::Min: r = values.front(); break;
              case Resampling::Max: r = values.back(); break;
              // Quantiles pick an existing value, rounding the index down: of four values, Q1,
              // Median and Q3 take indices 0, 1 and 2.
              case Resampling::Median: r = values[size_t(std::floor(0.5 * double(values.size() - 1)))]; break;
              case Resampling::Q1: r = values[size_t(std::floor(0.25 * double(values.size() - 1)))]; break;
              case Resampling::Q3: r = values[size_t(std::floor(0.75 * double(values.size() - 1)))]; break;
              default: break;
            }
            result = toSample<T>(r);
          }
        }
        dst.at(i, j, s) = result;
        any = any || ok;
      }
      // One valid sample makes the whole pixel valid, even if its other samples hold the fill
      // value.
      dst.mask[size_t(j) * dst.width + i] = any ? 255 : 0;
    }
}

}  // namespace ResampleReference
