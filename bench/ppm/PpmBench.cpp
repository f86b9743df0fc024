// Streaming a picture into a PPM file through the writer, against writing the same bytes with
// fwrite (and with fwrite then fsync, which the writer does before it renames the file).
#include <cstdio>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/ppm/PpmWriter.h>

#include "support/Picture.h"
#include "support/ScratchDir.h"
#include "support/TestTransformers.h"

namespace {

// One shared picture, built on first use, is written by three benchmarks that differ only in the
// path its bytes take to disk. The two baselines share fwriteBaseline, which writes a header and
// then blocks of rows, with a flag for the fsync. The writer benchmark installs a copying identity
// factory before it creates its first writer and hands over the picture in strips of the same 16
// rows.
const vdtest::Picture& picture() {
  static const vdtest::Picture p(4096, 4096, 3);  // 48 MiB
  return p;
}

void fwriteBaseline(benchmark::State& state, bool sync) {
  vdtest::ScratchDir dir;
  const vdtest::Picture& p = picture();
  const std::size_t row = std::size_t(p.width) * 3;
  for (auto _ : state) {
    std::FILE* f = std::fopen(dir.file("base.ppm").c_str(), "wb");
    // For this picture the header is P6, 4096 4096 and 255 on three lines, 17 bytes in all; they
    // are written but not counted in the throughput.
    const std::string header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    std::fwrite(header.data(), 1, header.size(), f);
    // Each call writes 16 whole rows, 196608 bytes, in 256 calls. The height must stay a multiple
    // of 16, because the last block is not shortened.
    for (int y = 0; y < p.height; y += 16) std::fwrite(&p.pixels[y * row], 1, row * 16, f);
    // Moves the bytes still held by stdio to the kernel first, since fsync acts only on what the
    // descriptor has received.
    std::fflush(f);
    if (sync) ::fsync(::fileno(f));
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.pixels.size()));
}

void BM_Fwrite(benchmark::State& state) { fwriteBaseline(state, false); }
void BM_FwriteFsync(benchmark::State& state) { fwriteBaseline(state, true); }

void BM_PpmWriter(benchmark::State& state) {
  vdtest::RegistryScope scope;
  Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::ScratchDir dir;
  const vdtest::Picture& p = picture();
  for (auto _ : state) {
    Vandrel::Ppm::PpmWriter writer{Vandrel::FileSpecification(dir.file("out.ppm"))};
    vdtest::fill(writer, p, 16);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.pixels.size()));
}

}  // namespace

BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PpmWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
