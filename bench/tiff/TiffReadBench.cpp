// Reading a 16384 x 16384 RGB file tiled in 256 (uncompressed and DEFLATE, with internal levels
// 1 to 6): a 2048 x 2048 window at full resolution, the whole of level 3, a 1024 x 1024 window of
// level 2, and the whole image streamed through a FileImageBuffer. Baselines in the same binary:
// the raw bytes of the same tiles (TIFFReadRawTile) copied into place (the I/O floor) and, for
// DEFLATE, those bytes inflated on one thread with libdeflate (the decode floor).

#include <benchmark/benchmark.h>

#include <libdeflate.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>
#include <vandrel/image/FileImageBuffer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/tiff/TiffFormat.h>

using namespace Vandrel;

namespace {

// Builds one tiled pyramid file per compression on first request and then times several ways of
// getting pixels out of it. The plug-in benchmarks go through decode, which drives a new decoder
// into a buffer, while the floors take raw tiles from libtiff and place or inflate them directly.
// A Request gives each of them its level and window. The thread count of the pool and the tile
// cache size are settings that outlive a benchmark, so each one that changes them sets them again
// before it returns.
constexpr int kSide = 16384;
constexpr int kTile = 256;

// The multiplied coordinates are mixed and only the top three bits kept, giving noise from 0 to 7
// over slow ramps, and the sum wraps at 256. For x 8, y 16, band 1 and level 0 the terms are 2, 6,
// 50 and noise 7, which gives 65. The value depends only on the arguments, so a rebuilt fixture
// has the same pixels.
uint8_t value(int x, int y, int band, int level) {
  const uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 29;
  return static_cast<uint8_t>(((x >> 2) + (y >> 3) * 3 + band * 50 + level * 20 + noise) & 255);
}

// Files for the exit handler to delete. This vector is constructed before the handler is
// registered, so it is still alive when the handler runs.
std::vector<std::string> made;

// The fixture for a compression, written once per process and deleted at exit.
const std::string& fixture(uint16_t compression) {
  // Slot 0 is the uncompressed file; every other compression shares slot 1, so a third kind would
  // need a slot of its own.
  static std::string paths[2];
  std::string& path = paths[compression == COMPRESSION_NONE ? 0 : 1];
  // A path that is already set means the file was written earlier in this process.
  if (!path.empty()) return path;
  // The process id keeps benchmark runs going on at the same time from overwriting each other's
  // files.
  path = "/tmp/vd_tiff_bench_" + std::to_string(getpid()) + (compression == COMPRESSION_NONE ? "_raw.tif" : "_zip.tif");
  TIFFSetWarningHandler(nullptr);
  // The 8 in the mode selects BigTIFF, which has 64-bit offsets.
  TIFF* tif = TIFFOpen(path.c_str(), "w8");
  std::vector<uint8_t> tile(size_t(kTile) * kTile * 3);
  // The side halves from 16384 down to 256 at level 6, which is exactly one tile, so no level has
  // a partly filled tile at its edge.
  for (int level = 0, side = kSide; level <= 6; ++level, side /= 2) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // This tag belongs to the DEFLATE codec and is known only once the compression field has been
    // set, so it must follow it.
    if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    // Level 0 is left unmarked as the full-resolution image; the smaller ones are flagged as
    // reduced copies of it.
    if (level) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    for (int ty = 0; ty < side; ty += kTile)
      for (int tx = 0; tx < side; tx += kTile) {
        for (int y = 0; y < kTile; ++y)
          for (int x = 0; x < kTile; ++x)
            for (int b = 0; b < 3; ++b) tile[(size_t(y) * kTile + x) * 3 + b] = value(tx + x, ty + y, b, level);
        TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
      }
    // Finishes this level's directory and starts an empty one, which is why every field is set
    // again on each pass. Directory n therefore holds level n, and floorOf and inflateOnPool rely
    // on that.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  made.push_back(path);
  // The initializer of a static runs once, so the handler is registered once although two files
  // may be made; it removes whatever made holds at exit. The comma expression discards atexit's
  // result and yields true.
  static bool cleanup = (std::atexit([] {
                           for (const std::string& p : made) std::remove(p.c_str());
                         }),
                         true);
  (void)cleanup;
  return path;
}

// A window in pixels of the given level, not of the full-resolution image; x0 and y0 are its top
// left corner.
struct Request {
  int level, x0, y0, width, height;
};

const Request kWindow{0, 4096, 4096, 2048, 2048};
// Level 3 is 16384 / 8 = 2048 pixels on a side, so this window is the whole level.
const Request kLevel3{3, 0, 0, 2048, 2048};
const Request kLevel2Window{2, 1024, 1024, 1024, 1024};

// Level and support are chosen before initialize, and decoding runs between the buffer's begin and
// end. The decoder is created and destroyed in here, so its setup is part of each timed iteration.
void decode(const ImageSource& source, const Request& r, ImageBuffer& buffer) {
  std::unique_ptr<ImageDecoder> decoder(source.createDecoder());
  decoder->setLevel(r.level);
  // The rectangle's second corner is inclusive, hence the - 1: a window of 2048 from 4096 ends at
  // 6143.
  decoder->setSupport(
      ImageDecoder::Rect(_point<int>(r.x0, r.y0, 0), _point<int>(r.x0 + r.width - 1, r.y0 + r.height - 1, 0)));
  decoder->initialize();
  buffer.begin();
  decoder->decode(buffer);
  buffer.end();
  decoder->finish();
}

// The plug-in: state.range(0) threads, the tile cache off so that every iteration reads.
void readWith(benchmark::State& state, uint16_t compression, const Request& r) {
  registerStandardFormats();
  // Opened once outside the loop, so parsing the file's directories at opening is not timed here;
  // stream opens the source inside its loop.
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(fixture(compression)));
  Support::ThreadPool::setThreads(static_cast<int>(state.range(0)));
  Tiff::setDecodeThreads(0);
  Tiff::setTileCacheBytes(0);
  ImageBuffer buffer;
  buffer.resize(_dimension<int>(r.width, r.height));
  // Equal to the tile side, and all three windows start on a tile boundary.
  buffer.setStripHeight(256);
  for (auto _ : state) {
    decode(*source, r, buffer);
    benchmark::DoNotOptimize(buffer.getData());
  }
  // Leaves a 32 MiB cache for benchmarks that run later, such as stream, which does not set the
  // size itself.
  Tiff::setTileCacheBytes(uint64_t(32) << 20);
  Support::ThreadPool::setThreads(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * r.width * r.height * 3);
}

