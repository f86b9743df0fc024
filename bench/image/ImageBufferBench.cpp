// Strip painting and the decode cycle of ImageBuffer, beside memset and memcpy over the same bytes.
// Run pinned to one core with --benchmark_repetitions=5 and compare medians with the baseline of
// the same run; --benchmark_enable_random_interleaving=true spreads the drift of a shared machine's
// memory bandwidth evenly over a benchmark and its baseline. Read the CPU column there: pinning
// keeps this process on its core, not other processes off it, and a repetition that shares the
// core with one of them takes twice the wall time for the same CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vandrel/image/ImageBuffer.h>

#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

// The four painted layouts: UInt8 RGB stride 3, UInt8 RGB stride 4 with map {2,1,0}, UInt16, Float32.
ImageBufferInfo paintLayout(int which) {
  switch (which) {
    case 0: return ImageBufferInfo();
    case 1: {
      ImageBufferInfo info;
      info.setStride(4);
      const int map[] = {2, 1, 0};
      info.setSampleMap(map);
      return info;
    }
    case 2: return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
    default:
      return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::Float32);
  }
}

const char* paintName(int which) {
  static const char* const names[] = {"u8_rgb_stride3", "u8_rgb_stride4_map210", "u16_rgb", "f32_rgb"};
  return names[which];
}

Pixel paintPixel(const ImageBufferInfo& info) {
  switch (info.getSampleType()) {
    case ImageBufferInfo::UInt16: {
      const unsigned short s[] = {1000, 2000, 3000};
      return Pixel(s, info);
    }
    case ImageBufferInfo::Float32: {
      const float s[] = {0.25f, 0.5f, 0.75f};
      return Pixel(s, info);
    }
    default: {
      const unsigned char s[] = {10, 20, 30};
      return Pixel(s, info);
    }
  }
}

std::size_t paintBytes(int which, int width, int rows) {
  const ImageBufferInfo info = paintLayout(which);
  return static_cast<std::size_t>(width) * rows * info.stride() * info.bytesPerSample();
}

void fillWithoutLoads(ImageBuffer& b) {
  b.begin();
  while (b.hasMoreStrips()) b.nextStrip();
  b.end();
}

// Arguments: layout, width, rows, strip height. 16384 x 1024 in strips of 128 rows (6 to 24 MiB,
// within the last-level cache of the machines here) and in one strip (48 to 192 MiB, beyond it);
// 1024 x 256 in strips of 64 rows, a block that stays in cache.
void BM_PaintStrips(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), rows = static_cast<int>(state.range(2));
  const ImageBufferInfo info = paintLayout(which);
  ImageBuffer b(info);
  b.resize(_dimension<int>(width, rows));
  b.setStripHeight(static_cast<int>(state.range(3)));
  b.setDefaultPixelValue(paintPixel(info));
  fillWithoutLoads(b);  // obtains and touches the block before timing
  for (auto _ : state) {
    fillWithoutLoads(b);
    benchmark::DoNotOptimize(b.getData());
    benchmark::ClobberMemory();
  }
  state.SetLabel(paintName(which));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(paintBytes(which, width, rows)));
}

// Arguments: layout, width, rows: memset of the bytes BM_PaintStrips paints.
void BM_MemsetBaseline(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  std::vector<unsigned char> block(
      paintBytes(which, static_cast<int>(state.range(1)), static_cast<int>(state.range(2))), 1);
  for (auto _ : state) {
    std::memset(block.data(), 7, block.size());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(paintName(which));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

void paintArguments(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < 4; ++which) {
    b->Args({which, 16384, 1024, 128});
    b->Args({which, 16384, 1024, 1024});
    b->Args({which, 1024, 256, 64});
  }
}
void memsetArguments(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < 4; ++which) {
    b->Args({which, 16384, 1024});
    b->Args({which, 1024, 256});
  }
}
BENCHMARK(BM_PaintStrips)->Apply(paintArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemsetBaseline)->Apply(memsetArguments)->Unit(benchmark::kMicrosecond);

constexpr int kStripRows = 128;
constexpr std::uintptr_t kPage = 4096;

// A copy's speed depends on where its source lies relative to its destination within a page
// (loads that seem to hit the stores just made wait for them): 35 us against 63 us for the same
// 1024 x 1024 fill here. So every source of these benchmarks lies at the same page offset as its
// destination: bytes of storage (with a page to spare), starting at that offset.
unsigned char* atPageOffsetOf(std::vector<unsigned char>& storage, const void* destination) {
  const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
  return storage.data() + ((reinterpret_cast<std::uintptr_t>(destination) - base) & (kPage - 1));
}

// Arguments: width, rows, painted. begin / load / nextStrip / end of a UInt8 RGB buffer, each strip
// loaded from one strip-sized decoded block through the tests' copying transformer; painted
// buffers have a default pixel, so each strip is painted before its load, as every decode does.
void BM_FillCycle(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const bool painted = state.range(2) != 0;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const ImageBufferInfo info;
  ImageBuffer b(info);
  b.resize(_dimension<int>(width, rows));
  b.setStripHeight(kStripRows);
  if (painted) b.setDefaultPixelValue(paintPixel(info));
  std::vector<unsigned char> storage(rowBytes * kStripRows + kPage, 42);
  const unsigned char* decoded = storage.data();
  vdtest::CopyTransformer copy;
  auto fill = [&] {
    b.begin();
    while (b.hasMoreStrips()) {
      const ImageBuffer::Rect& s = b.getCurrentStripRect();
      b.load(decoded, s.getDimensions(), static_cast<int>(rowBytes), info, _point<int>(0, 0, 0), copy);
      b.nextStrip();
    }
    b.end();
  };
  fill();  // obtains the block
  decoded = atPageOffsetOf(storage, b.getData());
  for (auto _ : state) {
    fill();
    benchmark::DoNotOptimize(b.getData());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rowBytes * rows));
}

// The same copies with memcpy: one strip-sized source into every strip of the block.
void BM_MemcpyStripBaseline(benchmark::State& state) {
  const std::size_t rowBytes = static_cast<std::size_t>(state.range(0)) * 3;
  std::vector<unsigned char> block(rowBytes * static_cast<std::size_t>(state.range(1)), 1);
  const std::size_t strip = rowBytes * kStripRows;
  std::vector<unsigned char> storage(strip + kPage, 42);
  const unsigned char* decoded = atPageOffsetOf(storage, block.data());
  for (auto _ : state) {
    for (std::size_t at = 0; at < block.size(); at += strip)
      std::memcpy(block.data() + at, decoded, std::min(strip, block.size() - at));
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

// One memcpy of the whole image between two blocks.
void BM_MemcpyWholeBaseline(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 3 * static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> block(bytes, 1);
  std::vector<unsigned char> storage(bytes + kPage, 42);
  const unsigned char* source = atPageOffsetOf(storage, block.data());
  for (auto _ : state) {
    std::memcpy(block.data(), source, block.size());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_FillCycle)
    ->Args({1024, 1024, 0})
    ->Args({1024, 1024, 1})
    ->Args({16384, 4096, 0})
    ->Args({16384, 4096, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyStripBaseline)->Args({1024, 1024})->Args({16384, 4096})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyWholeBaseline)->Args({1024, 1024})->Args({16384, 4096})->Unit(benchmark::kMicrosecond);

}  // namespace
