// The converting path: windows, colour schemes and palettes. Rows are cut into chunks that are
// unpacked into planes of working values, scaled, converted and packed, each step a plain loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <vandrel/common/Exception.h>

#include "Colour.h"
#include "Pipeline.h"
#include "SampleKernels.h"
#include "StandardTransformer.h"

namespace Vandrel {
namespace Transforms {

// Indices of colours already looked up in the destination's table: a direct-mapped cache for
// entries of up to 8 bytes, else the last colour.
struct StandardTransformer::IndexCache {
  // Tied to the shift by 52 in packIndices, which leaves 12 bits and so slots 0 to 4095. Change
  // both together.
  static constexpr int kSlots = 4096;
  std::uint64_t keys[kSlots];
  std::int32_t values[kSlots];
  // Says whether a slot is filled. The key cannot say it, because 0 is the key of an ordinary
  // colour whose bytes are all 0.
  bool used[kSlots] = {};
  std::vector<unsigned char> last;
  std::int32_t lastIndex = -1;
  bool hasLast = false;
};

// Constructor and destructor are defined here because IndexCache is complete only in this file,
// and the member that owns it needs the complete type to delete it.
StandardTransformer::StandardTransformer() = default;
StandardTransformer::~StandardTransformer() = default;

// The cached indices belong to one destination table and the keys do not name it, so this has to
// run whenever destClut changes. The next packIndices call makes an empty cache.
void StandardTransformer::resetIndexCache() { indexCache.reset(); }

namespace {

// Pixels handled at a time. The working planes and the local run in packBandsBody have exactly
// this length, so no chunk may be longer.
constexpr int kChunk = 256;

bool wide(ImageBufferInfo::SampleType t) {
  return t == ImageBufferInfo::UInt32 || t == ImageBufferInfo::Int32 || t == ImageBufferInfo::Float64;
}
bool integral(ImageBufferInfo::SampleType t) {
  bool v = false;
  withSampleType(t, [&](auto s) { v = std::is_integral_v<decltype(s)>; });
  return v;
}
double fullOf(ImageBufferInfo::SampleType t) {
  double v = 1.0;
  withSampleType(t, [&](auto s) { v = fullValue<decltype(s)>(); });
  return v;
}
double lowestOf(ImageBufferInfo::SampleType t) {
  double v = 0.0;
  withSampleType(t, [&](auto s) { v = lowestValue<decltype(s)>(); });
  return v;
}

// The loops below take their runs as restrict parameters, which is what lets the compiler
// vectorise them.

template <class S, class W>
[[gnu::always_inline]] inline void widen(const S* __restrict from, long long inc, W* __restrict to, int n) {
  // The common pixel widths as constants, which the vectoriser handles as interleaved groups.
  if (inc == 1)
    for (int x = 0; x < n; ++x) to[x] = static_cast<W>(from[x]);
  else if (inc == 3)
    for (int x = 0; x < n; ++x) to[x] = static_cast<W>(from[x * 3]);
  else if (inc == 4)
    for (int x = 0; x < n; ++x) to[x] = static_cast<W>(from[x * 4]);
  else
    for (int x = 0; x < n; ++x) to[x] = static_cast<W>(from[x * inc]);
}

// top is the limit in the form bitsOf returns, not the limit as a number. Works in place.
template <class W>
[[gnu::always_inline]] inline void clampRun(W* __restrict p, int n, BitsOf<W> top) {
  for (int x = 0; x < n; ++x) p[x] = clampBits(p[x], top);
}

// Does not limit the values by a separate pass; packBandsBody runs clampRun first when D is an
// integer type.
template <class D, class W>
[[gnu::always_inline]] inline void narrow(const W* __restrict from, D* __restrict to, int n) {
  for (int x = 0; x < n; ++x) to[x] = roundClamped<D, W>(from[x]);
}

// Writes every inc-th sample only, so the samples of other bands that lie between them are kept.
template <class D>
[[gnu::always_inline]] inline void scatter(const D* __restrict from, D* __restrict to, long long inc, int n) {
  if (inc == 3)
    for (int x = 0; x < n; ++x) to[x * 3] = from[x];
  else if (inc == 4)
    for (int x = 0; x < n; ++x) to[x * 4] = from[x];
  else
    for (int x = 0; x < n; ++x) to[x * inc] = from[x];
}

template <class D>
[[gnu::always_inline]] inline void zeros(D* __restrict to, long long inc, int n) {
  for (int x = 0; x < n; ++x) to[x * inc] = D(0);
}

// Band b of pixels x0 .. x0 + n of a row into plane b.
template <class S, class W>
[[gnu::always_inline]] inline void unpackBandsBody(const unsigned char* row, const Layout& s, int bands, int x0, int n,
                                                   W* const* planes) {
  // The multiplication is done in 64 bits so that a far pixel of a wide row cannot overflow int.
  // The row is read through an S pointer and must be aligned for S.
  const S* base = reinterpret_cast<const S*>(row) + static_cast<long long>(x0) * s.increment;
  for (int b = 0; b < bands; ++b) widen<S, W>(base + s.offsets[b], s.increment, planes[b], n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Loops built a second time for processors with 256-bit vectors, chosen at run time. They are
// built without fused multiply-add, so each value is the one the plain loops give.
#define VD_TRANSFORMS_WIDE 1
// Asks the processor once; later calls read the stored answer. The functions built for AVX2 may
// run only after this returned true.
bool hasWideVectors() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The always_inline body is compiled again inside this function, under its AVX2 target. Being
// noinline, it stays a function of its own, and its instructions are reached only through the
// check in unpackBands.
template <class S, class W>
[[gnu::target("avx2")]] [[gnu::noinline]] void unpackBandsWide(const unsigned char* row, const Layout& s, int bands,
                                                               int x0, int n, W* const* planes) {
  unpackBandsBody<S, W>(row, s, bands, x0, n, planes);
}
#endif

template <class S, class W>
void unpackBands(const unsigned char* row, const Layout& s, int bands, int x0, int n, W* const* planes) {
#ifdef VD_TRANSFORMS_WIDE
  if (hasWideVectors()) return unpackBandsWide<S, W>(row, s, bands, x0, n, planes);
#endif
  unpackBandsBody<S, W>(row, s, bands, x0, n, planes);
}

// Band 0 of pixels x0 .. x0 + n as table indices; -1 for values outside the table.
template <class S>
void unpackIndices(const unsigned char* row, const Layout& s, int x0, int n, int length, std::int32_t* out) {
  const S* from = reinterpret_cast<const S*>(row) + static_cast<long long>(x0) * s.increment + s.offsets[0];
  const long long inc = s.increment;
  for (int x = 0; x < n; ++x) {
    const S v = from[x * inc];
    // The unsigned 64-bit comparison needs no lower bound and keeps large UInt32 values from
    // turning negative in a cast. With a length of 256, 255 stays 255 and 300 becomes -1.
    if constexpr (std::is_integral_v<S>) {
      out[x] = static_cast<unsigned long long>(v) < static_cast<unsigned long long>(length)
                   ? static_cast<std::int32_t>(v)
                   : -1;
    } else {
      // Rounds halves up: 2.5 gives 3, -0.4 gives 0 and -0.6 gives -1, which is outside. The range
      // is tested before the cast, since casting a value that int32 cannot hold is undefined. NaN
      // fails both comparisons and also gives -1.
      const double r = std::floor(static_cast<double>(v) + 0.5);
      out[x] = r >= 0.0 && r < static_cast<double>(length) ? static_cast<std::int32_t>(r) : -1;
    }
  }
}

// Pixels x0 .. x0 + n of a row from planes; bands beyond `bands` set to 0. Integer samples are
// clamped, rounded into a contiguous run and then scattered, each step its own vector loop.
template <class D, class W>
[[gnu::always_inline]] inline void packBandsBody(unsigned char* row, const Layout& d, int bands, int x0, int n,
                                                 W* const* planes, W bias) {
  D* base = reinterpret_cast<D*>(row) + static_cast<long long>(x0) * d.increment;
  const long long inc = d.increment;
  D run[kChunk];
  for (int b = 0; b < d.bands; ++b) {
    D* to = base + d.offsets[b];
    if (b >= bands) {
      zeros(to, inc, n);
      continue;
    }
    if constexpr (std::is_integral_v<D>) {
      clampRun<W>(planes[b], n, bitsOf(topOf<D, W>()));
    } else if (bias != W(0)) {
      W* __restrict p = planes[b];
      for (int x = 0; x < n; ++x) p[x] += bias;
    }
    if (inc == 1) {
      narrow<D, W>(planes[b], to, n);
    } else {
      narrow<D, W>(planes[b], run, n);
      scatter<D>(run, to, inc, n);
    }
  }
}

#ifdef VD_TRANSFORMS_WIDE
template <class D, class W>
[[gnu::target("avx2")]] [[gnu::noinline]] void packBandsWide(unsigned char* row, const Layout& d, int bands, int x0,
                                                             int n, W* const* planes, W bias) {
  packBandsBody<D, W>(row, d, bands, x0, n, planes, bias);
}
#endif

template <class D, class W>
void packBands(unsigned char* row, const Layout& d, int bands, int x0, int n, W* const* planes, W bias) {
#ifdef VD_TRANSFORMS_WIDE
  if (hasWideVectors()) return packBandsWide<D, W>(row, d, bands, x0, n, planes, bias);
#endif
  packBandsBody<D, W>(row, d, bands, x0, n, planes, bias);
}

// One band of a row scaled (a v + c) and, for integer destinations, clamped and rounded, in one
// loop: the path of windows and levels without colour or tables. Float destinations add bias
// last (after the clamp, when there is one).
template <class S, class D, class W>
[[gnu::always_inline]] inline void mapBandBody(const S* __restrict s, long long srcInc, D* __restrict d,
                                               long long destInc, int n, W a, W c, BitsOf<W> top, bool clampFloats,
                                               W bias) {
  if constexpr (std::is_integral_v<D>) {
    if (srcInc == 1 && destInc == 1)
      for (int x = 0; x < n; ++x) d[x] = roundClamped<D, W>(clampBits<W>(static_cast<W>(s[x]) * a + c, top));
    else
      for (int x = 0; x < n; ++x)
        d[x * destInc] = roundClamped<D, W>(clampBits<W>(static_cast<W>(s[x * srcInc]) * a + c, top));
  } else if (clampFloats) {
    for (int x = 0; x < n; ++x)
      d[x * destInc] = static_cast<D>(clampBits<W>(static_cast<W>(s[x * srcInc]) * a + c, top) + bias);
  } else {
    for (int x = 0; x < n; ++x) d[x * destInc] = static_cast<D>(static_cast<W>(s[x * srcInc]) * a + c + bias);
  }
}

// Pixels of an 8- or 16-bit source through a table of the destination's values: bands 0 .. bands
// of each pixel from the same bands of the source, the remaining ones up to destBands set to 0.
template <class S, class D, int B>
void lookUpRow(const S* __restrict s, long long srcInc, const int* srcOffsets, D* __restrict d, long long destInc,
               const int* destOffsets, int bands, int destBands, int n, const D* __restrict table) {
  const int count = B > 0 ? B : bands;
  for (int x = 0; x < n; ++x) {
    const S* p = s + x * srcInc;
    D* q = d + x * destInc;
    for (int b = 0; b < count; ++b) q[destOffsets[b]] = table[static_cast<UnsignedOf<S>>(p[srcOffsets[b]])];
  }
  for (int b = count; b < destBands; ++b) zeros(d + destOffsets[b], destInc, n);
}

// Whole destination pixels (bands samples each, in order) looked up by the bit pattern of an
// 8-bit source sample.
template <class S, class D>
void lookUpPixels(const S* __restrict s, long long srcInc, D* __restrict d, long long destInc, const int* destOffsets,
                  int bands, int n, const D* __restrict table) {
  if (bands == 3) {
    const int o0 = destOffsets[0], o1 = destOffsets[1], o2 = destOffsets[2];
    for (int x = 0; x < n; ++x) {
      const D* e = table + static_cast<std::size_t>(static_cast<UnsignedOf<S>>(s[x * srcInc])) * 3;
      D* q = d + x * destInc;
      q[o0] = e[0];
      q[o1] = e[1];
      q[o2] = e[2];
    }
    return;
  }
  for (int x = 0; x < n; ++x) {
    const D* e = table + static_cast<std::size_t>(static_cast<UnsignedOf<S>>(s[x * srcInc])) * bands;
    D* q = d + x * destInc;
    for (int b = 0; b < bands; ++b) q[destOffsets[b]] = e[b];
  }
}

// Every destination band b < 3 from source band 0 (Grayscale to RGB), through the table.
template <class S, class D>
void spreadRow(const S* __restrict s, long long srcInc, D* __restrict d, long long destInc, const int* destOffsets,
               int n, const D* __restrict table) {
  const int o0 = destOffsets[0], o1 = destOffsets[1], o2 = destOffsets[2];
  for (int x = 0; x < n; ++x) {
    const D v = table[static_cast<UnsignedOf<S>>(s[x * srcInc])];
    D* q = d + x * destInc;
    q[o0] = v;
    q[o1] = v;
    q[o2] = v;
  }
}

#ifdef VD_TRANSFORMS_WIDE
template <class S, class D, class W>
[[gnu::target("avx2")]] [[gnu::noinline]] void mapBandWide(const S* __restrict s, long long srcInc, D* __restrict d,
                                                           long long destInc, int n, W a, W c, BitsOf<W> top,
                                                           bool clampFloats, W bias) {
  mapBandBody<S, D, W>(s, srcInc, d, destInc, n, a, c, top, clampFloats, bias);
}

#endif

template <class S, class D, class W>
[[gnu::noinline]] void mapBand(const S* __restrict s, long long srcInc, D* __restrict d, long long destInc, int n, W a,
                               W c, BitsOf<W> top, bool clampFloats, W bias) {
#ifdef VD_TRANSFORMS_WIDE
  if (hasWideVectors()) return mapBandWide<S, D, W>(s, srcInc, d, destInc, n, a, c, top, clampFloats, bias);
#endif
  mapBandBody<S, D, W>(s, srcInc, d, destInc, n, a, c, top, clampFloats, bias);
}

#ifdef VD_TRANSFORMS_WIDE
// Whole pixels from an interleaved 8- or 16-bit row to an interleaved 8-bit row in one loop: each
// sample widened, scaled when the source is 16-bit, converted by colourPixel, clamped and rounded,
// the very steps of the chunked path in its order, so each byte is the one that path gives. The
// pixel widths are constants and the bands lie in order, which lets the vectoriser handle the
// interleaved loads and stores as groups.
template <ColorSpace::Scheme Src, ColorSpace::Scheme Dst, class S, int SI, int DI>
[[gnu::target("avx2")]] [[gnu::noinline]] void colourRowWide(const S* __restrict s, std::uint8_t* __restrict d, int n,
                                                             float a, float c,
                                                             const ColourConstants<float>& constants) {
  constexpr int nin = schemeBands(Src), nout = schemeBands(Dst);
  constexpr bool scaled = sizeof(S) == 2;
  const ColourConstants<float> k = constants;
  const BitsOf<float> top = bitsOf(topOf<std::uint8_t, float>());
  for (int x = 0; x < n; ++x) {
    float in[4];
    for (int b = 0; b < 4; ++b) {
      in[b] = b < nin ? static_cast<float>(s[x * SI + (b < nin ? b : 0)]) : 0.0f;
      if (scaled) in[b] = in[b] * a + c;
    }
    float out[4];
    colourPixel<Src, Dst, float, !scaled>(in, out, k);
    for (int b = 0; b < nout; ++b) d[x * DI + b] = roundClamped<std::uint8_t, float>(clampBits<float>(out[b], top));
  }
}

// The pixel widths colourRowWide is built for: the scheme's bands, and four for three bands.
constexpr bool fusedWidth(int bands, int width) { return width == bands || (bands == 3 && width == 4); }

// Runs colourRowWide over the block when its layouts are of the widths it is built for; false
// otherwise.
template <class S>
bool colourRowsWide(ColorSpace::Scheme src, ColorSpace::Scheme dest, const Layout& s, const Layout& d, float a, float c,
                    float full, std::vector<double>& srcStage, std::vector<double>& destStage) {
  for (const Layout* side : {&s, &d})
    for (int b = 0; b < side->bands; ++b)
      if (side->offsets[b] != b) return false;
  if (!fusedWidth(s.bands, s.increment) || !fusedWidth(d.bands, d.increment)) return false;
  if (schemeBands(src) != s.bands || schemeBands(dest) != d.bands) return false;
  const ColourConstants<float> k(full);
  bool done = false;
  withScheme(src, [&](auto sv) {
    constexpr ColorSpace::Scheme Src = decltype(sv)::value;
    withScheme(dest, [&](auto dv) {
      constexpr ColorSpace::Scheme Dst = decltype(dv)::value;
      constexpr int nin = schemeBands(Src), nout = schemeBands(Dst);
      if constexpr (Src != Dst) {
        const auto rows = [&](auto si, auto di) {
          forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
            colourRowWide<Src, Dst, S, decltype(si)::value, decltype(di)::value>(reinterpret_cast<const S*>(from), to,
                                                                                 s.width, a, c, k);
          });
          done = true;
        };
        using Same = std::integral_constant<int, nin>;
        using SameOut = std::integral_constant<int, nout>;
        using Four = std::integral_constant<int, 4>;
        if (s.increment == nin && d.increment == nout) rows(Same(), SameOut());
        if constexpr (nin == 3)
          if (s.increment == 4 && d.increment == nout) rows(Four(), SameOut());
        if constexpr (nout == 3)
          if (s.increment == nin && d.increment == 4) rows(Same(), Four());
        if constexpr (nin == 3 && nout == 3)
          if (s.increment == 4 && d.increment == 4) rows(Four(), Four());
      }
    });
  });
  return done;
}
#endif

// Brings a plane into working units in place. The limits apply only with `clamp`, which run sets
// for windows; otherwise packing does the limiting that an integer destination needs.
template <class W>
void scale(W* __restrict p, int n, W a, W c, bool clamp, W full) {
  if (clamp) {
    const BitsOf<W> top = bitsOf(full);
    for (int x = 0; x < n; ++x) p[x] = clampBits<W>(p[x] * a + c, top);
  } else {
    for (int x = 0; x < n; ++x) p[x] = p[x] * a + c;
  }
}

}  // namespace

template <class S, class D, class W>
const D* StandardTransformer::valueTable(W a, W c, BitsOf<W> top, bool clampFloats, W bias) {
  static_assert(std::is_integral_v<S> && sizeof(S) <= 2, "tables serve 8- and 16-bit sources");
  constexpr int kValues = 1 << (8 * sizeof(S));
  ValueTableKey key;
  key.srcType = static_cast<int>(sizeof(S)) * 2 + (std::is_signed_v<S> ? 1 : 0);
  key.destType =
      static_cast<int>(sizeof(D)) * 4 + (std::is_floating_point_v<D> ? 1 : 0) + (std::is_signed_v<D> ? 2 : 0);
  key.workBytes = static_cast<int>(sizeof(W));
  key.a = static_cast<double>(a);
  key.c = static_cast<double>(c);
  key.bias = static_cast<double>(bias);
  key.top = static_cast<long long>(top);
  key.clampFloats = clampFloats;
  if (valueTableData.empty() || !(valueTableKey == key)) {
    // Made by the very loop that maps a band, so that each entry is what that loop gives. Entry v
    // is for the sample whose bit pattern is v.
    std::vector<S> all(kValues);
    for (int v = 0; v < kValues; ++v) all[static_cast<std::size_t>(v)] = static_cast<S>(static_cast<UnsignedOf<S>>(v));
    valueTableData.assign(kValues * sizeof(D) / sizeof(double) + 1, 0.0);
    mapBand<S, D, W>(all.data(), 1, reinterpret_cast<D*>(valueTableData.data()), 1, kValues, a, c, top, clampFloats,
                     bias);
    valueTableKey = key;
  }
  return reinterpret_cast<const D*>(valueTableData.data());
}

void StandardTransformer::convert(const Layout& s, const Layout& d, const Plan& plan) {
  const ImageBufferInfo::SampleType srcType = srcClut ? srcClut->getProperties().getSampleType() : s.type;
  const ImageBufferInfo::SampleType destType = destClut ? destClut->getProperties().getSampleType() : d.type;
  // A float source moved up by a signed destination's lowest value keeps its fraction in double.
  const bool signedFromFloat = lowestOf(destType) < 0 && !integral(srcType);
  const bool useDouble = wide(srcType) || wide(destType) || wide(s.type) || wide(d.type) || signedFromFloat;
  if (useDouble)
    run<double>(s, d, plan, srcType, destType);
  else
    run<float>(s, d, plan, srcType, destType);
}

template <class W>
void StandardTransformer::run(const Layout& s, const Layout& d, const Plan& plan, ImageBufferInfo::SampleType srcType,
                              ImageBufferInfo::SampleType destType) {
  const int srcBands = srcClut ? srcClut->getColorSpace().samplesPerPixel() : s.bands;
  const int destBands = destClut ? destClut->getColorSpace().samplesPerPixel() : d.bands;
  int inBands, outBands;
  if (plan.colour) {
    inBands = schemeBands(plan.srcScheme);
    outBands = schemeBands(plan.destScheme);
  } else {
    inBands = outBands = std::min(srcBands, destBands);
  }

  // Working units: [0, span] of the destination's (its table's) integer type, else of the source's
  // integer type when no window maps onto [0, 1], else [0, 1]. Integer samples count from their
  // type's lowest value there (c moves signed ones up); a float destination of an integer source
  // takes its values back by value (bias moves them down again).
  W full = 1, a = 1, c = 0, bias = 0;
  if (integral(destType))
    full = static_cast<W>(fullOf(destType));
  else if (!plan.windowed && integral(srcType))
    full = static_cast<W>(fullOf(srcType));
  if (plan.windowed) {
    const double lo = static_cast<double>(plan.level) - static_cast<double>(plan.window) / 2;
    const double k = static_cast<double>(full) / static_cast<double>(plan.window);
    a = static_cast<W>(k);
    c = static_cast<W>(-lo * k);
  } else if (integral(destType) && integral(srcType)) {
    const double k = static_cast<double>(full) / fullOf(srcType);
    a = static_cast<W>(k);
    c = static_cast<W>(-lowestOf(srcType) * k);
  } else if (integral(destType)) {
    c = static_cast<W>(-lowestOf(destType));
  } else if (integral(srcType)) {
    c = static_cast<W>(-lowestOf(srcType));
    bias = static_cast<W>(lowestOf(srcType));
  }
  const bool scaled = plan.windowed || a != W(1) || c != W(0);

  if (!plan.colour && !srcClut && !destClut) {
    // Band by band, each in one loop.
    withSampleType(s.type, [&](auto sv) {
      withSampleType(d.type, [&](auto dv) {
        using S = decltype(sv);
        using D = decltype(dv);
        const BitsOf<W> top = bitsOf(std::is_integral_v<D> ? topOf<D, W>() : full);
        if constexpr (std::is_integral_v<S> && sizeof(S) <= 2) {
          // Every value the source can hold, mapped once; a contiguous 16-bit band is left to the
          // vector loop, which is faster than a table of 65536 entries.
          const bool vectorLoop = sizeof(S) == 2 && inBands == 1 && s.increment == 1 && d.increment == 1;
          if (!vectorLoop) {
            const D* table = valueTable<S, D, W>(a, c, top, plan.windowed, bias);
            forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
              const S* row = reinterpret_cast<const S*>(from);
              D* out = reinterpret_cast<D*>(to);
              if (inBands == 1)
                lookUpRow<S, D, 1>(row, s.increment, s.offsets, out, d.increment, d.offsets, 1, d.bands, s.width,
                                   table);
              else if (inBands == 3)
                lookUpRow<S, D, 3>(row, s.increment, s.offsets, out, d.increment, d.offsets, 3, d.bands, s.width,
                                   table);
              else
                lookUpRow<S, D, 0>(row, s.increment, s.offsets, out, d.increment, d.offsets, inBands, d.bands, s.width,
                                   table);
            });
            return;
          }
        }
        forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
          const S* row = reinterpret_cast<const S*>(from);
          D* out = reinterpret_cast<D*>(to);
          for (int b = 0; b < d.bands; ++b) {
            if (b < inBands)
              mapBand<S, D, W>(row + s.offsets[b], s.increment, out + d.offsets[b], d.increment, s.width, a, c, top,
                               plan.windowed, bias);
            else
              zeros(out + d.offsets[b], d.increment, s.width);
          }
        });
      });
    });
    return;
  }

  if (plan.colour && !srcClut && !destClut && plan.srcScheme == ColorSpace::Grayscale &&
      plan.destScheme == ColorSpace::RGB) {
    // Grayscale to RGB: one band mapped once per value, then copied into three. The colour path
    // clamps float destinations too.
    bool done = false;
    withSampleType(s.type, [&](auto sv) {
      withSampleType(d.type, [&](auto dv) {
        using S = decltype(sv);
        using D = decltype(dv);
        if constexpr (std::is_integral_v<S> && sizeof(S) <= 2) {
          const BitsOf<W> top = bitsOf(std::is_integral_v<D> ? topOf<D, W>() : full);
          const D* table = valueTable<S, D, W>(a, c, top, true, bias);
          forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
            const S* row = reinterpret_cast<const S*>(from) + s.offsets[0];
            D* out = reinterpret_cast<D*>(to);
            spreadRow<S, D>(row, s.increment, out, d.increment, d.offsets, s.width, table);
            for (int b = 3; b < d.bands; ++b) zeros(out + d.offsets[b], d.increment, s.width);
          });
          done = true;
        }
      });
    });
    if (done) return;
  }

