#pragma once
// Row kernels that copy bands between layouts and convert their sample type on the way, and the
// conversion rules themselves. Written for the vectoriser: plain loops over contiguous runs where
// the layout allows it.

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBufferInfo.h>

#include "ByteShuffle.h"

namespace Vandrel {
namespace Transforms {

/// Calls f with a value of the C++ type that stores samples of type t.
template <class F>
void withSampleType(ImageBufferInfo::SampleType t, F&& f) {
  switch (t) {
    case ImageBufferInfo::UInt8: return f(std::uint8_t());
    case ImageBufferInfo::UInt16: return f(std::uint16_t());
    case ImageBufferInfo::UInt32: return f(std::uint32_t());
    case ImageBufferInfo::Int8: return f(std::int8_t());
    case ImageBufferInfo::Int16: return f(std::int16_t());
    case ImageBufferInfo::Int32: return f(std::int32_t());
    case ImageBufferInfo::Float32: return f(float());
    case ImageBufferInfo::Float64: return f(double());
    default: throw InvalidArgumentException("standard transformer: unknown sample type");
  }
}

/// The unsigned type of an integer type's bit pattern.
template <class T>
using UnsignedOf = std::make_unsigned_t<T>;

/// The sign bit of an integer type, as its unsigned pattern; 0 for unsigned types.
template <class T>
constexpr UnsignedOf<T> signFlip() {
  if constexpr (std::is_signed_v<T>)
    return static_cast<UnsignedOf<T>>(UnsignedOf<T>(1) << (8 * sizeof(T) - 1));
  else
    return 0;
}

/// An integer sample as an unsigned count from the type's lowest value (a signed type's sign bit
/// flipped: Int8 -128 is 0, 0 is 128, 127 is 255), which lets every integer type share the
/// unsigned scaling rules.
template <class T>
inline UnsignedOf<T> toOffset(T v) {
  return static_cast<UnsignedOf<T>>(static_cast<UnsignedOf<T>>(v) ^ signFlip<T>());
}

/// The inverse of toOffset.
template <class T>
inline T fromOffset(UnsignedOf<T> u) {
  return static_cast<T>(static_cast<UnsignedOf<T>>(u ^ signFlip<T>()));
}

/// The span of an integer type (its count of values less one: 255 for UInt8 and Int8); 1 for
/// floats. Working values of integer types run over [0, span].
template <class T>
constexpr double fullValue() {
  if constexpr (std::is_integral_v<T>)
    return static_cast<double>(static_cast<UnsignedOf<T>>(~UnsignedOf<T>(0)));
  else
    return 1.0;
}

/// The lowest value of an integer type (0 when unsigned); 0 for floats.
template <class T>
constexpr double lowestValue() {
  if constexpr (std::is_integral_v<T>)
    return static_cast<double>(std::numeric_limits<T>::min());
  else
    return 0.0;
}

/// The integer type of a working type's bit pattern.
template <class W>
using BitsOf = std::conditional_t<sizeof(W) == 4, std::int32_t, std::int64_t>;

template <class W>
inline BitsOf<W> bitsOf(W v) {
  BitsOf<W> b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

/// v clamped to [0, top] (given as bitsOf(top)), NaN giving 0. Done on the bit patterns
/// (non-negative floats order as their bits do as integers) because the compiler vectorises
/// integer selects but not float comparisons that must keep NaN's meaning.
template <class W>
inline W clampBits(W v, BitsOf<W> top) {
  using I = BitsOf<W>;
  constexpr I positiveInfinity = sizeof(W) == 4 ? I(0x7f800000) : I(0x7ff0000000000000ll);
  using U = std::make_unsigned_t<I>;
  I b = bitsOf(v);
  // Kept when in [1, +inf]: not positive NaNs, 0, -0, negatives or negative NaNs. One select, which
  // the compiler keeps as a select rather than a branch.
  b = static_cast<U>(static_cast<U>(b) - 1) < static_cast<U>(positiveInfinity) ? b : I(0);
  b = b < top ? b : top;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

template <class W>
inline W clampWork(W v, W top) {
  return clampBits<W>(v, bitsOf(top));
}

/// The larger of two values that are already clamped (non-negative, not NaN).
template <class W>
inline W largerClamped(W a, W b) {
  using I = std::conditional_t<sizeof(W) == 4, std::int32_t, std::int64_t>;
  I x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  x = x > y ? x : y;
  std::memcpy(&a, &x, sizeof a);
  return a;
}

/// A clamped working value (in [0, span]) rounded half up into an integer type, counted from
/// its lowest value, or cast to a float type.
template <class D, class W>
inline D roundClamped(W v) {
  if constexpr (std::is_integral_v<D>) {
    using U = UnsignedOf<D>;
    U u;
    if constexpr (sizeof(D) < 4)
      u = static_cast<U>(static_cast<std::int32_t>(v + W(0.5)));
    else
      u = static_cast<U>(static_cast<std::int64_t>(v + W(0.5)));
    return fromOffset<D>(u);
  } else {
    return static_cast<D>(v);
  }
}

/// The span of an integer type as a working value.
template <class D, class W>
constexpr W topOf() {
  return static_cast<W>(fullValue<D>());
}

/// A working value rounded half up and clamped into an integer type's [0, span] (NaN gives 0),
/// counted from its lowest value, or cast to a float type. W is the working type (float or
/// double).
template <class D, class W>
inline D fromWork(W v) {
  if constexpr (std::is_integral_v<D>)
    return roundClamped<D, W>(clampWork<W>(v, topOf<D, W>()));
  else
    return static_cast<D>(v);
}

/// A value rounded half up and clamped into an integer type's range (NaN gives 0), or cast to a
/// float type.
template <class D, class W>
inline D fromValue(W v) {
  if constexpr (std::is_signed_v<D> && std::is_integral_v<D>)
    return fromWork<D, W>((v == v ? v : W(0)) - static_cast<W>(lowestValue<D>()));  // NaN is 0 here too
  else
    return fromWork<D, W>(v);
}

/// One sample converted from S to D by the rules of the identity without a window.
template <class S, class D>
inline D convertSample(S v) {
  if constexpr (std::is_same_v<S, D>) {
    return v;
  } else if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
    // Signed types go through their offset patterns, so that the lowest value of one type meets
    // the lowest of the other, the highest the highest.
    using US = UnsignedOf<S>;
    using UD = UnsignedOf<D>;
    const US u = toOffset<S>(v);
    if constexpr (sizeof(UD) < sizeof(US)) {
      return fromOffset<D>(static_cast<UD>(u >> (8 * (sizeof(US) - sizeof(UD)))));  // keeps the high bits
    } else if constexpr (sizeof(UD) == sizeof(US)) {
      return fromOffset<D>(static_cast<UD>(u));
    } else {
      // 257, 65537 or 16843009: repeats the bits, so narrowing back is exact.
      constexpr UD factor = static_cast<UD>(static_cast<UD>(~UD(0)) / static_cast<UD>(static_cast<US>(~US(0))));
      return fromOffset<D>(static_cast<UD>(static_cast<UD>(u) * factor));
    }
  } else if constexpr (std::is_integral_v<D>) {
    // Float to integer by value: 32-bit integers need double to hold their range, and signed ones
    // to be moved up by their lowest value without losing the fraction.
    using W = std::conditional_t<(sizeof(D) >= 4 || sizeof(S) == 8 || std::is_signed_v<D>), double, float>;
    return fromValue<D, W>(static_cast<W>(v));
  } else {
    return static_cast<D>(v);
  }
}

/// Where one band lies within a row, in samples.
struct BandCopy {
  int srcOffset;
  int destOffset;
};

/// Lane j of each destination pixel (DI lanes) takes source lane Pj, or keeps its value when Pj
/// is -1: fixed offsets let the compiler vectorise the interleaved loads and stores, and keeping a
/// lane by reading it back lets it store whole pixels. The last pixel is left to the caller, as its
/// kept lane may lie beyond the row.
template <class S, class D, int SI, int DI, int P0, int P1, int P2, int P3>
void copyPattern(const S* __restrict s, D* __restrict d, int w) {
  for (int x = 0; x + 1 < w; ++x) {
    const S* p = s + static_cast<long long>(x) * SI;
    D* q = d + static_cast<long long>(x) * DI;
    q[0] = P0 >= 0 ? convertSample<S, D>(p[P0 < 0 ? 0 : P0]) : q[0];
    if constexpr (DI > 1) q[1] = P1 >= 0 ? convertSample<S, D>(p[P1 < 0 ? 0 : P1]) : q[1];
    if constexpr (DI > 2) q[2] = P2 >= 0 ? convertSample<S, D>(p[P2 < 0 ? 0 : P2]) : q[2];
    if constexpr (DI > 3) q[3] = P3 >= 0 ? convertSample<S, D>(p[P3 < 0 ? 0 : P3]) : q[3];
  }
}

/// The lane patterns of the common RGB orders, as (source stride, destination stride, lanes).
struct LanePattern {
  int si, di, lane[4];
};

/// Runs the fixed-offset kernel whose pattern is `lanes`, for all but the last pixel; false when
/// there is none.
template <class S, class D>
bool copyByPattern(const S* s, int si, D* d, int di, const int* lanes, int w) {
  const auto is = [&](int a, int b, int l0, int l1, int l2, int l3) {
    return si == a && di == b && lanes[0] == l0 && (b < 2 || lanes[1] == l1) && (b < 3 || lanes[2] == l2) &&
           (b < 4 || lanes[3] == l3);
  };
#define VD_PATTERN(a, b, l0, l1, l2, l3)              \
  if (is(a, b, l0, l1, l2, l3)) {                     \
    copyPattern<S, D, a, b, l0, l1, l2, l3>(s, d, w); \
    return true;                                      \
  }
  VD_PATTERN(3, 3, 2, 1, 0, 0)   // RGB <-> BGR
  VD_PATTERN(3, 4, 0, 1, 2, -1)  // RGB -> RGBx
  VD_PATTERN(3, 4, 2, 1, 0, -1)  // RGB -> BGRx, BGR -> RGBx
  VD_PATTERN(4, 3, 0, 1, 2, 0)   // RGBx -> RGB
  VD_PATTERN(4, 3, 2, 1, 0, 0)   // BGRx -> RGB, RGBx -> BGR
  VD_PATTERN(4, 4, 0, 1, 2, -1)  // RGBx -> RGBx
  VD_PATTERN(4, 4, 2, 1, 0, -1)  // BGRx <-> RGBx
  VD_PATTERN(4, 4, 2, 1, 0, 3)   // BGRA <-> RGBA
  VD_PATTERN(4, 4, 3, 2, 1, 0)   // ABGR <-> RGBA
  VD_PATTERN(3, 4, 2, 1, 0, -1)  // RGB -> BGRx
#undef VD_PATTERN
  return false;
}

/// Copies `bands` bands of w pixels from a row of S to a row of D, converting each sample; bands
/// beyond them listed in zeroOffsets (destination offsets) are set to 0.
template <class S, class D>
void copyRow(const S* s, int srcInc, D* d, int destInc, int w, const BandCopy* bands, int n, const int* zeroOffsets,
             int zeros) {
  if (srcInc == 1 && destInc == 1) {
    // Each band in a run of its own: one contiguous loop per band.
    for (int b = 0; b < n; ++b) {
      const S* from = s + bands[b].srcOffset;
      D* to = d + bands[b].destOffset;
      for (int x = 0; x < w; ++x) to[x] = convertSample<S, D>(from[x]);
    }
  } else {
    bool packed = srcInc == n && destInc == n;
    for (int b = 0; b < n && packed; ++b) packed = bands[b].srcOffset == b && bands[b].destOffset == b;
    int lanes[4] = {-1, -1, -1, -1};
    bool patterned =
        !packed && zeros == 0 && w > 1 && (n == 3 || n == 4) && srcInc <= 4 && destInc <= 4 && destInc >= n;
    for (int b = 0; b < n && patterned; ++b) {
      const int to = bands[b].destOffset;
      patterned = to < destInc && lanes[to] == -1 && bands[b].srcOffset < srcInc;
      if (patterned) lanes[to] = bands[b].srcOffset;
    }
    int shuffled = 0;  // pixels done by byte shuffles
    if constexpr (std::is_same_v<S, std::uint8_t> && std::is_same_v<D, std::uint8_t>)
      if (patterned) shuffled = shuffleBytes(s, srcInc, d, destInc, lanes, w);
    if (packed) {
      const long long count = static_cast<long long>(w) * n;
      for (long long i = 0; i < count; ++i) d[i] = convertSample<S, D>(s[i]);
    } else if (patterned &&
               copyByPattern<S, D>(s + static_cast<long long>(shuffled) * srcInc, srcInc,
                                   d + static_cast<long long>(shuffled) * destInc, destInc, lanes, w - shuffled)) {
      // The last pixel by itself: its unused lanes may lie beyond the row.
      const S* p = s + static_cast<long long>(w - 1) * srcInc;
      D* q = d + static_cast<long long>(w - 1) * destInc;
      for (int b = 0; b < n; ++b) q[bands[b].destOffset] = convertSample<S, D>(p[bands[b].srcOffset]);
    } else if (shuffled > 0) {
      // A lane pattern without a kernel of its own: the rest pixel by pixel.
      for (int x = shuffled; x < w; ++x)
        for (int b = 0; b < n; ++b)
          d[static_cast<long long>(x) * destInc + bands[b].destOffset] =
              convertSample<S, D>(s[static_cast<long long>(x) * srcInc + bands[b].srcOffset]);
    } else if (n == 3) {
      const int s0 = bands[0].srcOffset, s1 = bands[1].srcOffset, s2 = bands[2].srcOffset;
      const int d0 = bands[0].destOffset, d1 = bands[1].destOffset, d2 = bands[2].destOffset;
      const S* p = s;
      D* q = d;
      for (int x = 0; x < w; ++x, p += srcInc, q += destInc) {
        const S a = p[s0], b = p[s1], c = p[s2];
        q[d0] = convertSample<S, D>(a);
        q[d1] = convertSample<S, D>(b);
        q[d2] = convertSample<S, D>(c);
      }
    } else if (n == 4) {
      const int s0 = bands[0].srcOffset, s1 = bands[1].srcOffset, s2 = bands[2].srcOffset, s3 = bands[3].srcOffset;
      const int d0 = bands[0].destOffset, d1 = bands[1].destOffset, d2 = bands[2].destOffset, d3 = bands[3].destOffset;
      const S* p = s;
      D* q = d;
      for (int x = 0; x < w; ++x, p += srcInc, q += destInc) {
        const S a = p[s0], b = p[s1], c = p[s2], e = p[s3];
        q[d0] = convertSample<S, D>(a);
        q[d1] = convertSample<S, D>(b);
        q[d2] = convertSample<S, D>(c);
        q[d3] = convertSample<S, D>(e);
      }
    } else {
      for (int b = 0; b < n; ++b) {
        const S* from = s + bands[b].srcOffset;
        D* to = d + bands[b].destOffset;
        for (int x = 0; x < w; ++x)
          to[static_cast<long long>(x) * destInc] = convertSample<S, D>(from[static_cast<long long>(x) * srcInc]);
      }
    }
  }
  for (int z = 0; z < zeros; ++z) {
    D* to = d + zeroOffsets[z];
    for (int x = 0; x < w; ++x) to[static_cast<long long>(x) * destInc] = D(0);
  }
}

}  // namespace Transforms
}  // namespace Vandrel
