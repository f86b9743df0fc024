#include "ByteShuffle.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace Vandrel {
namespace Transforms {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// Eight pixels per step, four in each 128-bit half: a half reads 16 bytes from the source (4 * si
// of them used) and writes 16 of the destination. Four-lane pixels keep the bytes of kept lanes;
// three-lane pixels have every lane written.
[[gnu::target("avx2")]] int shuffleWide(const std::uint8_t* s, int si, std::uint8_t* d, int di, const int* lanes,
                                        int w) {
  alignas(16) std::uint8_t pick[16], keep[16];
  for (int i = 0; i < 16; ++i) {
    const int p = i / di, j = i % di;
    const bool inside = p < 4;
    pick[i] = inside && lanes[j] >= 0 ? static_cast<std::uint8_t>(p * si + lanes[j]) : 0x80;
    keep[i] = inside && lanes[j] >= 0 ? 0x00 : 0xff;
  }
  const __m256i pickBoth = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pick)));
  const __m256i keepBoth = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(keep)));
  // Every byte a step touches lies before the row's last pixel.
  int x = 0;
  for (; (x + 4) * si + 16 <= (w - 1) * si && (x + 4) * di + 16 <= (w - 1) * di; x += 8) {
    const std::uint8_t* from = s + static_cast<long long>(x) * si;
    std::uint8_t* to = d + static_cast<long long>(x) * di;
    const __m256i in =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(from + 4 * si), reinterpret_cast<const __m128i*>(from));
    const __m256i moved = _mm256_shuffle_epi8(in, pickBoth);
    if (di == 4) {
      const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_or_si256(moved, _mm256_and_si256(old, keepBoth)));
    } else {
      // Three lanes, all written: each half's last four bytes are overwritten by the next store
      // (the high half's by the next step or the caller's remaining pixels).
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(moved));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm256_extracti128_si256(moved, 1));
    }
  }
  return x;
}

}  // namespace

int shuffleBytes(const std::uint8_t* s, int si, std::uint8_t* d, int di, const int* lanes, int w) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (!wide || si < 3 || si > 4 || di < 3 || di > 4) return 0;
  if (di == 3)
    for (int j = 0; j < 3; ++j)
      if (lanes[j] < 0) return 0;
  return shuffleWide(s, si, d, di, lanes, w);
}

#else

int shuffleBytes(const std::uint8_t*, int, std::uint8_t*, int, const int*, int) { return 0; }

#endif

}  // namespace Transforms
}  // namespace Vandrel
