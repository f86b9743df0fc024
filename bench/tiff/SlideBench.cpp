// A slide as scanners write it: 16384 x 16384 RGB in 256-pixel JPEG tiles (YCbCr 4:2:0, quality
// 80), a stripped thumbnail, levels at a quarter and a sixteenth, a label and a macro image, the
// scanner's description. Jobs: a 1024 x 1024 region at full resolution (a different one each
// iteration, so no cache helps) and a 1024-pixel thumbnail (open the slide, read its smallest
// level at least that large). The peer is OpenSlide's C library, loaded when it is installed
// (Debian libopenslide0), on the same file in the same run; its regions are read with
// openslide_read_region, and the plug-in's on the shared pool (threads: the argument).

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/tiff/TiffFormat.h>

using namespace Vandrel;

namespace {

constexpr int kSide = 16384;
constexpr int kTile = 256;
constexpr int kRegion = 1024;
constexpr const char* kDescription =
    "Aperio Image Library v12.0.15\r\n16384x16384 [0,0 16384x16384] (256x256) JPEG/RGB Q=80|AppMag = 20|MPP = 0.5";

// Stain-like texture: smooth blobs with fine noise, so that JPEG works as on tissue.
uint8_t value(int x, int y, int band) {
  const uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 28;
  const int blob = ((x >> 5) * 37 + (y >> 5) * 91) % 97;
  return static_cast<uint8_t>(std::min(255, 120 + blob + int(noise) + band * 25));
}

// A directory of w x h 8-bit RGB pixels, its subfile type and description.
void startDirectory(TIFF* tif, int w, int h, uint32_t subfile, const char* description) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
}

void writeLevel(TIFF* tif, int side, int scale) {
  startDirectory(tif, side, side, 0, kDescription);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
  TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
  std::vector<uint8_t> tile(size_t(kTile) * kTile * 3);
  for (int ty = 0; ty < side; ty += kTile)
    for (int tx = 0; tx < side; tx += kTile) {
      for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
          for (int b = 0; b < 3; ++b)
            tile[(size_t(y) * kTile + x) * 3 + b] = value((tx + x) * scale, (ty + y) * scale, b);
      TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
    }
  TIFFWriteDirectory(tif);
}

void writeStripped(TIFF* tif, int w, int h, uint32_t subfile, const char* description) {
  startDirectory(tif, w, h, subfile, description);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < 3; ++b) row[size_t(x) * 3 + b] = value(x * (kSide / w), y * (kSide / w), b);
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  TIFFWriteDirectory(tif);
}

const std::string& slide() {
  // Made once per process, removed at exit (the name outlives the static destructors).
  static const std::string* path = [] {
    auto* p = new std::string("/tmp/vd_slide_bench_" + std::to_string(getpid()) + ".svs");
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(p->c_str(), "w8");
    writeLevel(tif, kSide, 1);
    writeStripped(tif, 1024, 1024, 0, "Aperio Image Library v12.0.15\r\n16384x16384 -> 1024x1024 - |AppMag = 20");
    writeLevel(tif, kSide / 4, 4);
    writeLevel(tif, kSide / 16, 16);
    writeStripped(tif, 400, 400, FILETYPE_REDUCEDIMAGE, "Aperio Image Library v12.0.15\r\nlabel 400x400");
    writeStripped(tif, 1200, 400, FILETYPE_REDUCEDIMAGE | 8, "Aperio Image Library v12.0.15\r\nmacro 1200x400");
    TIFFClose(tif);
    std::atexit([] { std::remove(slide().c_str()); });
    return p;
  }();
  return *path;
}

// The n-th region: corners off the tile grid, walking the slide.
std::pair<int, int> regionAt(int64_t n) {
  const int across = kSide / kRegion - 1;
  return {int(n % across) * kRegion + kTile / 2, int((n / across) % across) * kRegion + kTile / 2};
}

void decode(const ImageSource& source, int level, int x0, int y0, int w, int h, ImageBuffer& buffer) {
  std::unique_ptr<ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(level);
  decoder->setSupport(ImageDecoder::Rect(_point<int>(x0, y0, 0), _point<int>(x0 + w - 1, y0 + h - 1, 0)));
  decoder->initialize();
  buffer.begin();
  decoder->decode(buffer);
  buffer.end();
  decoder->finish();
}

