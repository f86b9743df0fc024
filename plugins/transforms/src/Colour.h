#pragma once
// Colour-scheme conversions of working values, in the units of the destination: `full` is its full
// value. Every scheme goes to and from RGB; the formulas are listed in StandardTransformers.h.
// One pixel is converted by colourPixel, whose steps run in a fixed order without fused
// multiply-add, so that every loop built on it (planes or interleaved rows, plain or wide vectors)
// gives the same bits.

#include <cstring>
#include <type_traits>

#include <vandrel/image/ColorSpace.h>

#include "SampleKernels.h"

namespace Vandrel {
namespace Transforms {

/// Planes of n working values: in for the source's bands, out for the destination's.
template <class W>
struct Planes {
  W* const* in;
  W* const* out;
  int n;
  W full;
};

/// Converts in (of scheme src) into out (of scheme dest); both must be colour schemes that the set
/// converts, and differ.
template <class W>
void convertColour(ColorSpace::Scheme dest, ColorSpace::Scheme src, const Planes<W>& p);

/// Bands a colour conversion reads and writes for a scheme; 0 for schemes it does not convert.
constexpr int schemeBands(ColorSpace::Scheme s) {
  switch (s) {
    case ColorSpace::Grayscale: return 1;
    case ColorSpace::RGB:
    case ColorSpace::YIQ: return 3;
    case ColorSpace::CMYK:
    case ColorSpace::RGBK:
    case ColorSpace::YIQK: return 4;
    default: return 0;
  }
}

/// Calls f with std::integral_constant of the colour scheme s; false when the set does not convert s.
template <class F>
bool withScheme(ColorSpace::Scheme s, F&& f) {
  using S = ColorSpace::Scheme;
  switch (s) {
    case ColorSpace::Grayscale: f(std::integral_constant<S, ColorSpace::Grayscale>()); return true;
    case ColorSpace::RGB: f(std::integral_constant<S, ColorSpace::RGB>()); return true;
    case ColorSpace::CMYK: f(std::integral_constant<S, ColorSpace::CMYK>()); return true;
    case ColorSpace::RGBK: f(std::integral_constant<S, ColorSpace::RGBK>()); return true;
    case ColorSpace::YIQ: f(std::integral_constant<S, ColorSpace::YIQ>()); return true;
    case ColorSpace::YIQK: f(std::integral_constant<S, ColorSpace::YIQK>()); return true;
    default: return false;
  }
}

/// A 3 x 3 matrix with an offset added to each row's result.
template <class W>
struct Affine3 {
  W m[3][3];
  W add[3];
};

/// What a conversion computes once for the units of its destination.
template <class W>
struct ColourConstants {
  W full;
  W perFull;  // 1 / full
  BitsOf<W> top;
  Affine3<W> toYiq;
  Affine3<W> fromYiq;
  explicit ColourConstants(W full);
};

// The luma weights (also YIQ's first row).
constexpr double kLuma[3] = {0.299, 0.587, 0.114};

namespace colour {

template <class W>
[[gnu::always_inline]] inline void affine(const Affine3<W>& a, W u, W v, W w, W* out) {
  out[0] = a.add[0] + a.m[0][0] * u + a.m[0][1] * v + a.m[0][2] * w;
  out[1] = a.add[1] + a.m[1][0] * u + a.m[1][1] * v + a.m[1][2] * w;
  out[2] = a.add[2] + a.m[2][0] * u + a.m[2][1] * v + a.m[2][2] * w;
}

// An input clamped to [0, full]; InRange inputs are there already, and clamping them would give
// them back unchanged.
template <bool InRange, class W>
[[gnu::always_inline]] inline W clampIn(W v, BitsOf<W> top) {
  if constexpr (InRange)
    return v;
  else
    return clampBits(v, top);
}

// (1 - k / full), k clamped: how much a K band leaves of the colour.
template <bool InRange = false, class W>
[[gnu::always_inline]] inline W leftByBlack(W k, const ColourConstants<W>& c) {
  return (c.full - clampIn<InRange>(k, c.top)) * c.perFull;
}

template <class W>
[[gnu::always_inline]] inline void clamp3(const W* in, W* out, BitsOf<W> top) {
  out[0] = clampBits(in[0], top);
  out[1] = clampBits(in[1], top);
  out[2] = clampBits(in[2], top);
}

template <class W>
[[gnu::always_inline]] inline W luma(W r, W g, W b) {
  return W(kLuma[0]) * r + W(kLuma[1]) * g + W(kLuma[2]) * b;
}

// in -> rgb, clamped to [0, full].
template <ColorSpace::Scheme Src, bool InRange, class W>
[[gnu::always_inline]] inline void toRgb(const W* in, W* rgb, const ColourConstants<W>& c) {
  if constexpr (Src == ColorSpace::Grayscale) {
    rgb[0] = rgb[1] = rgb[2] = clampIn<InRange>(in[0], c.top);
  } else if constexpr (Src == ColorSpace::RGB) {
    rgb[0] = clampIn<InRange>(in[0], c.top);
    rgb[1] = clampIn<InRange>(in[1], c.top);
    rgb[2] = clampIn<InRange>(in[2], c.top);
  } else if constexpr (Src == ColorSpace::CMYK) {
    const W f = leftByBlack<InRange>(in[3], c);
    rgb[0] = (c.full - clampIn<InRange>(in[0], c.top)) * f;
    rgb[1] = (c.full - clampIn<InRange>(in[1], c.top)) * f;
    rgb[2] = (c.full - clampIn<InRange>(in[2], c.top)) * f;
  } else if constexpr (Src == ColorSpace::RGBK) {
    const W f = leftByBlack<InRange>(in[3], c);
    rgb[0] = clampIn<InRange>(in[0], c.top) * f;
    rgb[1] = clampIn<InRange>(in[1], c.top) * f;
    rgb[2] = clampIn<InRange>(in[2], c.top) * f;
  } else {  // YIQ, YIQK
    W v[3];
    affine(c.fromYiq, in[0], in[1], in[2], v);
    if constexpr (Src == ColorSpace::YIQK) {
      const W f = leftByBlack<InRange>(in[3], c);
      v[0] *= f;
      v[1] *= f;
      v[2] *= f;
    }
    clamp3(v, rgb, c.top);
  }
}

// rgb (clamped) -> out.
template <ColorSpace::Scheme Dst, class W>
[[gnu::always_inline]] inline void fromRgb(const W* rgb, W* out, const ColourConstants<W>& c) {
  if constexpr (Dst == ColorSpace::Grayscale) {
    out[0] = luma(rgb[0], rgb[1], rgb[2]);
  } else if constexpr (Dst == ColorSpace::RGB) {
    clamp3(rgb, out, c.top);
  } else if constexpr (Dst == ColorSpace::YIQ) {
    affine(c.toYiq, rgb[0], rgb[1], rgb[2], out);
  } else {
    // CMYK, RGBK, YIQK: a black band and the colour scaled up to its brightest. rgb is clamped, so
    // no NaN; a black pixel (top 0) is scaled by 0, chosen on the bits.
    const W top = largerClamped(largerClamped(rgb[0], rgb[1]), rgb[2]);
    BitsOf<W> upBits = bitsOf(c.full / top);
    upBits = bitsOf(top) > 0 ? upBits : BitsOf<W>(0);
    W up;
    std::memcpy(&up, &upBits, sizeof up);
    const W r = rgb[0] * up, g = rgb[1] * up, b = rgb[2] * up;
    out[3] = c.full - top;
    if constexpr (Dst == ColorSpace::CMYK) {
      out[0] = c.full - r;
      out[1] = c.full - g;
      out[2] = c.full - b;
    } else if constexpr (Dst == ColorSpace::YIQK) {
      affine(c.toYiq, r, g, b, out);
    } else {
      out[0] = clampBits(r, c.top);
      out[1] = clampBits(g, c.top);
      out[2] = clampBits(b, c.top);
    }
  }
}

}  // namespace colour

/// One pixel: in holds the source's bands (of scheme Src), out receives the destination's. InRange
/// says that every input lies in [0, full] already (an 8-bit source of an 8-bit destination).
template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class W, bool InRange = false>
[[gnu::always_inline]] inline void colourPixel(const W* in, W* out, const ColourConstants<W>& c) {
  if constexpr (Dst == ColorSpace::Grayscale && Src == ColorSpace::YIQ) {
    out[0] = in[0];  // the luminance directly
  } else if constexpr (Dst == ColorSpace::Grayscale && Src == ColorSpace::YIQK) {
    out[0] = in[0] * colour::leftByBlack<InRange>(in[3], c);
  } else {
    W rgb[3];
    colour::toRgb<Src, InRange>(in, rgb, c);
    colour::fromRgb<Dst>(rgb, out, c);
  }
}

}  // namespace Transforms
}  // namespace Vandrel
