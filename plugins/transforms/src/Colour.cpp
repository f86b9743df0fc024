#include "Colour.h"

#include <cstring>
#include <limits>

#include "SampleKernels.h"

namespace Vandrel {
namespace Transforms {

namespace {

// YIQ's chroma rows (its first is the luma).
constexpr double kI[3] = {0.595716, -0.274453, -0.321263};
constexpr double kQ[3] = {0.211456, -0.522591, 0.311135};
// I and Q reach +-kIRange and +-kQRange of full: stored scaled into [0, full].
constexpr double kIRange = 0.595716;
constexpr double kQRange = 0.522591;

struct Inverse {
  double m[3][3];
  Inverse() {
    const double a[3][3] = {{kLuma[0], kLuma[1], kLuma[2]}, {kI[0], kI[1], kI[2]}, {kQ[0], kQ[1], kQ[2]}};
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
Affine3<W> rgbToYiq(W full) {
  Affine3<W> a;
  for (int c = 0; c < 3; ++c) {
    a.m[0][c] = W(kLuma[c]);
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

// Every pixel of the planes through colourPixel. The planes are restrict parameters and the
// constants a copy, which is what lets the compiler vectorise.
template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class W>
[[gnu::always_inline]] inline void planeLoop(const W* __restrict i0, const W* __restrict i1, const W* __restrict i2,
                                             const W* __restrict i3, W* __restrict o0, W* __restrict o1,
                                             W* __restrict o2, W* __restrict o3, int n,
                                             const ColourConstants<W>& constants) {
  const ColourConstants<W> c = constants;
  constexpr int nin = schemeBands(Src), nout = schemeBands(Dst);
  for (int x = 0; x < n; ++x) {
    const W in[4] = {i0[x], nin > 1 ? i1[x] : W(0), nin > 2 ? i2[x] : W(0), nin > 3 ? i3[x] : W(0)};
    W out[4];
    colourPixel<Src, Dst, W>(in, out, c);
    o0[x] = out[0];
    if constexpr (nout > 1) o1[x] = out[1];
    if constexpr (nout > 2) o2[x] = out[2];
    if constexpr (nout > 3) o3[x] = out[3];
  }
}

template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class W>
[[gnu::always_inline]] inline void convertPlanesBody(const Planes<W>& p, const ColourConstants<W>& c) {
  constexpr int nin = schemeBands(Src), nout = schemeBands(Dst);
  W* const* in = p.in;
  W* const* out = p.out;
  planeLoop<Src, Dst, W>(in[0], nin > 1 ? in[1] : nullptr, nin > 2 ? in[2] : nullptr, nin > 3 ? in[3] : nullptr, out[0],
                         nout > 1 ? out[1] : nullptr, nout > 2 ? out[2] : nullptr, nout > 3 ? out[3] : nullptr, p.n, c);
}

template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class W>
void convertPlanes(const Planes<W>& p, const ColourConstants<W>& c) {
  convertPlanesBody<Src, Dst, W>(p, c);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Built a second time for processors with 256-bit vectors, chosen at run time; without fused
// multiply-add, so each value is the one the plain loops give.
#define VD_TRANSFORMS_WIDE 1
template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class W>
[[gnu::target("avx2")]] [[gnu::noinline]] void convertPlanesWide(const Planes<W>& p, const ColourConstants<W>& c) {
  convertPlanesBody<Src, Dst, W>(p, c);
}
#endif

}  // namespace

template <class W>
ColourConstants<W>::ColourConstants(W f)
    : full(f), perFull(W(1) / f), top(bitsOf(f)), toYiq(rgbToYiq(f)), fromYiq(yiqToRgbOf(f)) {}

template <class W>
void convertColour(ColorSpace::Scheme dest, ColorSpace::Scheme src, const Planes<W>& p) {
  const ColourConstants<W> c(p.full);
#ifdef VD_TRANSFORMS_WIDE
  static const bool wide = __builtin_cpu_supports("avx2");
#endif
  withScheme(src, [&](auto s) {
    constexpr ColorSpace::Scheme S = decltype(s)::value;
    withScheme(dest, [&](auto d) {
      constexpr ColorSpace::Scheme D = decltype(d)::value;
      if constexpr (S != D) {
#ifdef VD_TRANSFORMS_WIDE
        if (wide) return convertPlanesWide<S, D, W>(p, c);
#endif
        convertPlanes<S, D, W>(p, c);
      }
    });
  });
}

template struct ColourConstants<float>;
template struct ColourConstants<double>;
template void convertColour<float>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<float>&);
template void convertColour<double>(ColorSpace::Scheme, ColorSpace::Scheme, const Planes<double>&);

}  // namespace Transforms
}  // namespace Vandrel
