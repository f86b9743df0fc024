// Reading a 256 MiB file through std::istream over FileBuffer against fread of the same sizes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include <vandrel/file/FileBuffer.h>

namespace {

// A whole multiple of the 1 MiB block written below, so the write loop ends on exactly this size
// after 256 blocks.
constexpr std::size_t kFileSize = 256u << 20;

// The file is written once, on first use, and removed when the benchmark binary exits.
class BenchFile {
 public:
  BenchFile() : path("/tmp/vd_filebuffer_bench_" + std::to_string(::getpid()) + ".bin") {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::vector<char> block(1 << 20);
    // The i * 31 term alone repeats every 256 bytes; i >> 9 shifts the pattern every 512, so byte
    // 0 is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 9));
    for (std::size_t written = 0; written < kFileSize; written += block.size())
      ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    // fclose comes first so that it runs even when ok is already false; it also flushes, so a
    // write error may surface only here.
    ok = std::fclose(f) == 0 && ok;
  }
  ~BenchFile() { std::remove(path.c_str()); }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  std::string path;
  bool ok = false;
};

const BenchFile& benchFile() {
  // Both benchmarks share this one file, and they ask for it before their timed loops, so writing
  // it is not measured.
  static BenchFile file;
  return file;
}

void BM_FileBufferIstream(benchmark::State& state) {
  const BenchFile& file = benchFile();
  if (!file.ok) {
    state.SkipWithError("cannot write the file in /tmp");
    return;
  }
  const auto chunk = static_cast<std::streamsize>(state.range(0));
  std::vector<char> dest(static_cast<std::size_t>(chunk));
  for (auto _ : state) {
    // Built anew in each iteration, so the timing includes opening and every pass starts at byte
    // 0.
    Vandrel::FileBuffer buffer(Vandrel::FileSpecification(file.path), 0);
    std::istream in(&buffer);
    std::size_t total = 0;
    while (in.read(dest.data(), chunk)) total += static_cast<std::size_t>(chunk);
    // The read that ends the loop may still deliver a partial chunk: with chunk 100, 2684354 full
    // reads leave 56 bytes, counted here.
    total += static_cast<std::size_t>(in.gcount());
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Fread(benchmark::State& state) {
  const BenchFile& file = benchFile();
  if (!file.ok) {
    state.SkipWithError("cannot write the file in /tmp");
    return;
  }
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<char> dest(chunk);
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    std::size_t total = 0;
    // Adding n rather than chunk counts the short last read too; the following read returns 0 and
    // ends the loop.
    for (std::size_t n; (n = std::fread(dest.data(), 1, chunk, f)) > 0;) total += n;
    std::fclose(f);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_FileBufferIstream)->Arg(1)->Arg(100)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
// The same sizes as above, so each row has its counterpart; size 1 mostly shows the cost per call.
BENCHMARK(BM_Fread)->Arg(1)->Arg(100)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
