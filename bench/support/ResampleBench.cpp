// Resampling throughput per method: the library's separable engine against the per-pixel
// reference the tests use, both shrinking a 1024 x 1024 UInt8 RGB image to 683 x 683 (a
// fraction, so every tap has its own weight) and enlarging a 256 x 256 one to 683 x 683.
// Counters: destination megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/support/Resample.h>

#include "support/ResampleReference.h"

namespace {

using Vandrel::ImageBufferInfo;
using Vandrel::Support::Resampling;

// Registers its benchmarks while statics are initialised: the lambda at the end pairs each method
// in this array with two source sizes and registers the engine and the reference under matching
// suffixes. Both timed functions build their input outside the timed loop from the same
// deterministic generator, so a pair resamples identical pixels to the same output size. A method
// added here is benchmarked with no other change.
constexpr Resampling kMethods[] = {
    Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic, Resampling::CubicSpline, Resampling::Lanczos,
    Resampling::Gauss,   Resampling::Average,  Resampling::Rms,   Resampling::Mode,        Resampling::Min,
    Resampling::Max,     Resampling::Median,   Resampling::Q1,    Resampling::Q3};
constexpr int kOut = 683;

ResampleReference::Image<uint8_t> source(int side) {
  ResampleReference::Image<uint8_t> image;
  image.width = image.height = side, image.samples = 3;
  image.pixels.resize(size_t(side) * side * 3);
  uint32_t state = 12345;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The pixel index i / 3 gives column plus row, and the generator's top three bits add noise of
    // 0 to 7. With side 256, i = 769 is pixel 256: column 0, row 1, so 1 plus noise; sums past 255
    // wrap.
    image.pixels[i] = uint8_t(((i / 3) % side + (i / 3) / side + (state >> 29)) & 255);
  }
  return image;
}

void engine(benchmark::State& state, Resampling m, int side) {
  ResampleReference::Image<uint8_t> src = source(side);
  std::vector<uint8_t> out(size_t(kOut) * kOut * 3);
  Vandrel::Support::RasterView from, to;
  from.type = to.type = ImageBufferInfo::UInt8;
  from.samples = to.samples = 3;
  // The views hold raw pointers into src and out, so both vectors must outlive the loop and keep
  // their size.
  from.width = from.height = side, from.data = src.pixels.data(), from.rowBytes = size_t(side) * 3;
  to.width = to.height = kOut, to.data = out.data(), to.rowBytes = size_t(kOut) * 3;
  Vandrel::Support::ResampleOptions o;
  o.method = m;
  for (auto _ : state) {
    Vandrel::Support::resample(from, to, o);
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides by the measured time: one iteration counts 683 * 683 / 1e6, about 0.466
  // megapixels.
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kOut) * kOut * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void reference(benchmark::State& state, Resampling m, int side) {
  ResampleReference::Image<uint8_t> src = source(side), dst;
  dst.width = dst.height = kOut, dst.samples = 3;
  for (auto _ : state) {
    ResampleReference::resample(src, dst, m, 0, 0, side, side);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kOut) * kOut * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

const bool registered = [] {
  for (Resampling m : kMethods)
    for (int side : {1024, 256}) {
      // Side 1024 exceeds 683 and becomes "/shrink"; 256 becomes "/enlarge".
      const std::string name =
          std::string(Vandrel::Support::resamplingName(m)) + (side > kOut ? "/shrink" : "/enlarge");
      benchmark::RegisterBenchmark(("Resample/" + name).c_str(), engine, m, side)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("ResampleReference/" + name).c_str(), reference, m, side)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
