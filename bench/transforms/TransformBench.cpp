// The standard transformers on 4096 x 4096 images, each timed against memcpy of the destination's
// bytes in the same iterations (counter "vs_memcpy": memcpy's time over the transform's, so 1.0 is
// memcpy's bandwidth); and the fast nearest-entry search against the linear one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <vandrel/image/Clut.h>
#include <vandrel/transforms/FastClutLookUp.h>
#include <vandrel/transforms/StandardTransformers.h>

using namespace Vandrel;

namespace {

// Measures pixel transformers and palette searches on generated data with fixed seeds, so repeated
// runs see the same input. Each transformer benchmark is a small function made by a macro, which
// packs its arguments into a Case and passes it to runCase for buffers, setup and timing. The
// palette searches instead share one generated photograph and its 256 sampled colours, and look up
// every pixel either one at a time or in a single batch call.
constexpr int kSide = 4096;

// A stride of 0 or an empty map leaves what the ImageBufferInfo constructor set. A stride of 4
// with three colour samples describes padded pixels such as RGBx.
ImageBufferInfo layout(ColorSpace cs, ImageBufferInfo::SampleType t, int stride = 0, std::vector<int> map = {}) {
  ImageBufferInfo info(ImageBufferInfo::Interleaved, cs, t);
  if (stride) info.setStride(stride);
  if (!map.empty()) info.setSampleMap(map.data());
  return info;
}

// The stride counts samples, not bytes: 4096 pixels of 8-bit RGBx take 4096 * 4 * 1 = 16384 bytes.
// Rows have no padding at their end.
int rowBytesOf(const ImageBufferInfo& info, int width) { return width * info.stride() * info.bytesPerSample(); }

// A smooth picture with grain, in 8-bit RGB: what a photograph gives a palette search.
std::vector<unsigned char> photograph(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 rng(1);
  std::normal_distribution<double> grain(0, 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        // The wave frequencies depend on the channel k, so the three channels drift apart and the
        // picture holds many hues rather than shades of grey.
        const double v = 128 + 70 * std::sin(x * (0.004 + 0.002 * k) + y * 0.003) +
                         40 * std::cos(y * (0.006 - 0.001 * k) - x * 0.001 * k) + grain(rng);
        // The waves alone stay between 18 and 238, but the grain has no bound, and converting a
        // double outside 0 to 255 to unsigned char would be undefined.
        px[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      }
  return px;
}

// The macro fills these members by position from its arguments, so their order must match the
// benchmark lines below. Members left out keep their defaults: no window and no palettes.
struct Case {
  ImageBufferInfo src, dest;
  float window = kWindowNotSet, level = 0;
  bool srcPalette = false, destPalette = false;
};

// Sets up one transformer for the case, then alternates a memcpy and a transform in every
// iteration, so both meet the same machine conditions.
void runCase(benchmark::State& state, const Case& c) {
  const int w = kSide, h = kSide;
  const int srcRow = rowBytesOf(c.src, w), destRow = rowBytesOf(c.dest, w);
  const std::size_t destBytes = static_cast<std::size_t>(destRow) * h;
  std::vector<unsigned char> src(static_cast<std::size_t>(srcRow) * h);
  std::mt19937 rng(3);
  // Float samples are drawn as numbers because random bytes would include NaNs and infinities; for
  // integer types every bit pattern is a valid sample.
  if (c.src.getSampleType() == ImageBufferInfo::Float32) {
    std::uniform_real_distribution<float> value(-100.f, 4000.f);
    float* f = reinterpret_cast<float*>(src.data());
    for (std::size_t i = 0; i < src.size() / 4; ++i) f[i] = value(rng);
  } else {
    for (auto& b : src) b = static_cast<unsigned char>(rng());
  }
  std::vector<unsigned char> dest(destBytes), copy(destBytes);
  std::vector<unsigned char> copySource(destBytes, 7);

  auto t = Transforms::makeTransformer(c.dest, c.src);
  std::vector<unsigned char> entries(256 * 3);
  for (auto& e : entries) e = static_cast<unsigned char>(rng());
  Clut table(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, entries.data());
  // Done before the table is passed to the transformer, so the table it receives already has the
  // fast search.
  Transforms::useFastLookUp(table);
  if (c.srcPalette) t->setSrcClut(table);
  if (c.destPalette) t->setClut(table);
  t->setSrcWindow(c.window);
  t->setSrcLevel(c.level);
  t->setSource(src.data(), _dimension<int>(w, h), srcRow, c.src);
  t->setDestination(dest.data(), _dimension<int>(w, h), destRow, c.dest);
  t->transform();  // first touch of every page, outside the timing

  double transformSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), copySource.data(), destBytes);
    benchmark::ClobberMemory();
    // This one reading ends the memcpy interval and starts the transform's.
    const auto b = std::chrono::steady_clock::now();
    t->transform();
    benchmark::ClobberMemory();
    const auto e = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(e - b).count();
    memcpySeconds += std::chrono::duration<double>(b - a).count();
    transformSeconds += took;
    // Only the transform's time is reported to the library; the memcpy shows up in the counter
    // alone.
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(destBytes));
  // If the copies took 2 ms in total and the transforms 4 ms, this gives 0.5.
  state.counters["vs_memcpy"] = memcpySeconds / transformSeconds;
}

// The arguments are variadic because commas inside braces, as in {2, 1, 0}, split macro arguments;
// __VA_ARGS__ joins them again in the initializer of Case. UseManualTime makes the library use the
// times runCase sets.
#define VD_TRANSFORM_BENCH(name, ...)                                       \
  void name(benchmark::State& state) { runCase(state, Case{__VA_ARGS__}); } \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)