// The floors: the same tiles' raw bytes (inflated for DEFLATE) copied into a window, one thread.
void floorOf(benchmark::State& state, uint16_t compression, const Request& r, bool inflate) {
  TIFFSetWarningHandler(nullptr);
  // The m turns off libtiff's memory mapping, so tiles are fetched with read calls.
  TIFF* tif = TIFFOpen(fixture(compression).c_str(), "rm");
  TIFFSetDirectory(tif, static_cast<tdir_t>(r.level));
  // The raw buffer has room for twice a tile's pixels, because DEFLATE can make incompressible
  // data slightly larger than it was.
  std::vector<uint8_t> out(size_t(r.width) * r.height * 3), raw(size_t(kTile) * kTile * 3 * 2),
      tile(size_t(kTile) * kTile * 3);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // First and last tile rows that touch the window, both inclusive: for kWindow 4096 / 256 = 16
    // to 6143 / 256 = 23, so 8 rows of 8 tiles.
    for (int ty = r.y0 / kTile; ty <= (r.y0 + r.height - 1) / kTile; ++ty)
      for (int tx = r.x0 / kTile; tx <= (r.x0 + r.width - 1) / kTile; ++tx) {
        // TIFFComputeTile takes pixel coordinates, so the tile numbers are scaled back up.
        const uint32_t index = TIFFComputeTile(tif, uint32_t(tx * kTile), uint32_t(ty * kTile), 0, 0);
        const tmsize_t n = TIFFReadRawTile(tif, index, raw.data(), static_cast<tmsize_t>(raw.size()));
        const uint8_t* pixels = raw.data();
        if (inflate) {
          size_t got = 0;
          libdeflate_zlib_decompress(inflater, raw.data(), size_t(n), tile.data(), tile.size(), &got);
          pixels = tile.data();
        }
        for (int y = 0; y < kTile; ++y) {
          // Position of this tile row in the window; either value is negative when the tile begins
          // above or to the left of it.
          const int oy = ty * kTile + y - r.y0, ox = tx * kTile - r.x0;
          if (oy < 0 || oy >= r.height) continue;
          // Clips the tile's columns to the window. With a window of 500 from x 300, tile 1 has ox
          // = 256 - 300 = -44, so columns 44 to 255 are copied to window column 0 onwards. The
          // windows used here are aligned, so whole tile rows are copied.
          const int x0 = std::max(0, -ox), x1 = std::min(kTile, r.width - ox);
          std::memcpy(out.data() + (size_t(oy) * r.width + ox + x0) * 3, pixels + (size_t(y) * kTile + x0) * 3,
                      size_t(x1 - x0) * 3);
        }
      }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(inflater);
  TIFFClose(tif);
  state.SetBytesProcessed(int64_t(state.iterations()) * r.width * r.height * 3);
}

