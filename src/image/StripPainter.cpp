#include "image/StripPainter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include <vandrel/common/Exception.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define VD_HAVE_CPUID 1
#endif

namespace Vandrel {

namespace {

constexpr std::size_t kChunk = 64;  // one cache line
// Periods up to this length are stamped from the first-level cache; longer ones row by row.
constexpr std::size_t kMaxPeriod = 4096;
// The last-level cache assumed when the processor does not say.
constexpr std::size_t kAssumedCache = std::size_t{32} << 20;

std::size_t lastLevelCache() {
#if defined(VD_HAVE_CPUID)
  // The deterministic cache parameters (leaf 4, and 0x8000001D on processors that keep them in
  // the extended range); the largest data or unified cache is the last level.
  std::size_t largest = 0;
  for (unsigned leaf : {4u, 0x8000001Du}) {
    if (static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) continue;
    for (unsigned i = 0; i < 16; ++i) {
      unsigned a, b, c, d;
      __cpuid_count(leaf, i, a, b, c, d);
      const unsigned type = a & 0x1F;
      if (type == 0) break;
      if (type == 2) continue;  // instructions
      const std::size_t ways = ((b >> 22) & 0x3FF) + 1, partitions = ((b >> 12) & 0x3FF) + 1, line = (b & 0xFFF) + 1;
      largest = std::max(largest, ways * partitions * line * (std::size_t{c} + 1));
    }
    if (largest) return largest;
  }
  // Older processors give only the size of the third level, in units of 512 KiB.
  unsigned a, b, c, d;
  if (__get_cpuid(0x80000006u, &a, &b, &c, &d) && (d >> 18)) return std::size_t{d >> 18} << 19;
#endif
  return kAssumedCache;
}

// Bytes from p to the next cache-line boundary, at most n.
inline std::size_t toLine(const unsigned char* p, std::size_t n) {
  return std::min((kChunk - reinterpret_cast<std::uintptr_t>(p) % kChunk) % kChunk, n);
}

// 64 bytes from src to dst; a streaming dst is a cache line.
template <bool Streaming>
inline void copy64(unsigned char* dst, const unsigned char* src) {
#if defined(__SSE2__)
  if (Streaming) {
    for (std::size_t j = 0; j < kChunk; j += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
    return;
  }
#endif
  std::memcpy(dst, src, kChunk);
}

// dst = pattern where the mask is set, over 64 bytes; pattern is zero elsewhere.
inline void merge64(unsigned char* dst, const unsigned char* pattern, const unsigned char* mask) {
#if defined(__SSE2__)
  for (std::size_t j = 0; j < kChunk; j += 16) {
    auto* to = reinterpret_cast<__m128i*>(dst + j);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + j));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + j));
    _mm_storeu_si128(to, _mm_or_si128(_mm_andnot_si128(m, _mm_loadu_si128(to)), p));
  }
#else
  for (std::size_t j = 0; j < kChunk; j += 8) {
    std::uint64_t d, p, m;
    std::memcpy(&d, dst + j, 8);
    std::memcpy(&p, pattern + j, 8);
    std::memcpy(&m, mask + j, 8);
    d = (d & ~m) | p;
    std::memcpy(dst + j, &d, 8);
  }
#endif
}

void mergeBytes(unsigned char* dst, const unsigned char* pattern, const unsigned char* mask, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((dst[i] & ~mask[i]) | pattern[i]);
}

// Streaming stores cover whole cache lines: the bytes before the first boundary and after the
// last are written as cached stores.
template <bool Streaming>
void fillUniform(unsigned char* dst, unsigned char value, std::size_t n) {
#if defined(__SSE2__)
  if (Streaming) {
    std::size_t k = toLine(dst, n);
    std::memset(dst, value, k);
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (; k + kChunk <= n; k += kChunk)
      for (std::size_t j = 0; j < kChunk; j += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k + j), v);
    std::memset(dst + k, value, n - k);
    return;
  }
#endif
  std::memset(dst, value, n);
}

