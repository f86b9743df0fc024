#include "image/StripPainter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include <vandrel/common/Exception.h>

namespace Vandrel {

namespace {

constexpr std::size_t kChunk = 64;
// Periods up to this length are stamped from the first-level cache; longer ones row by row.
constexpr std::size_t kMaxPeriod = 4096;

void fillPeriodic(unsigned char* __restrict dst, const unsigned char* __restrict period, std::size_t length,
                  std::size_t n) {
  std::size_t k = 0, phase = 0;
  for (; k + kChunk <= n; k += kChunk) {
    std::memcpy(dst + k, period + phase, kChunk);
    phase += kChunk;
    if (phase >= length) phase -= length;
  }
  std::memcpy(dst + k, period + phase, n - k);
}

// dst = pattern where the mask is set; pattern is zero elsewhere.
inline void merge8(unsigned char* dst, const unsigned char* pattern, const unsigned char* mask) {
  std::uint64_t d, p, m;
  std::memcpy(&d, dst, 8);
  std::memcpy(&p, pattern, 8);
  std::memcpy(&m, mask, 8);
  d = (d & ~m) | p;
  std::memcpy(dst, &d, 8);
}

void mergeTail(unsigned char* dst, const unsigned char* pattern, const unsigned char* mask, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((dst[i] & ~mask[i]) | pattern[i]);
}

void mergeRow(unsigned char* __restrict dst, const unsigned char* __restrict pattern,
              const unsigned char* __restrict mask, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) merge8(dst + i, pattern + i, mask + i);
  mergeTail(dst + i, pattern + i, mask + i, n - i);
}

void mergePeriodic(unsigned char* __restrict dst, const unsigned char* __restrict pattern,
                   const unsigned char* __restrict mask, std::size_t length, std::size_t n) {
  std::size_t k = 0, phase = 0;
  for (; k + kChunk <= n; k += kChunk) {
    for (std::size_t j = 0; j < kChunk; j += 8) merge8(dst + k + j, pattern + phase + j, mask + phase + j);
    phase += kChunk;
    if (phase >= length) phase -= length;
  }
  mergeTail(dst + k, pattern + phase, mask + phase, n - k);
}

}  // namespace

void StripPainter::build(const ImageBufferInfo& layout, const Pixel& pixel, int w, int rowBytes) {
  const long long bps = layout.bytesPerSample();
  const int bands = std::max(layout.colorSpace().samplesPerPixel(), 0);
  const int* map = layout.sampleMap();
  const long long increment = layout.pixelIncrement();
  kind = Kind::Nothing;
  width = w;
  first = last = 0;
  if (bands == 0 || w <= 0 || bps == 0) return;

  long long lowest = std::numeric_limits<long long>::max();
  long long highest = std::numeric_limits<long long>::min();
  for (int i = 0; i < bands; ++i) {
    const long long a = map[i], b = (w - 1) * increment + map[i];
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
  const auto* samples = static_cast<const unsigned char*>(pixel.getData());
  for (int i = 0; i < bands; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * bps);
    if (samples && at + bps <= pixel.getDataSize()) std::memcpy(value.data() + at, samples + at, bps);
  }
  // Band after band, so a later band wins where two share an offset.
  for (long long x = 0; x < w; ++x)
    for (int i = 0; i < bands; ++i) {
      const std::size_t at = static_cast<std::size_t>((x * increment + map[i]) * bps) - first;
      std::memcpy(pattern.data() + at, value.data() + static_cast<std::size_t>(i * bps), bps);
      std::memset(mask.data() + at, 0xFF, bps);
    }

  const bool masked = std::find(mask.begin(), mask.end(), 0) != mask.end();
  if (!masked && std::all_of(pattern.begin(), pattern.end(), [&](unsigned char c) { return c == pattern[0]; })) {
    kind = Kind::Uniform;
    return;
  }
  kind = masked ? Kind::MaskedRow : Kind::Row;
  planPeriod(static_cast<std::size_t>(increment * bps));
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
  if (rows <= 0 || kind == Kind::Nothing) return;
  const std::size_t n = last - first;
  unsigned char* at = row + first;
  if (kind == Kind::Uniform && n == rowBytes) {
    std::memset(at, pattern[0], n * static_cast<std::size_t>(rows));  // rows without padding
    return;
  }
  for (int y = 0; y < rows; ++y, at += rowBytes) {
    switch (kind) {
      case Kind::Uniform: std::memset(at, pattern[0], n); break;
      case Kind::Periodic: fillPeriodic(at, period.data(), periodLength, n); break;
      case Kind::Row: std::memcpy(at, pattern.data(), n); break;
      case Kind::MaskedPeriodic: mergePeriodic(at, period.data(), periodMask.data(), periodLength, n); break;
      case Kind::MaskedRow: mergeRow(at, pattern.data(), mask.data(), n); break;
      case Kind::Nothing: break;
    }
  }
}

}  // namespace Vandrel
