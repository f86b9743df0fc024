// Streaming a picture into a JPEG file through the writer, against libjpeg encoding the same rows
// at the same quality straight into a file (the codec floor); and decoding whole levels and a
// window against a whole decode with libjpeg; and a large conversion in bounded memory.
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/jpeg/JpegFormat.h>
#include <vandrel/jpeg/JpegWriter.h>
#include <vandrel/ppm/PpmWriter.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSource.h>

#include "support/Picture.h"
#include "support/ScratchDir.h"
#include "support/TestTransformers.h"

namespace {

const vdtest::Picture& picture() {
  static const vdtest::Picture p(4096, 4096, 3);  // 48 MiB
  return p;
}

// libjpeg's own error exit ends the process, which is what a benchmark wants.
void encode(const vdtest::Picture& p, std::FILE* f, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (quality >= 90)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(&p.pixels[std::size_t(c.next_scanline) * p.width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
}

void BM_LibjpegEncodeFloor(benchmark::State& state) {
  vdtest::ScratchDir dir;
  for (auto _ : state) {
    std::FILE* f = std::fopen(dir.file("floor.jpg").c_str(), "wb");
    encode(picture(), f, int(state.range(0)));
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture().pixels.size()));
}

void BM_JpegWriter(benchmark::State& state) {
  vdtest::RegistryScope scope;
  Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::ScratchDir dir;
  for (auto _ : state) {
    Vandrel::Jpeg::JpegWriter writer{Vandrel::FileSpecification(dir.file("out.jpg"))};
    writer.setQuality(int(state.range(0)));
    vdtest::fill(writer, picture(), 128);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture().pixels.size()));
}

// One file for the decode benchmarks, written once.
const std::string& encodedFile() {
  static vdtest::ScratchDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("read.jpg");
    std::FILE* f = std::fopen(p.c_str(), "wb");
    encode(picture(), f, 90);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_LibjpegDecodeFloor(benchmark::State& state) {
  const std::string& path = encodedFile();
  std::vector<unsigned char> row(std::size_t(picture().width) * 3);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
  }
}

// Decodes a window of a level into a buffer that keeps one strip, as a conversion does.
void decodeStrips(Vandrel::ImageSourceImp& source, int level, const Vandrel::ImageDecoder::Rect& window) {
  Vandrel::PassThroughImageBuffer buffer(source.getDefaultPixel().getProperties());
  buffer.setStripHeight(128);
  buffer.resize(Vandrel::_dimension<int>(window.getWidth(), window.getHeight()));
  std::unique_ptr<Vandrel::ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(level);
  decoder->setSupport(window);
  buffer.begin();
  decoder->initialize();
  decoder->decode(buffer);
  decoder->finish();
  buffer.end();
}

// Level 0 whole, level 3 whole, and a 512 x 512 window in the middle of level 0.
void BM_JpegDecode(benchmark::State& state) {
  vdtest::RegistryScope scope;
  Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  auto source = Vandrel::Jpeg::open(Vandrel::FileSpecification(encodedFile()));
  using Vandrel::_point;
  using Rect = Vandrel::ImageDecoder::Rect;
  const int what = int(state.range(0));
  const Rect window = what == 3   ? Rect(_point<int>(0, 0, 0), _point<int>(511, 511, 0))
                      : what == 0 ? Rect(_point<int>(0, 0, 0), _point<int>(4095, 4095, 0))
                                  : Rect(_point<int>(1792, 1792, 0), _point<int>(2303, 2303, 0));
  for (auto _ : state) decodeStrips(*source->imp(), what == 3 ? 3 : 0, window);
}

// A 16384 x 16384 RGB conversion, JPEG file into a PPM file through the navigator, strip by strip;
// the source file itself is written strip by strip from rows made on the fly. Reports the
// process's peak resident memory (run alone: --benchmark_filter=Streaming).
void BM_StreamingConversion(benchmark::State& state) {
  vdtest::RegistryScope scope;
  Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::ScratchDir dir;
  const int side = 16384;
  const Vandrel::ImageBufferInfo rgb(Vandrel::ImageBufferInfo::Interleaved, Vandrel::ColorSpace::RGB,
                                     Vandrel::ImageBufferInfo::UInt8);
  {
    Vandrel::Jpeg::JpegWriter writer{Vandrel::FileSpecification(dir.file("big.jpg"))};
    writer.setProperties(rgb);
    writer.setStripHeight(64);
    writer.resize(Vandrel::_dimension<int>(side, side));
    std::vector<unsigned char> rows(std::size_t(side) * 3 * 64);
    writer.begin();
    while (writer.hasMoreStrips()) {
      const auto strip = writer.getCurrentStripRect();
      for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = (unsigned char)((i / 3 % side) / 64 + strip.ul.y / 64 + i % 3 * 80);
      writer.load(rows.data(), Vandrel::_dimension<int>(side, strip.getHeight()), side * 3, rgb,
                  Vandrel::_point<int>(0, 0, 0));
      writer.nextStrip();
    }
    writer.end();
  }
  for (auto _ : state) {
    Vandrel::ImageNavigator nav(Vandrel::Jpeg::open(Vandrel::FileSpecification(dir.file("big.jpg"))));
    nav.fullExtent();
    Vandrel::Ppm::PpmWriter out{Vandrel::FileSpecification(dir.file("big.ppm"))};
    out.setProperties(rgb);
    out.setStripHeight(64);
    nav.loadImage(out);
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * side * int64_t(side) * 3);
}

}  // namespace

BENCHMARK(BM_StreamingConversion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibjpegEncodeFloor)->Arg(75)->Arg(95)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWriter)->Arg(75)->Arg(95)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegDecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode)->Arg(0)->Arg(3)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();
