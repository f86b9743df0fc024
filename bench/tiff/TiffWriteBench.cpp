// Streaming a 16384 x 16384 RGB image into TIFF files, against the floors measured in the same
// run: fwrite of the same bytes, and DEFLATE of the same tiles on one thread.
#include <vandrel/tiff/TiffWriter.h>

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <vandrel/support/ThreadPool.h>

#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace Vandrel::Tiff;

namespace {

constexpr int kSide = 16384;
constexpr int kTile = 256;
constexpr int kLevel = 6;  // DEFLATE level of the writer and of the floor
const std::string kTarget = "/tmp/vd_tiff_write_bench.tif";

// One band of kTile rows, repeated down the image, with texture that compresses about as an aerial
// photo does (gradients, edges and noise); tiles are compressed one by one, so the repetition helps
// no codec. One band keeps the source's own memory (12 MiB) out of the way of the writer's.
struct Source {
  std::vector<uint8_t> bands[1];
  Source() {
    uint32_t state = 12345;
    for (int b = 0; b < 1; ++b) {
      bands[b].resize(size_t(kSide) * kTile * 3);
      uint8_t* p = bands[b].data();
      for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kSide; ++x)
          for (int c = 0; c < 3; ++c) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 30) - 2;
            const int base = ((x / 97 + y / 61 + b) & 1) ? (x / 64 + y + c * 40) & 255 : (x * 3 + y / 2 + c * 80) & 255;
            *p++ = uint8_t(std::clamp(base + noise, 0, 255));
          }
    }
  }
  const uint8_t* rows(int y) const { return bands[0].data() + size_t(y % kTile) * kSide * 3; }
};

const Source& source() {
  static const Source s;
  return s;
}

// Peak resident memory since the last reset, in MiB (Linux: VmHWM, reset through clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Removes the last run's file outside the timing: freeing 768 MiB of file is no part of writing.
void fresh(benchmark::State& state) {
  state.PauseTiming();
  std::remove(kTarget.c_str());
  state.ResumeTiming();
}

// Feeds the whole image into the writer strip by strip, as a decoder would.
void stream(TiffWriter& writer) {
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8);
  writer.setProperties(layout);
  writer.resize(_dimension<int>(kSide, kSide));
  writer.begin();
  vdtest::CopyTransformer copy;
  while (writer.hasMoreStrips()) {
    const auto strip = writer.getCurrentStripRect();
    for (int y = 0; y < strip.getHeight();) {
      const int n = std::min(strip.getHeight() - y, kTile - (strip.ul.y + y) % kTile);
      writer.load(source().rows(strip.ul.y + y), _dimension<int>(kSide, n), kSide * 3, layout, _point<int>(0, y, 0),
                  copy);
      y += n;
    }
    writer.nextStrip();
  }
  writer.end();
}

void report(benchmark::State& state, double bytesOut) {
  state.counters["peak_rss_MiB"] = peakMiB();
  state.counters["file_MiB"] = bytesOut / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * int64_t(kSide) * 3);
}

// state.range(0) 1: also fsync before closing, as the writer does before renaming its file into
// place.
void BM_FwriteSameBytes(benchmark::State& state) {
  source();
  resetPeak();
  std::vector<uint8_t> tile(size_t(kTile) * kTile * 3);
  for (auto _ : state) {
    fresh(state);
    std::FILE* f = std::fopen(kTarget.c_str(), "wb");
    for (int ty = 0; ty < kSide / kTile; ++ty)
      for (int tx = 0; tx < kSide / kTile; ++tx) {
        // Tile-sized writes of the image's bytes: the floor cuts nothing, the writer cuts tiles.
        std::fwrite(source().rows(ty * kTile) + size_t(tx) * tile.size(), 1, tile.size(), f);
      }
    std::fflush(f);
    if (state.range(0)) fsync(fileno(f));
    std::fclose(f);
  }
  report(state, double(kSide) * kSide * 3);
  std::remove(kTarget.c_str());
}

void BM_DeflateSameTilesOneThread(benchmark::State& state) {
  source();
  resetPeak();
  libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
  std::vector<uint8_t> tile(size_t(kTile) * kTile * 3), out(libdeflate_zlib_compress_bound(c, tile.size()));
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (int ty = 0; ty < kSide / kTile; ++ty)
      for (int tx = 0; tx < kSide / kTile; ++tx) {
        for (int y = 0; y < kTile; ++y)
          std::memcpy(&tile[size_t(y) * kTile * 3], source().rows(ty * kTile + y) + size_t(tx) * kTile * 3,
                      size_t(kTile) * 3);
        total += double(libdeflate_zlib_compress(c, tile.data(), tile.size(), out.data(), out.size()));
      }
    benchmark::DoNotOptimize(total);
  }
  libdeflate_free_compressor(c);
  report(state, total);
}

// Streams the source into a file written with these options, as often as the benchmark asks.
void writeWith(benchmark::State& state, const TiffWriteOptions& o) {
  source();
  resetPeak();
  double size = 0;
  for (auto _ : state) {
    fresh(state);
    TiffWriter writer{FileSpecification(kTarget), o};
    stream(writer);
    size = writer.getNumBytesWritten();
  }
  report(state, size);
  std::remove(kTarget.c_str());
}

void BM_UncompressedTiledTiff(benchmark::State& state) { writeWith(state, TiffWriteOptions()); }

void BM_DeflateTiledTiff(benchmark::State& state) {
  TiffWriteOptions o;
  o.compression = TiffCompression::Deflate;
  o.deflateLevel = kLevel;
  o.threads = int(state.range(0));
  writeWith(state, o);
  state.counters["threads"] = double(state.range(0));
}

// Overviews add a third more tiles to compress (5461 of 256 x 256 against 4096 at full
// resolution): compare with the floor times 1.333.
void BM_DeflateCogWithOverviews(benchmark::State& state) {
  TiffWriteOptions o;
  o.compression = TiffCompression::Deflate;
  o.deflateLevel = kLevel;
  o.cloudOptimized = true;
  o.threads = int(state.range(0));
  writeWith(state, o);
  state.counters["threads"] = double(state.range(0));
}

}  // namespace

BENCHMARK(BM_FwriteSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UncompressedTiledTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DeflateSameTilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeflateTiledTiff)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeflateCogWithOverviews)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
