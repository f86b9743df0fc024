#include "Colour.h"

#include <cstring>
#include <limits>

#include "SampleKernels.h"

namespace Vandrel {
namespace Transforms {

namespace {

// The luma weights (also YIQ's first row) and YIQ's chroma rows.
constexpr double kY[3] = {0.299, 0.587, 0.114};
constexpr double kI[3] = {0.595716, -0.274453, -0.321263};
constexpr double kQ[3] = {0.211456, -0.522591, 0.311135};
// I and Q reach +-kIRange and +-kQRange of full: stored scaled into [0, full].
constexpr double kIRange = 0.595716;
constexpr double kQRange = 0.522591;

struct Inverse {
  double m[3][3];
  Inverse() {
    const double a[3][3] = {{kY[0], kY[1], kY[2]}, {kI[0], kI[1], kI[2]}, {kQ[0], kQ[1], kQ[2]}};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Cofactor of a[c][r], for the transposed adjugate.
        const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
        m[r][c] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
      }
  }
};

const Inverse& yiqToRgb() {
  static const Inverse inverse;
  return inverse;
}

// A 3 x 3 matrix with an offset added to each row's result.
template <class W>
struct Affine3 {
  W m[3][3];
  W add[3];
};

// Each kernel takes its planes as restrict parameters, which is what lets the compiler vectorise.

template <class W>
[[gnu::always_inline]] inline void clampCopy(W* __restrict out, const W* __restrict in, int n, BitsOf<W> top) {
  for (int x = 0; x < n; ++x) out[x] = clampBits(in[x], top);
}

// (1 - k / full) per pixel, k clamped: how much a K band leaves of the colour.
template <class W>
[[gnu::always_inline]] inline void leftByBlack(W* __restrict f, const W* __restrict k, int n, W full, BitsOf<W> top) {
  const W scale = W(1) / full;
  for (int x = 0; x < n; ++x) f[x] = (full - clampBits(k[x], top)) * scale;
}

// out = clamp(in) * f, or (full - clamp(in)) * f for CMYK's inks.
template <class W>
[[gnu::always_inline]] inline void darken(W* __restrict out, const W* __restrict in, const W* __restrict f, int n,
                                          W full, BitsOf<W> top, bool inverted) {
  if (inverted)
    for (int x = 0; x < n; ++x) out[x] = (full - clampBits(in[x], top)) * f[x];
  else
    for (int x = 0; x < n; ++x) out[x] = clampBits(in[x], top) * f[x];
}

template <class W>
[[gnu::always_inline]] inline void matrix3(W* __restrict o0, W* __restrict o1, W* __restrict o2, const W* __restrict i0,
                                           const W* __restrict i1, const W* __restrict i2, int n, const Affine3<W>& a) {
  const W m00 = a.m[0][0], m01 = a.m[0][1], m02 = a.m[0][2], m10 = a.m[1][0], m11 = a.m[1][1], m12 = a.m[1][2],
          m20 = a.m[2][0], m21 = a.m[2][1], m22 = a.m[2][2], a0 = a.add[0], a1 = a.add[1], a2 = a.add[2];
  for (int x = 0; x < n; ++x) {
    const W u = i0[x], v = i1[x], w = i2[x];
    o0[x] = a0 + m00 * u + m01 * v + m02 * w;
    o1[x] = a1 + m10 * u + m11 * v + m12 * w;
    o2[x] = a2 + m20 * u + m21 * v + m22 * w;
  }
}

// Grayscale of RGB in one pass: the luma of the clamped bands.
template <class W>
[[gnu::always_inline]] inline void lumaClamped(W* __restrict o, const W* __restrict r, const W* __restrict g,
                                               const W* __restrict b, int n, BitsOf<W> top) {
  const W y0 = W(kY[0]), y1 = W(kY[1]), y2 = W(kY[2]);
  for (int x = 0; x < n; ++x) o[x] = y0 * clampBits(r[x], top) + y1 * clampBits(g[x], top) + y2 * clampBits(b[x], top);
}

template <class W>
[[gnu::always_inline]] inline void copyPlane(W* __restrict out, const W* __restrict in, int n) {
  for (int x = 0; x < n; ++x) out[x] = in[x];
}

template <class W>
[[gnu::always_inline]] inline void luma(W* __restrict o, const W* __restrict r, const W* __restrict g,
                                        const W* __restrict b, int n) {
  const W y0 = W(kY[0]), y1 = W(kY[1]), y2 = W(kY[2]);
  for (int x = 0; x < n; ++x) o[x] = y0 * r[x] + y1 * g[x] + y2 * b[x];
}

template <class W>
[[gnu::always_inline]] inline void multiply(W* __restrict o, const W* __restrict a, const W* __restrict f, int n) {
  for (int x = 0; x < n; ++x) o[x] = a[x] * f[x];
}

template <class W>
[[gnu::always_inline]] inline void multiplyInPlace(W* __restrict p, const W* __restrict f, int n) {
  for (int x = 0; x < n; ++x) p[x] *= f[x];
}

template <class W>
[[gnu::always_inline]] inline void clampInPlace(W* __restrict p, int n, BitsOf<W> top) {
  for (int x = 0; x < n; ++x) p[x] = clampBits(p[x], top);
}

// Scales clamped RGB up to its brightest (in place) and writes the black band full - brightest.
template <class W>
[[gnu::always_inline]] inline void brighten(W* __restrict r, W* __restrict g, W* __restrict b, W* __restrict k, int n,
                                            W full) {
  for (int x = 0; x < n; ++x) {
    // rgb is clamped, so no NaN; a black pixel (top 0) is scaled by 0, chosen on the bits.
    const W top = largerClamped(largerClamped(r[x], g[x]), b[x]);
    BitsOf<W> upBits = bitsOf(full / top);
    upBits = bitsOf(top) > 0 ? upBits : BitsOf<W>(0);
    W up;
    std::memcpy(&up, &upBits, sizeof up);
    r[x] *= up;
    g[x] *= up;
    b[x] *= up;
    k[x] = full - top;
  }
}

template <class W>
[[gnu::always_inline]] inline void inks(W* __restrict o, const W* __restrict in, int n, W full) {
  for (int x = 0; x < n; ++x) o[x] = full - in[x];
}

template <class W>
Affine3<W> rgbToYiq(W full) {
  Affine3<W> a;
  for (int c = 0; c < 3; ++c) {
    a.m[0][c] = W(kY[c]);
    a.m[1][c] = W(kI[c] / (2 * kIRange));
    a.m[2][c] = W(kQ[c] / (2 * kQRange));
  }
  a.add[0] = 0;
  a.add[1] = a.add[2] = full / 2;
  return a;
}

template <class W>
Affine3<W> yiqToRgbOf(W full) {
  // R = m00 Y + m01 I + m02 Q with I = (I' - full / 2) * 2 * kIRange, likewise Q.
  const Inverse& inv = yiqToRgb();
  Affine3<W> a;
  for (int r = 0; r < 3; ++r) {
    const double mi = inv.m[r][1] * 2 * kIRange, mq = inv.m[r][2] * 2 * kQRange;
    a.m[r][0] = W(inv.m[r][0]);
    a.m[r][1] = W(mi);
    a.m[r][2] = W(mq);
    a.add[r] = W(-(mi + mq) * static_cast<double>(full) / 2);
  }
  return a;
}

// in -> rgb, clamped to [0, full]. `scratch` is one more plane.
template <class W>
[[gnu::always_inline]] inline void toRgb(ColorSpace::Scheme src, const Planes<W>& p, W* scratch) {
  W* r = p.rgb[0];
  W* g = p.rgb[1];
  W* b = p.rgb[2];
  const int n = p.n;
  const W full = p.full;
  const BitsOf<W> top = bitsOf(full);
  switch (src) {
    case ColorSpace::Grayscale:
      clampCopy(r, p.in[0], n, top);
      clampCopy(g, r, n, top);
      clampCopy(b, r, n, top);
      return;
    case ColorSpace::RGB:
      clampCopy(r, p.in[0], n, top);
      clampCopy(g, p.in[1], n, top);
      clampCopy(b, p.in[2], n, top);
      return;
    case ColorSpace::CMYK:
    case ColorSpace::RGBK: {
      leftByBlack(scratch, p.in[3], n, full, top);
      const bool inverted = src == ColorSpace::CMYK;
      darken(r, p.in[0], scratch, n, full, top, inverted);
      darken(g, p.in[1], scratch, n, full, top, inverted);
      darken(b, p.in[2], scratch, n, full, top, inverted);
      return;
    }
    default: {  // YIQ, YIQK
      matrix3(r, g, b, p.in[0], p.in[1], p.in[2], n, yiqToRgbOf(full));
      if (src == ColorSpace::YIQK) {
        leftByBlack(scratch, p.in[3], n, full, top);
        multiplyInPlace(r, scratch, n);
        multiplyInPlace(g, scratch, n);
        multiplyInPlace(b, scratch, n);
      }
      clampInPlace(r, n, top);
      clampInPlace(g, n, top);
      clampInPlace(b, n, top);
      return;
    }
  }
}

// rgb -> out; rgb may be changed on the way.
template <class W>
[[gnu::always_inline]] inline void fromRgb(ColorSpace::Scheme dest, const Planes<W>& p) {
  W* r = p.rgb[0];
  W* g = p.rgb[1];
  W* b = p.rgb[2];
  const int n = p.n;
  const W full = p.full;
  switch (dest) {
    case ColorSpace::Grayscale: luma(p.out[0], r, g, b, n); return;
    case ColorSpace::RGB:
      clampCopy(p.out[0], r, n, bitsOf(full));
      clampCopy(p.out[1], g, n, bitsOf(full));
      clampCopy(p.out[2], b, n, bitsOf(full));
      return;
    case ColorSpace::YIQ: matrix3(p.out[0], p.out[1], p.out[2], r, g, b, n, rgbToYiq(full)); return;
    default:  // CMYK, RGBK, YIQK: a black band and the colour scaled up to its brightest
      brighten(r, g, b, p.out[3], n, full);
      if (dest == ColorSpace::CMYK) {
        inks(p.out[0], r, n, full);
        inks(p.out[1], g, n, full);
        inks(p.out[2], b, n, full);
      } else if (dest == ColorSpace::YIQK) {
        matrix3(p.out[0], p.out[1], p.out[2], r, g, b, n, rgbToYiq(full));
      } else {
        clampCopy(p.out[0], r, n, bitsOf(full));
        clampCopy(p.out[1], g, n, bitsOf(full));
        clampCopy(p.out[2], b, n, bitsOf(full));
      }
      return;
  }
}

}  // namespace

namespace {

template <class W>
[[gnu::always_inline]] inline void convertColourBody(ColorSpace::Scheme dest, ColorSpace::Scheme src,
                                                     const Planes<W>& p) {
  if (dest == ColorSpace::Grayscale && (src == ColorSpace::YIQ || src == ColorSpace::YIQK)) {
    // The luminance directly, darkened by K for YIQK.
    if (src == ColorSpace::YIQ) {
      copyPlane(p.out[0], p.in[0], p.n);
    } else {
      leftByBlack(p.rgb[0], p.in[3], p.n, p.full, bitsOf(p.full));
      multiply(p.out[0], p.in[0], p.rgb[0], p.n);
    }
    return;
  }
  // The two commonest pairs in one pass per band.
  if (src == ColorSpace::RGB && dest == ColorSpace::Grayscale) {
    lumaClamped(p.out[0], p.in[0], p.in[1], p.in[2], p.n, bitsOf(p.full));
    return;
  }
  if (src == ColorSpace::Grayscale && dest == ColorSpace::RGB) {
    for (int b = 0; b < 3; ++b) clampCopy(p.out[b], p.in[0], p.n, bitsOf(p.full));
    return;
  }
  toRgb(src, p, p.out[0]);
  fromRgb(dest, p);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Built a second time for processors with 256-bit vectors, chosen at run time; without fused
// multiply-add, so each value is the one the plain loops give.
#define VD_TRANSFORMS_WIDE 1
template <class W>
[[gnu::target("avx2")]] [[gnu::noinline]] void convertColourWide(ColorSpace::Scheme dest, ColorSpace::Scheme src,
                                                                 const Planes<W>& p) {
  convertColourBody<W>(dest, src, p);
}
#endif

}  // namespace

template <class W>
void convertColour(ColorSpace::Scheme dest, ColorSpace::Scheme src, const Planes<W>& p) {
#ifdef VD_TRANSFORMS_WIDE
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return convertColourWide<W>(dest, src, p);
#endif
  convertColourBody<W>(dest, src, p);
}

template void convertColour<float>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<float>&);
template void convertColour<double>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<double>&);

}  // namespace Transforms
}  // namespace Vandrel
