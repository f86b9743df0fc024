// Reading a cloud-optimized TIFF over loopback HTTP against reading the same file locally. The
// fixture is a 16384 x 16384 RGB DEFLATE COG tiled 256 (written once per run, about a minute);
// counters give the requests and bytes of each read, as the local server counted them. The
// "Delayed" cases answer every request 20 ms late, as a store in a nearby region would: cold,
// signed as an S3 store's requests (the server checks every signature), and from the persistent
// block cache a previous process filled: asking the server whether the object changed (one
// request), or trusting an answer of the last hour (cacheMaxAge: no request).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <vandrel/common/Exception.h>

#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/support/Cancel.h>
#include <vandrel/support/HttpByteSource.h>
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
    mkdir(dir.file("bucket").c_str(), 0700);
    if (symlink(path.c_str(), dir.file("bucket/cog16k.tif").c_str()) != 0) std::abort();
    server = std::make_unique<vdtest::HttpTestServer>(dir.path());
  }
};

constexpr int kDelayMs = 20;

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

enum class Where { Local, Http, DelayedHttp, DelayedS3, DelayedCached, DelayedCachedTrusted };

// Each iteration opens the image afresh, as a new process would, so the remote one starts with an
// empty block cache in memory (the persistent one, where used, is filled before the first).
void read(benchmark::State& state, Where where, int level, const Rect& r) {
  Fixture& f = fixture();
  std::string at = where == Where::Local ? f.path : f.server->url("cog16k.tif");
  Support::HttpOptions http;
  vdtest::TempDir cache;
  f.server->reset();
  if (where == Where::DelayedS3) {
    f.server->command("s3 AKIDBENCH benchSecret us-east-1");
    at = "s3://bucket/cog16k.tif";
    http.storeSettings = {{"AWS_ACCESS_KEY_ID", "AKIDBENCH"},
                          {"AWS_SECRET_ACCESS_KEY", "benchSecret"},
                          {"AWS_REGION", "us-east-1"},
                          {"AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(f.server->port())}};
  }
  std::vector<uint8_t> block;
  if (where == Where::DelayedCached || where == Where::DelayedCachedTrusted) {
    http.cacheDir = cache.file("blocks");
    if (where == Where::DelayedCachedTrusted) http.cacheMaxAge = 3600;
    decode(openImage(at, http), level, r, block);
  }
  if (where != Where::Local && where != Where::Http) f.server->command("delay " + std::to_string(kDelayMs));
  const vdtest::HttpTestServer::Stats before = f.server->stats();
  for (auto _ : state) {
    SmartPointer<ImageSource> source = openImage(at, http);
    decode(source, level, r, block);
    benchmark::DoNotOptimize(block.data());
  }
  f.server->command("delay 0");
  vdtest::HttpTestServer::Stats s = f.server->stats();
  s.requests -= before.requests;
  s.bytes -= before.bytes;
  f.server->reset();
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
const Rect kWindow = window(4096, 4096, 2048, 2048);
void BM_Window2048Local(benchmark::State& state) { read(state, Where::Local, 0, kWindow); }
void BM_Window2048Http(benchmark::State& state) { read(state, Where::Http, 0, kWindow); }
void BM_Window2048Delayed(benchmark::State& state) { read(state, Where::DelayedHttp, 0, kWindow); }
void BM_Window2048DelayedS3(benchmark::State& state) { read(state, Where::DelayedS3, 0, kWindow); }
void BM_Window2048DelayedCached(benchmark::State& state) { read(state, Where::DelayedCached, 0, kWindow); }
void BM_Window2048DelayedCachedTrusted(benchmark::State& state) {
  read(state, Where::DelayedCachedTrusted, 0, kWindow);
}
// The whole of level 4 (1024 x 1024, 16 tiles).
const Rect kLevel4 = window(0, 0, 1024, 1024);
void BM_Level4Local(benchmark::State& state) { read(state, Where::Local, 4, kLevel4); }
void BM_Level4Http(benchmark::State& state) { read(state, Where::Http, 4, kLevel4); }
void BM_Level4Delayed(benchmark::State& state) { read(state, Where::DelayedHttp, 4, kLevel4); }
void BM_Level4DelayedCached(benchmark::State& state) { read(state, Where::DelayedCached, 4, kLevel4); }
void BM_Level4DelayedCachedTrusted(benchmark::State& state) { read(state, Where::DelayedCachedTrusted, 4, kLevel4); }
void BM_OpenImageWindowsLocal(benchmark::State& state) { readWindowsOfOpenImage(state, false); }
void BM_OpenImageWindowsHttp(benchmark::State& state) { readWindowsOfOpenImage(state, true); }
// Opening and one 256 x 256 tile at full resolution.
void BM_OneTileLocal(benchmark::State& state) { read(state, Where::Local, 0, window(8192, 8192, 256, 256)); }
void BM_OneTileHttp(benchmark::State& state) { read(state, Where::Http, 0, window(8192, 8192, 256, 256)); }
void BM_OneTileDelayedS3(benchmark::State& state) { read(state, Where::DelayedS3, 0, window(8192, 8192, 256, 256)); }

// Ctrl-C while the server is silent: the time from the interrupt being asked to the read giving
// up (the counters, in milliseconds), against the 30 s a stalled request would otherwise wait.
void BM_CancelStalledRead(benchmark::State& state) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir dir;
  dir.write("data.bin", std::string(size_t(1) << 20, 'x'));
  vdtest::HttpTestServer server(dir.path());
  Support::HttpOptions o;
  o.headerSize = o.grownHeaderSize = 16 * 1024;
  Support::HttpByteSource source(server.url("data.bin"), o);
  server.fault("stall", -1, "30");
  using Clock = std::chrono::steady_clock;
  double total = 0, worst = 0;
  for (auto _ : state) {
    std::atomic<bool> asked{false};
    Clock::time_point askedAt;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      askedAt = Clock::now();
      asked = true;
    });
    {
      Support::CancelScope scope([&] { return asked.load(); });
      char b[16];
      try {
        source.readAt(512 * 1024, b, sizeof b);
      } catch (const Interrupt&) {
      }
    }
    const Clock::time_point end = Clock::now();
    stopper.join();
    const double ms = std::chrono::duration<double, std::milli>(end - askedAt).count();
    total += ms;
    worst = std::max(worst, ms);
  }
  state.counters["cancel_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_cancel_ms"] = worst;
}

BENCHMARK(BM_Window2048Local)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048Http)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048Delayed)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048DelayedS3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048DelayedCached)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2048DelayedCachedTrusted)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImageWindowsLocal)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImageWindowsHttp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4Local)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4Http)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4Delayed)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4DelayedCached)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level4DelayedCachedTrusted)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTileLocal)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTileHttp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTileDelayedS3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelStalledRead)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
