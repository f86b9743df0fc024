// Reading a cloud-optimized TIFF over loopback HTTP against reading the same file locally. The
// fixture is a 16384 x 16384 RGB DEFLATE COG tiled 256 (written once per run, about a minute);
// counters give the requests and bytes of each read, as the local server counted them.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/tiff/TiffFormat.h>

#include "remote/CogWriter.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace Vandrel;

namespace {

using Rect = ImageNavigator::Rect;

struct Fixture {
  vdtest::TempDir dir;
  std::string path;
  uint64_t fileSize = 0;
  std::unique_ptr<vdtest::HttpTestServer> server;
  Fixture() {
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    registerStandardFormats();
    // Decoded tiles must not be kept between iterations: every read goes to the bytes.
    Tiff::setTileCacheBytes(0);
    vdtest::CogShape shape;
    shape.width = shape.height = 16384;
    shape.levels = 7;
    path = dir.file("cog16k.tif");
    vdtest::writeCog(path, shape);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) fileSize = static_cast<uint64_t>(st.st_size);
    server = std::make_unique<vdtest::HttpTestServer>(dir.path());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void decode(SmartPointer<ImageSource> source, int level, const Rect& r, std::vector<uint8_t>& block) {
  ImageNavigator nav(source);
  if (nav.isZoomable()) nav.setLevel(level);
  nav.setSupport(r);
  const int w = r.getWidth(), h = r.getHeight();
  ImageBufferInfo info(ImageBufferInfo::Interleaved, source->getColorSpace(), ImageBufferInfo::UInt8);
  block.resize(static_cast<size_t>(w) * h * 3);
  ImageBuffer buffer(info, block.data(), block.size());
  buffer.resize(_dimension<int>(w, h));
  buffer.setStripHeight(256);
  nav.loadImage(buffer);
}

// Each iteration opens the image afresh, so the remote one starts with an empty block cache.
void read(benchmark::State& state, bool remote, int level, const Rect& r) {
  Fixture& f = fixture();
  const std::string where = remote ? f.server->url("cog16k.tif") : f.path;
  std::vector<uint8_t> block;
  f.server->reset();
  for (auto _ : state) {
    SmartPointer<ImageSource> source = openImage(where);
    decode(source, level, r, block);
    benchmark::DoNotOptimize(block.data());
  }
  const vdtest::HttpTestServer::Stats s = f.server->stats();
  const double n = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(s.requests) / n;
  state.counters["bytes"] = static_cast<double>(s.bytes) / n;
  state.counters["file_percent"] = 100.0 * static_cast<double>(s.bytes) / n / static_cast<double>(f.fileSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

Rect window(int x, int y, int w, int h) { return Rect(_point<int>(x, y, 0), _point<int>(x + w - 1, y + h - 1, 0)); }

// One image kept open, as a viewer keeps it: each iteration decodes another of the 64 windows of
// 2048 x 2048, so neither the block cache nor the page cache of a previous window helps.
void readWindowsOfOpenImage(benchmark::State& state, bool remote) {
  Fixture& f = fixture();
  SmartPointer<ImageSource> source = openImage(remote ? f.server->url("cog16k.tif") : f.path);
  std::vector<uint8_t> block;
  f.server->reset();
  int k = 0;
  for (auto _ : state) {
    const int x = (k % 8) * 2048, y = ((k / 8) % 8) * 2048;
    decode(source, 0, window(x, y, 2048, 2048), block);
    benchmark::DoNotOptimize(block.data());
    k += 9;  // another row and column each time
  }
  const vdtest::HttpTestServer::Stats s = f.server->stats();
  state.counters["requests"] = static_cast<double>(s.requests) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

// A 2048 x 2048 window at full resolution (64 tiles).
void BM_Window2048Local(benchmark::State& state) { read(state, false, 0, window(4096, 4096, 2048, 2048)); }
void BM_Window2048Http(benchmark::State& state) { read(state, true, 0, window(4096, 4096, 2048, 2048)); }
// The whole of level 4 (1024 x 1024, 16 tiles).
void BM_Level4Local(benchmark::State& state) { read(state, false, 4, window(0, 0, 1024, 1024)); }
void BM_Level4Http(benchmark::State& state) { read(state, true, 4, window(0, 0, 1024, 1024)); }
void BM_OpenImageWindowsLocal(benchmark::State& state) { readWindowsOfOpenImage(state, false); }
void BM_OpenImageWindowsHttp(benchmark::State& state) { readWindowsOfOpenImage(state, true); }
// Opening and one 256 x 256 tile at full resolution.
void BM_OneTileLocal(benchmark::State& state) { read(state, false, 0, window(8192, 8192, 256, 256)); }
void BM_OneTileHttp(benchmark::State& state) { read(state, true, 0, window(8192, 8192, 256, 256)); }

BENCHMARK(BM_Window2048Local)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048Http)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImageWindowsLocal)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImageWindowsHttp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4Local)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4Http)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTileLocal)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTileHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
