#pragma once
// Row kernels that copy bands between layouts and convert their sample type on the way, and the
// conversion rules themselves. Written for the vectoriser: plain loops over contiguous runs where
// the layout allows it.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {
namespace Transforms {

/// Calls f with a value of the C++ type that stores samples of type t.
template <class F>
void withSampleType(ImageBufferInfo::SampleType t, F&& f) {
  switch (t) {
    case ImageBufferInfo::UInt8: return f(std::uint8_t());
    case ImageBufferInfo::UInt16: return f(std::uint16_t());
    case ImageBufferInfo::UInt32: return f(std::uint32_t());
    case ImageBufferInfo::Float32: return f(float());
    case ImageBufferInfo::Float64: return f(double());
    default: throw InvalidArgumentException("standard transformer: unknown sample type");
  }
}

/// The full value of an integer type; 1 for floats.
template <class T>
constexpr double fullValue() {
  if constexpr (std::is_integral_v<T>)
    return static_cast<double>(static_cast<T>(~T(0)));
  else
    return 1.0;
}

/// A working value rounded half up and clamped into an integer type (NaN gives 0), or cast to a
/// float type. W is the working type (float or double).
template <class D, class W>
inline D fromWork(W v) {
  if constexpr (std::is_integral_v<D>) {
    constexpr W top = static_cast<W>(fullValue<D>());
    v = v > W(0) ? v : W(0);  // NaN fails the test and becomes 0
    v = v < top ? v : top;
    if constexpr (sizeof(D) < 4)
      return static_cast<D>(static_cast<std::int32_t>(v + W(0.5)));
    else
      return static_cast<D>(static_cast<std::int64_t>(v + W(0.5)));
  } else {
    return static_cast<D>(v);
  }
}

/// One sample converted from S to D by the rules of the identity without a window.
template <class S, class D>
inline D convertSample(S v) {
  if constexpr (std::is_same_v<S, D>) {
    return v;
  } else if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
    if constexpr (sizeof(D) < sizeof(S)) {
      return static_cast<D>(v >> (8 * (sizeof(S) - sizeof(D))));  // keeps the high bits
    } else {
      // 257, 65537 or 16843009: repeats the bits, so narrowing back is exact.
      constexpr D factor = static_cast<D>(static_cast<D>(~D(0)) / static_cast<D>(static_cast<S>(~S(0))));
      return static_cast<D>(static_cast<D>(v) * factor);
    }
  } else if constexpr (std::is_integral_v<D>) {
    // Float to integer: UInt32 needs double to hold its range.
    using W = std::conditional_t<(sizeof(D) >= 4 || sizeof(S) == 8), double, float>;
    return fromWork<D, W>(static_cast<W>(v));
  } else {
    return static_cast<D>(v);
  }
}

/// Where one band lies within a row, in samples.
struct BandCopy {
  int srcOffset;
  int destOffset;
};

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
    if (packed) {
      const long long count = static_cast<long long>(w) * n;
      for (long long i = 0; i < count; ++i) d[i] = convertSample<S, D>(s[i]);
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
