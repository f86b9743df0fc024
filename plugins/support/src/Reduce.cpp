// Halving rows: one typed loop per sample type and mode, chosen once per row.
#include <vandrel/support/Reduce.h>

#include <cstdint>
#include <type_traits>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Support {
namespace {

// Means of two and of four samples. Integers sum in a wider integer of the same signedness and
// round half up (the shift floors, for negative sums too); Float32 sums in double; Float64 scales
// before adding, so samples near the largest double do not overflow.
template <class T>
struct Mean {
  using Wide = std::conditional_t<std::is_signed_v<T>, std::conditional_t<sizeof(T) < 4, int32_t, int64_t>,
                                  std::conditional_t<sizeof(T) < 4, uint32_t, uint64_t>>;
  // Adding 1 before the shift makes halves go up: 1 and 2 give (3 + 1) >> 1 = 2, and -3 and -2
  // give (-5 + 1) >> 1 = -2.
  static T of2(T a, T b) { return static_cast<T>((Wide(a) + b + 1) >> 1); }
  // The 2 is half the divisor: 0, 0, 1, 1 give (2 + 2) >> 2 = 1.
  static T of4(T a, T b, T c, T d) { return static_cast<T>((Wide(a) + b + c + d + 2) >> 2); }
};
template <>
struct Mean<float> {
  static float of2(float a, float b) { return static_cast<float>((double(a) + b) * 0.5); }
  // Four times the largest float is far inside double's range, so the sum cannot overflow.
  static float of4(float a, float b, float c, float d) { return static_cast<float>((double(a) + b + c + d) * 0.25); }
};
template <>
struct Mean<double> {
  static double of2(double a, double b) { return a * 0.5 + b * 0.5; }
  static double of4(double a, double b, double c, double d) { return (a * 0.25 + b * 0.25) + (c * 0.25 + d * 0.25); }
};

// S is the number of samples per pixel when known at compile time, 0 for "use samples".
template <class T, int S>
void averageRow(const T* r0, const T* r1, T* out, int width, int samples) {
  // With S above 0 this is a constant the compiler can unroll the inner loops by; samples then
  // goes unused.
  const int n = S > 0 ? S : samples;
  const int pairs = width / 2;
  if (r1) {
    // Pixels are interleaved, so s + n is the same channel of the pixel to the right. Each step
    // reads two pixels per row and writes one.
    for (int x = 0; x < pairs; ++x, r0 += 2 * n, r1 += 2 * n, out += n)
      for (int s = 0; s < n; ++s) out[s] = Mean<T>::of4(r0[s], r0[s + n], r1[s], r1[s + n]);
    // The pointers now rest on the last, unpaired column, which has only a neighbour below. Width
    // 5 gives two full blocks and this third pixel.
    if (width & 1)
      for (int s = 0; s < n; ++s) out[s] = Mean<T>::of2(r0[s], r1[s]);
  } else {
    // Without a second row only horizontal neighbours are averaged.
    for (int x = 0; x < pairs; ++x, r0 += 2 * n, out += n)
      for (int s = 0; s < n; ++s) out[s] = Mean<T>::of2(r0[s], r0[s + n]);
    if (width & 1)
      for (int s = 0; s < n; ++s) out[s] = r0[s];
  }
}

// Keeps the left pixel of each pair in the upper row, so the second row is not needed. Width 5
// keeps pixels 0, 2 and 4.
template <class T, int S>
void nearestRow(const T* r0, T* out, int width, int samples) {
  const int n = S > 0 ? S : samples;
  const int outWidth = (width + 1) / 2;
  for (int x = 0; x < outWidth; ++x, r0 += 2 * n, out += n)
    for (int s = 0; s < n; ++s) out[s] = r0[s];
}

// Turns the run-time sample count into a template argument. The rows must be aligned for T, as
// they are read through typed pointers.
template <class T>
void reduceTyped(const void* row0, const void* row1, void* out, int width, int samples, ReduceMode mode) {
  const T* r0 = static_cast<const T*>(row0);
  const T* r1 = static_cast<const T*>(row1);
  T* o = static_cast<T*>(out);
  if (mode == ReduceMode::Nearest) {
    switch (samples) {
      case 1: return nearestRow<T, 1>(r0, o, width, samples);
      case 3: return nearestRow<T, 3>(r0, o, width, samples);
      case 4: return nearestRow<T, 4>(r0, o, width, samples);
      default: return nearestRow<T, 0>(r0, o, width, samples);
    }
  }
  switch (samples) {
    case 1: return averageRow<T, 1>(r0, r1, o, width, samples);
    case 2: return averageRow<T, 2>(r0, r1, o, width, samples);
    case 3: return averageRow<T, 3>(r0, r1, o, width, samples);
    case 4: return averageRow<T, 4>(r0, r1, o, width, samples);
    default: return averageRow<T, 0>(r0, r1, o, width, samples);
  }
}

}  // namespace

// The output row needs room for (width + 1) / 2 pixels of the same sample type. row1 may be null,
// out and row0 may not.
void reduceRow2x2(ImageBufferInfo::SampleType type, const void* row0, const void* row1, void* out, int width,
                  int samples, ReduceMode mode) {
  // Comes before the null check, so an empty row may be passed with null pointers.
  if (width <= 0 || samples <= 0) return;
  if (!row0 || !out) throw NullPointerException("reduceRow2x2: null row");
  switch (type) {
    case ImageBufferInfo::UInt8: return reduceTyped<uint8_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::UInt16: return reduceTyped<uint16_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::UInt32: return reduceTyped<uint32_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::Int8: return reduceTyped<int8_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::Int16: return reduceTyped<int16_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::Int32: return reduceTyped<int32_t>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::Float32: return reduceTyped<float>(row0, row1, out, width, samples, mode);
    case ImageBufferInfo::Float64: return reduceTyped<double>(row0, row1, out, width, samples, mode);
  }
  // Reached only by a value outside the cases above, as each of them returns.
  throw InvalidArgumentException("reduceRow2x2: unknown sample type");
}

}  // namespace Support
}  // namespace Vandrel
