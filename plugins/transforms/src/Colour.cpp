#include "Colour.h"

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

template <class W>
inline W clampFull(W v, W full) {
  v = v > W(0) ? v : W(0);
  return v < full ? v : full;
}

// in -> rgb, clamped to [0, full].
template <class W>
void toRgb(ColorSpace::Scheme src, const Planes<W>& p) {
  W* __restrict r = p.rgb[0];
  W* __restrict g = p.rgb[1];
  W* __restrict b = p.rgb[2];
  const W* __restrict i0 = p.in[0];
  const W full = p.full;
  const int n = p.n;
  switch (src) {
    case ColorSpace::Grayscale:
      for (int x = 0; x < n; ++x) r[x] = g[x] = b[x] = clampFull(i0[x], full);
      return;
    case ColorSpace::RGB: {
      const W* __restrict i1 = p.in[1];
      const W* __restrict i2 = p.in[2];
      for (int x = 0; x < n; ++x) {
        r[x] = clampFull(i0[x], full);
        g[x] = clampFull(i1[x], full);
        b[x] = clampFull(i2[x], full);
      }
      return;
    }
    case ColorSpace::CMYK:
    case ColorSpace::RGBK: {
      const W* __restrict i1 = p.in[1];
      const W* __restrict i2 = p.in[2];
      const W* __restrict k = p.in[3];
      const W scale = W(1) / full;
      const bool cmyk = src == ColorSpace::CMYK;
      for (int x = 0; x < n; ++x) {
        const W f = (full - clampFull(k[x], full)) * scale;
        const W c0 = clampFull(i0[x], full), c1 = clampFull(i1[x], full), c2 = clampFull(i2[x], full);
        r[x] = (cmyk ? full - c0 : c0) * f;
        g[x] = (cmyk ? full - c1 : c1) * f;
        b[x] = (cmyk ? full - c2 : c2) * f;
      }
      return;
    }
    default: {  // YIQ, YIQK
      const W* __restrict i1 = p.in[1];
      const W* __restrict i2 = p.in[2];
      const Inverse& inv = yiqToRgb();
      const W m00 = W(inv.m[0][0]), m01 = W(inv.m[0][1] * 2 * kIRange), m02 = W(inv.m[0][2] * 2 * kQRange);
      const W m10 = W(inv.m[1][0]), m11 = W(inv.m[1][1] * 2 * kIRange), m12 = W(inv.m[1][2] * 2 * kQRange);
      const W m20 = W(inv.m[2][0]), m21 = W(inv.m[2][1] * 2 * kIRange), m22 = W(inv.m[2][2] * 2 * kQRange);
      const W half = full / 2;
      const bool withK = src == ColorSpace::YIQK;
      const W* __restrict k = withK ? p.in[3] : i0;
      const W scale = W(1) / full;
      for (int x = 0; x < n; ++x) {
        const W y = i0[x], i = i1[x] - half, q = i2[x] - half;
        const W f = withK ? (full - clampFull(k[x], full)) * scale : W(1);
        r[x] = clampFull((m00 * y + m01 * i + m02 * q) * f, full);
        g[x] = clampFull((m10 * y + m11 * i + m12 * q) * f, full);
        b[x] = clampFull((m20 * y + m21 * i + m22 * q) * f, full);
      }
      return;
    }
  }
}

// rgb -> out.
template <class W>
void fromRgb(ColorSpace::Scheme dest, const Planes<W>& p) {
  const W* __restrict r = p.rgb[0];
  const W* __restrict g = p.rgb[1];
  const W* __restrict b = p.rgb[2];
  W* __restrict o0 = p.out[0];
  const W full = p.full;
  const int n = p.n;
  const W y0 = W(kY[0]), y1 = W(kY[1]), y2 = W(kY[2]);
  switch (dest) {
    case ColorSpace::Grayscale:
      for (int x = 0; x < n; ++x) o0[x] = y0 * r[x] + y1 * g[x] + y2 * b[x];
      return;
    case ColorSpace::RGB: {
      W* __restrict o1 = p.out[1];
      W* __restrict o2 = p.out[2];
      for (int x = 0; x < n; ++x) {
        o0[x] = r[x];
        o1[x] = g[x];
        o2[x] = b[x];
      }
      return;
    }
    case ColorSpace::YIQ: {
      W* __restrict o1 = p.out[1];
      W* __restrict o2 = p.out[2];
      const W half = full / 2;
      const W i0 = W(kI[0] / (2 * kIRange)), i1 = W(kI[1] / (2 * kIRange)), i2 = W(kI[2] / (2 * kIRange));
      const W q0 = W(kQ[0] / (2 * kQRange)), q1 = W(kQ[1] / (2 * kQRange)), q2 = W(kQ[2] / (2 * kQRange));
      for (int x = 0; x < n; ++x) {
        o0[x] = y0 * r[x] + y1 * g[x] + y2 * b[x];
        o1[x] = half + i0 * r[x] + i1 * g[x] + i2 * b[x];
        o2[x] = half + q0 * r[x] + q1 * g[x] + q2 * b[x];
      }
      return;
    }
    default: {  // CMYK, RGBK, YIQK: a black band and the colour scaled up to its brightest
      W* __restrict o1 = p.out[1];
      W* __restrict o2 = p.out[2];
      W* __restrict o3 = p.out[3];
      const bool cmyk = dest == ColorSpace::CMYK, yiq = dest == ColorSpace::YIQK;
      const W half = full / 2;
      const W i0 = W(kI[0] / (2 * kIRange)), i1 = W(kI[1] / (2 * kIRange)), i2 = W(kI[2] / (2 * kIRange));
      const W q0 = W(kQ[0] / (2 * kQRange)), q1 = W(kQ[1] / (2 * kQRange)), q2 = W(kQ[2] / (2 * kQRange));
      for (int x = 0; x < n; ++x) {
        W top = r[x] > g[x] ? r[x] : g[x];
        top = top > b[x] ? top : b[x];
        const W up = top > W(0) ? full / top : W(0);
        const W rr = r[x] * up, gg = g[x] * up, bb = b[x] * up;
        o3[x] = full - top;
        if (cmyk) {
          o0[x] = full - rr;
          o1[x] = full - gg;
          o2[x] = full - bb;
        } else if (yiq) {
          o0[x] = y0 * rr + y1 * gg + y2 * bb;
          o1[x] = half + i0 * rr + i1 * gg + i2 * bb;
          o2[x] = half + q0 * rr + q1 * gg + q2 * bb;
        } else {
          o0[x] = rr;
          o1[x] = gg;
          o2[x] = bb;
        }
      }
      return;
    }
  }
}

}  // namespace

template <class W>
void convertColour(ColorSpace::Scheme dest, ColorSpace::Scheme src, const Planes<W>& p) {
  if (dest == ColorSpace::Grayscale && (src == ColorSpace::YIQ || src == ColorSpace::YIQK)) {
    // The luminance directly, darkened by K for YIQK.
    const W* __restrict y = p.in[0];
    W* __restrict o = p.out[0];
    if (src == ColorSpace::YIQ) {
      for (int x = 0; x < p.n; ++x) o[x] = y[x];
    } else {
      const W* __restrict k = p.in[3];
      const W full = p.full, scale = W(1) / p.full;
      for (int x = 0; x < p.n; ++x) o[x] = y[x] * ((full - clampFull(k[x], full)) * scale);
    }
    return;
  }
  toRgb(src, p);
  fromRgb(dest, p);
}

template void convertColour<float>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<float>&);
template void convertColour<double>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<double>&);

}  // namespace Transforms
}  // namespace Vandrel
