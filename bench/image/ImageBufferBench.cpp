// Strip painting and the decode cycle of ImageBuffer, beside memset and memcpy over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <vandrel/image/ImageBuffer.h>

#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

constexpr int kWidth = 16384;
constexpr int kPaintRows = 1024;
constexpr int kCycleRows = 4096;
constexpr int kStripRows = 128;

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

std::size_t paintBytes(int which) {
  const ImageBufferInfo info = paintLayout(which);
  return static_cast<std::size_t>(kWidth) * kPaintRows * info.stride() * info.bytesPerSample();
}

void fillWithoutLoads(ImageBuffer& b) {
  b.begin();
  while (b.hasMoreStrips()) b.nextStrip();
  b.end();
}

void BM_PaintStrips(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const ImageBufferInfo info = paintLayout(which);
  ImageBuffer b(info);
  b.resize(_dimension<int>(kWidth, kPaintRows));
  b.setStripHeight(kStripRows);
  b.setDefaultPixelValue(paintPixel(info));
  fillWithoutLoads(b);  // obtains and touches the block before timing
  for (auto _ : state) {
    fillWithoutLoads(b);
    benchmark::DoNotOptimize(b.getData());
    benchmark::ClobberMemory();
  }
  state.SetLabel(paintName(which));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paintBytes(which)));
}
BENCHMARK(BM_PaintStrips)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_MemsetBaseline(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  std::vector<unsigned char> block(paintBytes(which), 1);
  for (auto _ : state) {
    std::memset(block.data(), 7, block.size());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(paintName(which));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_MemsetBaseline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

constexpr std::size_t kCycleRowBytes = static_cast<std::size_t>(kWidth) * 3;
constexpr std::size_t kCycleBytes = kCycleRowBytes * kCycleRows;

// begin / load / nextStrip / end of a 16384 x 4096 UInt8 RGB buffer, each strip loaded from one
// strip-sized decoded block through a copying transformer.
void BM_FillCycle(benchmark::State& state) {
  const ImageBufferInfo info;
  ImageBuffer b(info);
  b.resize(_dimension<int>(kWidth, kCycleRows));
  b.setStripHeight(kStripRows);
  std::vector<unsigned char> decoded(kCycleRowBytes * kStripRows, 42);
  vdtest::CopyTransformer copy;
  auto fill = [&] {
    b.begin();
    while (b.hasMoreStrips()) {
      const ImageBuffer::Rect& s = b.getCurrentStripRect();
      b.load(decoded.data(), s.getDimensions(), static_cast<int>(kCycleRowBytes), info, _point<int>(0, 0, 0), copy);
      b.nextStrip();
    }
    b.end();
  };
  fill();
  for (auto _ : state) {
    fill();
    benchmark::DoNotOptimize(b.getData());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCycleBytes));
}
BENCHMARK(BM_FillCycle)->Unit(benchmark::kMillisecond);

// The same copies with memcpy: one strip-sized source into every strip of the block.
void BM_MemcpyStripBaseline(benchmark::State& state) {
  std::vector<unsigned char> block(kCycleBytes, 1);
  std::vector<unsigned char> decoded(kCycleRowBytes * kStripRows, 42);
  for (auto _ : state) {
    for (std::size_t at = 0; at < block.size(); at += decoded.size())
      std::memcpy(block.data() + at, decoded.data(), std::min(decoded.size(), block.size() - at));
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCycleBytes));
}
BENCHMARK(BM_MemcpyStripBaseline)->Unit(benchmark::kMillisecond);

// One memcpy of the whole 192 MiB between two blocks.
void BM_MemcpyWholeBaseline(benchmark::State& state) {
  std::vector<unsigned char> block(kCycleBytes, 1);
  std::vector<unsigned char> source(kCycleBytes, 42);
  for (auto _ : state) {
    std::memcpy(block.data(), source.data(), block.size());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCycleBytes));
}
BENCHMARK(BM_MemcpyWholeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
