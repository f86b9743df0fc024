// Streaming a 16384 x 16384 UInt8 RGB image (768 MiB) to a file through FileImageBuffer, beside
// plain fwrite of the same strips, with the peak resident memory of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <vandrel/image/FileImageBuffer.h>

#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

constexpr int kSide = 16384;
constexpr int kStripRows = 128;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * 3;
constexpr std::size_t kImageBytes = kRowBytes * kSide;

std::string outputPath() { return "/tmp/vd_image_bench_stream.raw"; }

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Streams the image once; with sample set, returns the largest resident-memory growth seen after
// any strip, in KiB, over what the process held before the buffer existed (the decoded strip
// included).
long streamOnce(const std::string& path, const std::vector<unsigned char>& decoded, bool sample, bool& complete) {
  const ImageBufferInfo info;
  vdtest::CopyTransformer copy;
  const long before = sample ? residentKiB() : 0;
  long peak = before;
  FileImageBuffer b{FileSpecification(path)};
  b.resize(_dimension<int>(kSide, kSide));
  b.setStripHeight(kStripRows);
  b.begin();
  while (b.hasMoreStrips()) {
    b.load(decoded.data(), b.getCurrentStripRect().getDimensions(), static_cast<int>(kRowBytes), info,
           _point<int>(0, 0, 0), copy);
    b.nextStrip();
    if (sample) peak = std::max(peak, residentKiB());
  }
  b.end();
  complete = b.getNumBytesWritten() == kImageBytes;
  return peak - before;
}

void BM_FileImageBufferStream(benchmark::State& state) {
  const std::string path = outputPath();
  const std::vector<unsigned char> decoded(kRowBytes * kStripRows, 42);
  bool complete = true;
  // A first pass, untimed, samples the resident memory after every strip.
  const long growth = streamOnce(path, decoded, true, complete);
  for (auto _ : state) {
    streamOnce(path, decoded, false, complete);
    if (!complete) state.SkipWithError("short file");
  }
  std::remove(path.c_str());
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["rss_MiB"] = static_cast<double>(residentKiB()) / 1024.0;
  state.counters["strip_MiB"] = static_cast<double>(kRowBytes * kStripRows) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_FileImageBufferStream)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The disk's share: the same strips written with fwrite, nothing else.
void BM_FwriteBaseline(benchmark::State& state) {
  const std::string path = outputPath();
  std::vector<unsigned char> strip(kRowBytes * kStripRows, 42);
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      state.SkipWithError("cannot open the output file");
      break;
    }
    for (std::size_t at = 0; at < kImageBytes; at += strip.size()) std::fwrite(strip.data(), 1, strip.size(), f);
    std::fclose(f);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_FwriteBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
