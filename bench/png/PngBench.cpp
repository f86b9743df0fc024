// Streaming a picture into a PNG file through the writer, against libpng encoding the same rows
// with the same settings straight into a file (the codec floor).
#include <csetjmp>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <png.h>

#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/png/PngWriter.h>

#include "support/Picture.h"
#include "support/ScratchDir.h"
#include "support/TestTransformers.h"

namespace {

// One RGB picture, built on first use and kept for the life of the process, feeds both benchmarks,
// so they encode identical pixels at the same compression level. The floor calls encode once per
// iteration on a file it opens itself, while the writer benchmark first installs an identity
// factory for copying and then fills a new writer per iteration. Both report throughput in
// uncompressed pixel bytes, so a smaller output file does not change the rate.
const vdtest::Picture& picture() {
  static const vdtest::Picture p(2048, 2048, 3);  // 12 MiB
  return p;
}

bool encode(const vdtest::Picture& p, std::FILE* f, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so a failure in any call below ends in
  // this branch, which frees both structs before returning false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed without padding: row y starts at y * 2048 * 3, so row 2 begins at byte 12288.
  for (int y = 0; y < p.height; ++y) png_write_row(png, &p.pixels[std::size_t(y) * p.width * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void BM_LibpngFloor(benchmark::State& state) {
  vdtest::ScratchDir dir;
  const vdtest::Picture& p = picture();
  for (auto _ : state) {
    std::FILE* f = std::fopen(dir.file("floor.png").c_str(), "wb");
    // SkipWithError does not leave the loop body, so the file is still closed below.
    if (!encode(p, f, int(state.range(0)))) state.SkipWithError("libpng failed");
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.pixels.size()));
}

void BM_PngWriter(benchmark::State& state) {
  vdtest::RegistryScope scope;
  Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::ScratchDir dir;
  const vdtest::Picture& p = picture();
  for (auto _ : state) {
    // The writer lives for one iteration, so its construction and destruction are timed with the
    // rows.
    Vandrel::Png::PngWriter writer{Vandrel::FileSpecification(dir.file("out.png"))};
    writer.setCompressionLevel(int(state.range(0)));
    vdtest::fill(writer, p, 128);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.pixels.size()));
}

}  // namespace

BENCHMARK(BM_LibpngFloor)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWriter)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
