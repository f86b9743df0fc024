// Hexadecimal conversions against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <vandrel/util/MiscUtils.h>

using namespace Vandrel;

namespace {

// Times bin2hex and hex2bin on one 64 KiB block beside a memcpy as long as the hex text.
// sampleBytes supplies the block to both conversions, and every buffer is set up before the timed
// loop. Rates count binary bytes throughout, so the three results compare directly.
constexpr std::size_t kBytes = 64 * 1024;

std::vector<unsigned char> sampleBytes() {
  std::vector<unsigned char> v(kBytes);
  // 131 is odd, so any 256 neighbouring bytes hold every value once: 7, 138, 13 and so on.
  for (std::size_t i = 0; i < kBytes; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

void BM_MemcpyHexSized(benchmark::State& state) {  // baseline: copying as many bytes as the text has
  std::vector<char> from(2 * kBytes, 'a'), to(2 * kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  // The copy moves 131072 characters but counts as 65536 bytes, the binary size they stand for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyHexSized);

void BM_Bin2Hex(benchmark::State& state) {
  const std::vector<unsigned char> bytes = sampleBytes();
  std::vector<char> hex(2 * kBytes);
  for (auto _ : state) {
    MiscUtils::bin2hex(bytes.data(), bytes.data() + bytes.size(), hex.data());
    benchmark::DoNotOptimize(hex.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Bin2Hex);

void BM_Hex2Bin(benchmark::State& state) {
  const std::vector<unsigned char> bytes = sampleBytes();
  std::vector<char> hex(2 * kBytes);
  MiscUtils::bin2hex(bytes.data(), bytes.data() + bytes.size(), hex.data());
  std::vector<unsigned char> back(kBytes);
  for (auto _ : state) {
    MiscUtils::hex2bin(hex.data(), hex.data() + hex.size(), back.data());
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Hex2Bin);

}  // namespace