template <bool Streaming>
void fillRow(unsigned char* __restrict dst, const unsigned char* __restrict pattern, std::size_t n) {
  if (!Streaming) {
    std::memcpy(dst, pattern, n);
    return;
  }
  std::size_t k = toLine(dst, n);
  std::memcpy(dst, pattern, k);
  for (; k + kChunk <= n; k += kChunk) copy64<true>(dst + k, pattern + k);
  std::memcpy(dst + k, pattern + k, n - k);
}

// The period starts at the row's first painted byte; its 64 bytes of overlap let any chunk start at
// a phase below length.
template <bool Streaming>
void fillPeriodic(unsigned char* __restrict dst, const unsigned char* __restrict period, std::size_t length,
                  std::size_t n) {
  std::size_t k = 0, phase = 0;
  if (Streaming) {
    k = phase = toLine(dst, n);  // below 64, so below length
    std::memcpy(dst, period, k);
  }
  for (; k + kChunk <= n; k += kChunk) {
    copy64<Streaming>(dst + k, period + phase);
    phase += kChunk;
    if (phase >= length) phase -= length;
  }
  std::memcpy(dst + k, period + phase, n - k);
}

// Masked rows read every line they write, so they are merged with cached stores whatever the size
// of the strip: streaming the lines back measured slower than letting them be written back.
void mergeRow(unsigned char* __restrict dst, const unsigned char* __restrict pattern,
              const unsigned char* __restrict mask, std::size_t n) {
  std::size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) merge64(dst + k, pattern + k, mask + k);
  mergeBytes(dst + k, pattern + k, mask + k, n - k);
}

void mergePeriodic(unsigned char* __restrict dst, const unsigned char* __restrict pattern,
                   const unsigned char* __restrict mask, std::size_t length, std::size_t n) {
  std::size_t k = 0, phase = 0;
  for (; k + kChunk <= n; k += kChunk) {
    merge64(dst + k, pattern + phase, mask + phase);
    phase += kChunk;
    if (phase >= length) phase -= length;
  }
  mergeBytes(dst + k, pattern + phase, mask + phase, n - k);
}

}  // namespace

std::size_t StripPainter::streamingThreshold() {
  static const std::size_t bytes = lastLevelCache();
  return bytes;
}

void StripPainter::build(const ImageBufferInfo& layout, const Pixel& pixel, int w, int rowBytes) {
  const long long bps = layout.bytesPerSample();
  const int bands = std::max(layout.colorSpace().samplesPerPixel(), 0);
  const int* sampleMap = layout.sampleMap();
  const long long pixelIncrement = layout.pixelIncrement();
  kind = Kind::Nothing;
  width = -1;  // until the plan is complete
  first = last = 0;
  if (bands > 0 && w > 0 && bps > 0) {
    long long lowest = std::numeric_limits<long long>::max();
    long long highest = std::numeric_limits<long long>::min();
    for (int i = 0; i < bands; ++i) {
      const long long a = sampleMap[i], b = (w - 1) * pixelIncrement + sampleMap[i];
      lowest = std::min(lowest, std::min(a, b));
      highest = std::max(highest, std::max(a, b));
    }
    if (lowest < 0 || (highest + 1) * bps > rowBytes) throw Exception("Invalid properties.");
    first = static_cast<std::size_t>(lowest * bps);
    last = static_cast<std::size_t>((highest + 1) * bps);

    const std::size_t n = last - first;
    pattern.assign(n, 0);
    mask.assign(n, 0);
    std::vector<unsigned char> value(static_cast<std::size_t>(bands * bps), 0);
    const auto* data = static_cast<const unsigned char*>(pixel.getData());
    for (int i = 0; i < bands; ++i) {
      const std::size_t at = static_cast<std::size_t>(i * bps);
      if (data && at + bps <= pixel.getDataSize()) std::memcpy(value.data() + at, data + at, bps);
    }
    // Band after band, so a later band wins where two share an offset.
    for (long long x = 0; x < w; ++x)
      for (int i = 0; i < bands; ++i) {
        const std::size_t at = static_cast<std::size_t>((x * pixelIncrement + sampleMap[i]) * bps) - first;
        std::memcpy(pattern.data() + at, value.data() + static_cast<std::size_t>(i * bps), bps);
        std::memset(mask.data() + at, 0xFF, bps);
      }

    const bool masked = std::find(mask.begin(), mask.end(), 0) != mask.end();
    if (!masked && std::all_of(pattern.begin(), pattern.end(), [&](unsigned char c) { return c == pattern[0]; })) {
      kind = Kind::Uniform;
    } else {
      kind = masked ? Kind::MaskedRow : Kind::Row;
      planPeriod(static_cast<std::size_t>(pixelIncrement * bps));
    }
  }

  rowLength = rowBytes;
  bytesPerSample = static_cast<int>(bps);
  increment = static_cast<int>(pixelIncrement);
  map.assign(sampleMap, sampleMap + bands);
  const auto* data = static_cast<const unsigned char*>(pixel.getData());
  samples.assign(data, data + (data ? pixel.getDataSize() : 0));
  width = w;
}