#ifdef VD_TRANSFORMS_WIDE
  // 8- and 16-bit colour into 8-bit colour, whole pixels in one loop.
  if constexpr (std::is_same_v<W, float>) {
    const bool eightBitSource = s.type == ImageBufferInfo::UInt8 && !scaled;
    const bool sixteenBitSource = s.type == ImageBufferInfo::UInt16 && c == W(0) && !plan.windowed;
    if (plan.colour && !srcClut && !destClut && d.type == ImageBufferInfo::UInt8 && hasWideVectors() && s.interleaved &&
        d.interleaved) {
      if (eightBitSource &&
          colourRowsWide<std::uint8_t>(plan.srcScheme, plan.destScheme, s, d, a, c, full, srcStage, destStage))
        return;
      if (sixteenBitSource &&
          colourRowsWide<std::uint16_t>(plan.srcScheme, plan.destScheme, s, d, a, c, full, srcStage, destStage))
        return;
    }
  }
#endif

  // Working memory: input planes, output planes (the input ones when no colour changes), indices.
  const int planes = inBands + (plan.colour ? outBands : 0);
  const std::size_t words =
      (static_cast<std::size_t>(planes) * kChunk * sizeof(W) + kChunk * sizeof(std::int32_t)) / sizeof(double) + 1;
  if (work.size() < words) work.resize(words);
  W* at = reinterpret_cast<W*>(work.data());
  W* in[kMaxBands];
  W* out[kMaxBands];
  Planes<W> colour{in, out, kChunk, full};
  for (int b = 0; b < inBands; ++b, at += kChunk) in[b] = at;
  if (plan.colour) {
    for (int b = 0; b < outBands; ++b, at += kChunk) out[b] = at;
  } else {
    for (int b = 0; b < outBands; ++b) out[b] = in[b];
  }
  std::int32_t* indices = reinterpret_cast<std::int32_t*>(at);

  // The source's table as working values, entry after entry.
  std::vector<W> entries;
  if (srcClut) {
    const int length = srcClut->getLength(), stride = srcClut->getProperties().stride();
    entries.resize(static_cast<std::size_t>(length) * inBands);
    withSampleType(srcClut->getProperties().getSampleType(), [&](auto t) {
      using T = decltype(t);
      const T* table = static_cast<const T*>(srcClut->getTable());
      for (int i = 0; i < length; ++i)
        for (int b = 0; b < inBands; ++b)
          entries[static_cast<std::size_t>(i) * inBands + b] =
              b < srcBands ? static_cast<W>(table[static_cast<std::size_t>(i) * stride + b]) : W(0);
    });
  }

  const auto body = [&](const unsigned char* from, unsigned char* to, const Layout& sl, const Layout& dl, auto sv,
                        auto dv) {
    using S = decltype(sv);
    using D = decltype(dv);
    for (int x0 = 0; x0 < sl.width; x0 += kChunk) {
      const int n = std::min(kChunk, sl.width - x0);
      if (srcClut) {
        unpackIndices<S>(from, sl, x0, n, srcClut->getLength(), indices);
        for (int b = 0; b < inBands; ++b) {
          W* __restrict p = in[b];
          for (int x = 0; x < n; ++x)
            p[x] = indices[x] >= 0 ? entries[static_cast<std::size_t>(indices[x]) * inBands + b] : W(0);
        }
      } else {
        unpackBands<S, W>(from, sl, inBands, x0, n, in);
      }
      if (scaled)
        for (int b = 0; b < inBands; ++b) scale<W>(in[b], n, a, c, plan.windowed, full);
      if (plan.colour) {
        colour.n = n;
        convertColour<W>(plan.destScheme, plan.srcScheme, colour);
      }
      if (destClut)
        packIndices<D, W>(to, dl, outBands, x0, n, out, bias);
      else
        packBands<D, W>(to, dl, outBands, x0, n, out, bias);
    }
  };
  withSampleType(s.type, [&](auto sv) {
    withSampleType(d.type, [&](auto dv) {
      using S = decltype(sv);
      using D = decltype(dv);
      if constexpr (std::is_integral_v<S> && sizeof(S) == 1) {
        if (srcClut && !destClut && s.width > 256) {
          // A pixel of an 8-bit index image depends on its index alone: every index goes through the
          // steps above once, and the rows are looked up in what they gave.
          unsigned char indexRow[256];
          for (int v = 0; v < 256; ++v) indexRow[v] = static_cast<unsigned char>(v);
          Layout is = s, ts = d;
          is.data = indexRow;
          is.width = ts.width = 256;
          is.height = ts.height = 1;
          is.increment = 1;
          is.offsets[0] = 0;
          ts.increment = d.bands;
          for (int b = 0; b < d.bands; ++b) ts.offsets[b] = b;
          paletteRow.assign(static_cast<std::size_t>(256) * d.bands * sizeof(D) / sizeof(double) + 1, 0.0);
          body(indexRow, reinterpret_cast<unsigned char*>(paletteRow.data()), is, ts, sv, dv);
          const D* table = reinterpret_cast<const D*>(paletteRow.data());
          forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
            lookUpPixels<S, D>(reinterpret_cast<const S*>(from) + s.offsets[0], s.increment, reinterpret_cast<D*>(to),
                               d.increment, d.offsets, d.bands, s.width, table);
          });
          return;
        }
      }
      forEachRow(s, d, srcStage, destStage,
                 [&](const unsigned char* from, unsigned char* to) { body(from, to, s, d, sv, dv); });
    });
  });
}