void regionOurs(benchmark::State& state) {
  registerStandardFormats();
  SmartPointer<ImageSource> source = openImage(slide());
  Support::ThreadPool::setThreads(static_cast<int>(state.range(0)));
  Tiff::setTileCacheBytes(0);
  ImageBuffer buffer;
  buffer.resize(_dimension<int>(kRegion, kRegion));
  buffer.setStripHeight(256);
  int64_t n = 0;
  for (auto _ : state) {
    const auto at = regionAt(n++);
    decode(*source, 0, at.first, at.second, kRegion, kRegion, buffer);
    benchmark::DoNotOptimize(buffer.getData());
  }
  Tiff::setTileCacheBytes(uint64_t(32) << 20);
  Support::ThreadPool::setThreads(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * kRegion * kRegion * 3);
}

// The smallest level at least 1024 pixels across, read whole, the slide opened anew each time.
void thumbnailOurs(benchmark::State& state) {
  registerStandardFormats();
  Support::ThreadPool::setThreads(static_cast<int>(state.range(0)));
  slide();  // written before the timing starts
  ImageBuffer buffer;
  for (auto _ : state) {
    SmartPointer<ImageSource> source = openImage(slide());
    int level = 0;
    while (level + 1 < source->getNumLevels() && (kSide >> (level + 1)) >= 1024) ++level;
    const int side = kSide >> level;
    buffer.resize(_dimension<int>(side, side));
    buffer.setStripHeight(256);
    decode(*source, level, 0, 0, side, side, buffer);
    benchmark::DoNotOptimize(buffer.getData());
  }
  Support::ThreadPool::setThreads(0);
}

struct OpenSlide {
  OpenSlide() {
    lib = dlopen("libopenslide.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "openslide_open"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "openslide_close"));
    bestLevel = reinterpret_cast<decltype(bestLevel)>(dlsym(lib, "openslide_get_best_level_for_downsample"));
    levelSize = reinterpret_cast<decltype(levelSize)>(dlsym(lib, "openslide_get_level_dimensions"));
    readRegion = reinterpret_cast<decltype(readRegion)>(dlsym(lib, "openslide_read_region"));
    if (!open || !close || !bestLevel || !levelSize || !readRegion) lib = nullptr;
  }
  void* lib = nullptr;
  void* (*open)(const char*) = nullptr;
  void (*close)(void*) = nullptr;
  int32_t (*bestLevel)(void*, double) = nullptr;
  void (*levelSize)(void*, int32_t, int64_t*, int64_t*) = nullptr;
  void (*readRegion)(void*, uint32_t*, int64_t, int64_t, int32_t, int64_t, int64_t) = nullptr;
};

const OpenSlide& openSlide() {
  static const OpenSlide peer;
  return peer;
}

void regionOpenSlide(benchmark::State& state) {
  const OpenSlide& peer = openSlide();
  if (!peer.lib) return state.SkipWithError("OpenSlide (libopenslide0) is not installed");
  void* osr = peer.open(slide().c_str());
  std::vector<uint32_t> argb(size_t(kRegion) * kRegion);
  int64_t n = 0;
  for (auto _ : state) {
    const auto at = regionAt(n++);
    peer.readRegion(osr, argb.data(), at.first, at.second, 0, kRegion, kRegion);
    benchmark::DoNotOptimize(argb.data());
  }
  peer.close(osr);
  state.SetBytesProcessed(int64_t(state.iterations()) * kRegion * kRegion * 3);
}

// As OpenSlide's own thumbnails begin: the best level for the downsample, read whole.
void thumbnailOpenSlide(benchmark::State& state) {
  const OpenSlide& peer = openSlide();
  if (!peer.lib) return state.SkipWithError("OpenSlide (libopenslide0) is not installed");
  std::vector<uint32_t> argb;
  slide();
  for (auto _ : state) {
    void* osr = peer.open(slide().c_str());
    const int32_t level = peer.bestLevel(osr, double(kSide) / 1024);
    int64_t w = 0, h = 0;
    peer.levelSize(osr, level, &w, &h);
    argb.resize(size_t(w * h));
    peer.readRegion(osr, argb.data(), 0, 0, level, w, h);
    benchmark::DoNotOptimize(argb.data());
    peer.close(osr);
  }
}

}  // namespace

BENCHMARK(regionOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(regionOpenSlide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(thumbnailOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(thumbnailOpenSlide)->Unit(benchmark::kMillisecond)->UseRealTime();