bool StripPainter::builtFor(const ImageBufferInfo& layout, const Pixel& pixel, int w, int rowBytes) const {
  if (width < 0 || w != width || rowBytes != rowLength || layout.bytesPerSample() != bytesPerSample ||
      layout.pixelIncrement() != increment)
    return false;
  const int bands = std::max(layout.colorSpace().samplesPerPixel(), 0);
  if (static_cast<std::size_t>(bands) != map.size() || !std::equal(map.begin(), map.end(), layout.sampleMap()))
    return false;
  const auto* data = static_cast<const unsigned char*>(pixel.getData());
  const std::size_t size = data ? pixel.getDataSize() : 0;
  return size == samples.size() && (size == 0 || std::memcmp(data, samples.data(), size) == 0);
}

void StripPainter::planPeriod(std::size_t pixelBytes) {
  if (pixelBytes == 0) return;
  const std::size_t n = pattern.size();
  const std::size_t length = std::lcm(pixelBytes, kChunk);
  if (length > kMaxPeriod || n < 2 * length) return;
  // Sample maps that reach into neighbouring pixels make the edges differ; then rows are copied whole.
  for (std::size_t o = pixelBytes; o < n; ++o)
    if (pattern[o] != pattern[o - pixelBytes] || mask[o] != mask[o - pixelBytes]) return;
  periodLength = length;
  period.assign(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(length + kChunk));
  periodMask.assign(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(length + kChunk));
  kind = kind == Kind::MaskedRow ? Kind::MaskedPeriodic : Kind::Periodic;
}

void StripPainter::paint(unsigned char* row, int rows, std::size_t rowBytes) const {
  const std::size_t bytes = rows > 0 ? static_cast<std::size_t>(rows - 1) * rowBytes + span() : 0;
  paint(row, rows, rowBytes, bytes > streamingThreshold() ? Stores::Streaming : Stores::Cached);
}

void StripPainter::paint(unsigned char* row, int rows, std::size_t rowBytes, Stores stores) const {
  if (rows <= 0 || kind == Kind::Nothing) return;
#if defined(__SSE2__)
  if (stores == Stores::Streaming && kind != Kind::MaskedPeriodic && kind != Kind::MaskedRow) {
    paintRows<true>(row, rows, rowBytes);
    _mm_sfence();  // streaming stores are weakly ordered: make them visible before the strip is handed on
    return;
  }
#endif
  (void)stores;
  paintRows<false>(row, rows, rowBytes);
}

template <bool Streaming>
void StripPainter::paintRows(unsigned char* row, int rows, std::size_t rowBytes) const {
  const std::size_t n = last - first;
  unsigned char* at = row + first;
  if (kind == Kind::Uniform && n == rowBytes) {
    fillUniform<Streaming>(at, pattern[0], n * static_cast<std::size_t>(rows));  // rows without padding
    return;
  }
  for (int y = 0; y < rows; ++y, at += rowBytes) {
    switch (kind) {
      case Kind::Uniform: fillUniform<Streaming>(at, pattern[0], n); break;
      case Kind::Periodic: fillPeriodic<Streaming>(at, period.data(), periodLength, n); break;
      case Kind::Row: fillRow<Streaming>(at, pattern.data(), n); break;
      case Kind::MaskedPeriodic: mergePeriodic(at, period.data(), periodMask.data(), periodLength, n); break;
      case Kind::MaskedRow: mergeRow(at, pattern.data(), mask.data(), n); break;
      case Kind::Nothing: break;
    }
  }
}

}  // namespace Vandrel