template <class D, class W>
void StandardTransformer::packIndices(unsigned char* row, const Layout& d, int bands, int x0, int n, W* const* planes,
                                      W bias) {
  if (!indexCache) indexCache = std::make_unique<IndexCache>();
  IndexCache& cache = *indexCache;
  const Clut& table = *destClut;
  const int tableBands = table.getProperties().stride();
  const std::size_t entry = table.entrySize();
  unsigned char sample[kMaxBands * sizeof(float)];
  D* base = reinterpret_cast<D*>(row) + static_cast<long long>(x0) * d.increment;
  withSampleType(table.getProperties().getSampleType(), [&](auto tv) {
    using T = decltype(tv);
    for (int x = 0; x < n; ++x) {
      T colour[kMaxBands];
      for (int b = 0; b < tableBands; ++b)
        colour[b] = b < bands ? fromWork<T, W>(std::is_integral_v<T> ? planes[b][x] : planes[b][x] + bias) : T(0);
      std::memcpy(sample, colour, entry);
      std::int32_t index;
      if (entry <= sizeof(std::uint64_t)) {
        std::uint64_t key = 0;
        std::memcpy(&key, sample, entry);
        const std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
        if (cache.used[slot] && cache.keys[slot] == key) {
          index = cache.values[slot];
        } else {
          index = table.getIndex(colour);
          cache.keys[slot] = key;
          cache.values[slot] = index;
          cache.used[slot] = true;
        }
      } else if (cache.hasLast && std::memcmp(cache.last.data(), sample, entry) == 0) {
        index = cache.lastIndex;
      } else {
        index = table.getIndex(colour);
        cache.last.assign(sample, sample + entry);
        cache.lastIndex = index;
        cache.hasLast = true;
      }
      D* pixel = base + static_cast<long long>(x) * d.increment;
      pixel[d.offsets[0]] = index < 0 ? D(0) : fromValue<D, double>(static_cast<double>(index));
      for (int b = 1; b < d.bands; ++b) pixel[d.offsets[b]] = D(0);
    }
  });
}

}  // namespace Transforms
}  // namespace Vandrel