const ColorSpace kRgb(ColorSpace::RGB), kGray(ColorSpace::Grayscale);
constexpr auto U8 = ImageBufferInfo::UInt8;
constexpr auto U16 = ImageBufferInfo::UInt16;
constexpr auto F32 = ImageBufferInfo::Float32;

// Identical layouts: row memcpy. Goal 0.9.
VD_TRANSFORM_BENCH(Identical_RGB8, layout(kRgb, U8), layout(kRgb, U8));
// Restriding and type conversions. Goal 0.5.
VD_TRANSFORM_BENCH(Pad_RGB8_to_RGBx8, layout(kRgb, U8), layout(kRgb, U8, 4));
VD_TRANSFORM_BENCH(Map_BGR8_to_RGB8, layout(kRgb, U8, 3, {2, 1, 0}), layout(kRgb, U8));
// The map names three samples of a four-sample pixel, so the fourth is padding to step over.
VD_TRANSFORM_BENCH(Map_BGRx8_to_RGB8, layout(kRgb, U8, 4, {2, 1, 0}), layout(kRgb, U8));
VD_TRANSFORM_BENCH(Type_RGB16_to_RGB8, layout(kRgb, U16), layout(kRgb, U8));
VD_TRANSFORM_BENCH(Type_RGB8_to_RGBf32, layout(kRgb, U8), layout(kRgb, F32));
VD_TRANSFORM_BENCH(Type_Gray16_to_Gray8, layout(kGray, U16), layout(kGray, U8));
// Colour schemes. Goal 0.3.
VD_TRANSFORM_BENCH(Colour_RGB8_to_Gray8, layout(kRgb, U8), layout(kGray, U8));
VD_TRANSFORM_BENCH(Colour_Gray8_to_RGB8, layout(kGray, U8), layout(kRgb, U8));
VD_TRANSFORM_BENCH(Colour_RGB8_to_CMYK8, layout(kRgb, U8), layout(ColorSpace(ColorSpace::CMYK), U8));
VD_TRANSFORM_BENCH(Colour_YIQ8_to_RGBx8, layout(ColorSpace(ColorSpace::YIQ), U8), layout(kRgb, U8, 4));
VD_TRANSFORM_BENCH(Colour_RGB16_to_YIQ8, layout(kRgb, U16), layout(ColorSpace(ColorSpace::YIQ), U8));
// Window and level. Goal 0.4.
VD_TRANSFORM_BENCH(Window_Gray16_to_Gray8, layout(kGray, U16), layout(kGray, U8), 4096, 2048);
// The two trailing numbers become the window and level of the Case, here 3000 and 1500 against
// source samples drawn from -100 to 4000.
VD_TRANSFORM_BENCH(Window_Grayf32_to_Gray8, layout(kGray, F32), layout(kGray, U8), 3000, 1500);
VD_TRANSFORM_BENCH(Window_RGB16_to_RGBx8, layout(kRgb, U16), layout(kRgb, U8, 4), 30000, 20000);
// Palettes (no goal).
VD_TRANSFORM_BENCH(Palette_Index8_to_RGB8, layout(kGray, U8), layout(kRgb, U8), kWindowNotSet, 0, true, false);

// The nearest-entry search over a photograph, 256 entries drawn from it.
struct Photo {
  // Members are initialized in order before the constructor body runs, so the pixels exist when
  // the entries are sampled from them.
  std::vector<unsigned char> pixels = photograph(512, 512);
  std::vector<unsigned char> entries;
  Photo() {
    std::mt19937 rng(5);
    for (int i = 0; i < 256; ++i) {
      // Picks a pixel number first and then multiplies by 3, so the offset falls on a pixel
      // boundary. The same colour can be drawn more than once.
      const std::size_t at = (rng() % (pixels.size() / 3)) * 3;
      entries.insert(entries.end(), pixels.begin() + at, pixels.begin() + at + 3);
    }
  }
};
const Photo& photo() {
  static const Photo p;
  return p;
}

// Looks up the 262144 pixels with one getIndex call each; the flag decides whether the fast search
// is attached to the table.
void ClutSearch(benchmark::State& state, bool fast) {
  const Photo& p = photo();
  Clut table(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, p.entries.data());
  if (fast) Transforms::useFastLookUp(table);
  const std::size_t n = p.pixels.size() / 3;
  table.getIndex(p.pixels.data());  // the index is built on first use
  long long sum = 0;
  for (auto _ : state) {
    // Adding up the results gives every lookup a use, so the compiler cannot drop the calls.
    for (std::size_t i = 0; i < n; ++i) sum += table.getIndex(p.pixels.data() + i * 3);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}
BENCHMARK_CAPTURE(ClutSearch, Linear_256_RGB8, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ClutSearch, Fast_256_RGB8, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Searches the same entries for the same pixels as ClutSearch but in one call per iteration, so
// the items per second of the two can be compared directly.
void ClutSearchBatch(benchmark::State& state) {
  const Photo& p = photo();
  Clut table(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, p.entries.data());
  Transforms::FastClutLookUp search(table);
  const int n = static_cast<int>(p.pixels.size() / 3);
  std::vector<int> out(static_cast<std::size_t>(n));
  // An untimed first call, so work done only on first use, including touching the output pages,
  // stays out of the measurement.
  search.getIndices(p.pixels.data(), n, out.data());
  for (auto _ : state) {
    search.getIndices(p.pixels.data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations()) * n);
}
BENCHMARK(ClutSearchBatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