// Inflating the window's tiles (read once beforehand) on state.range(0) threads of the shared pool:
// what the machine allows for thread scaling, without any TIFF reading.
void inflateOnPool(benchmark::State& state, const Request& r) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(fixture(COMPRESSION_ADOBE_DEFLATE).c_str(), "rm");
  TIFFSetDirectory(tif, static_cast<tdir_t>(r.level));
  std::vector<std::vector<uint8_t>> raw;
  for (int ty = r.y0 / kTile; ty <= (r.y0 + r.height - 1) / kTile; ++ty)
    for (int tx = r.x0 / kTile; tx <= (r.x0 + r.width - 1) / kTile; ++tx) {
      std::vector<uint8_t> bytes(size_t(kTile) * kTile * 3 * 2);
      const uint32_t index = TIFFComputeTile(tif, uint32_t(tx * kTile), uint32_t(ty * kTile), 0, 0);
      // Shrinks the buffer to the bytes actually read, since its size is later passed as the
      // length of the compressed input.
      bytes.resize(size_t(TIFFReadRawTile(tif, index, bytes.data(), static_cast<tmsize_t>(bytes.size()))));
      raw.push_back(std::move(bytes));
    }
  TIFFClose(tif);
  Support::ThreadPool::setThreads(static_cast<int>(state.range(0)));
  // One output per tile, allocated before the timing, so no two tasks write to the same memory.
  std::vector<std::vector<uint8_t>> tiles(raw.size(), std::vector<uint8_t>(size_t(kTile) * kTile * 3));
  for (auto _ : state) {
    Support::ThreadPool::shared().parallelFor(static_cast<int>(raw.size()), [&](int i) {
      // A libdeflate decompressor must not be used by two threads at once, so each task makes its
      // own; that cost is part of the measured time.
      libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
      size_t got = 0;
      libdeflate_zlib_decompress(inflater, raw[size_t(i)].data(), raw[size_t(i)].size(), tiles[size_t(i)].data(),
                                 tiles[size_t(i)].size(), &got);
      libdeflate_free_decompressor(inflater);
    });
    benchmark::DoNotOptimize(tiles.data());
  }
  Support::ThreadPool::setThreads(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * r.width * r.height * 3);
}

// Finds the line for peak resident memory; the label is six characters long, and atol skips the
// blanks after it and stops at the unit. Returns -1 if there is no such line.
long residentPeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The whole image through a file buffer in strips of 64 rows, with the peak resident memory of the
// streaming alone (the peak is reset before it).
void stream(benchmark::State& state, uint16_t compression) {
  registerStandardFormats();
  const std::string& path = fixture(compression);
  Support::ThreadPool::setThreads(static_cast<int>(state.range(0)));
  const std::string out = path + ".raw";
  long peak = 0, before = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Read just after the reset, so it shows what the process already held before streaming, to be
    // set against peak.
    before = residentPeakKiB();
    SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
    FileImageBuffer buffer{FileSpecification(out)};
    buffer.resize(_dimension<int>(kSide, kSide));
    buffer.setStripHeight(64);
    decode(*source, Request{0, 0, 0, kSide, kSide}, buffer);
    peak = residentPeakKiB();
  }
  std::remove(out.c_str());
  Support::ThreadPool::setThreads(0);
  state.counters["peak_MiB"] = double(peak) / 1024.0;
  state.counters["start_MiB"] = double(before) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

}  // namespace

// Each use registers two benchmarks: the plug-in at four thread counts and a floor on one thread,
// with _io_floor pasted onto the name. The plug-in is measured in wall-clock time because work
// done on pool threads does not show in the calling thread's CPU time. The last statement has no
// semicolon; the use supplies it.
#define VD_READS(name, compression, request)              \
  BENCHMARK_CAPTURE(readWith, name, compression, request) \
      ->Arg(1)                                            \
      ->Arg(2)                                            \
      ->Arg(4)                                            \
      ->Arg(8)                                            \
      ->UseRealTime()                                     \
      ->Unit(benchmark::kMillisecond);                    \
  BENCHMARK_CAPTURE(floorOf, name##_io_floor, compression, request, false)->Unit(benchmark::kMillisecond)

VD_READS(raw_window_2048, COMPRESSION_NONE, kWindow);
VD_READS(raw_level3_whole, COMPRESSION_NONE, kLevel3);
VD_READS(raw_level2_window_1024, COMPRESSION_NONE, kLevel2Window);
// For DEFLATE the I/O floor copies bytes that are still compressed as if they were pixels. The
// copied picture has no meaning, only its time counts, and raw is large enough for a full tile to
// be read from it.
VD_READS(zip_window_2048, COMPRESSION_ADOBE_DEFLATE, kWindow);
VD_READS(zip_level3_whole, COMPRESSION_ADOBE_DEFLATE, kLevel3);
VD_READS(zip_level2_window_1024, COMPRESSION_ADOBE_DEFLATE, kLevel2Window);
BENCHMARK_CAPTURE(floorOf, zip_window_2048_decode_floor, COMPRESSION_ADOBE_DEFLATE, kWindow, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floorOf, zip_level3_whole_decode_floor, COMPRESSION_ADOBE_DEFLATE, kLevel3, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floorOf, zip_level2_window_1024_decode_floor, COMPRESSION_ADOBE_DEFLATE, kLevel2Window, true)
    ->Unit(benchmark::kMillisecond);
// Covers the same 64 tiles as zip_window_2048 above at the same thread counts, so the two can be
// compared count by count.
BENCHMARK_CAPTURE(inflateOnPool, zip_window_2048, kWindow)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// A single iteration, so the memory counters, which keep only the last iteration's values,
// describe the whole run.
BENCHMARK_CAPTURE(stream, raw_whole_image, COMPRESSION_NONE)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream, zip_whole_image, COMPRESSION_ADOBE_DEFLATE)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
