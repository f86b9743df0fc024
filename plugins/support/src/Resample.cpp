// Resampling: weight tables per axis, a separable engine for the weighted methods, and direct
// loops for nearest and the order statistics.
#include <vandrel/support/Resample.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/ThreadPool.h>

#include "ModalValue.h"

namespace Vandrel {
namespace Support {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct MethodName {
  Resampling method;
  const char* name;
};
// The one list of methods: parsing, printing, the list of names and the check in resample() all
// read it, so a method without a row here is refused.
constexpr MethodName kNames[] = {{Resampling::Nearest, "nearest"}, {Resampling::Bilinear, "bilinear"},
                                 {Resampling::Cubic, "cubic"},     {Resampling::CubicSpline, "cubicspline"},
                                 {Resampling::Lanczos, "lanczos"}, {Resampling::Gauss, "gauss"},
                                 {Resampling::Average, "average"}, {Resampling::Rms, "rms"},
                                 {Resampling::Mode, "mode"},       {Resampling::Min, "min"},
                                 {Resampling::Max, "max"},         {Resampling::Median, "median"},
                                 {Resampling::Q1, "q1"},           {Resampling::Q3, "q3"}};

// These methods weight samples by distance from the destination pixel's centre. The others work on
// the area the pixel covers, except Nearest, which reads one pixel.
bool isKernel(Resampling m) {
  return m == Resampling::Bilinear || m == Resampling::Cubic || m == Resampling::CubicSpline ||
         m == Resampling::Lanczos || m == Resampling::Gauss;
}
bool isBox(Resampling m) { return m == Resampling::Average || m == Resampling::Rms; }

// The distance, in unscaled source pixels, beyond which kernel() returns 0. The two must agree,
// because makeAxis() looks for taps only within this radius.
double support(Resampling m) {
  switch (m) {
    case Resampling::Bilinear: return 1;
    case Resampling::Cubic:
    case Resampling::CubicSpline: return 2;
    case Resampling::Lanczos: return 3;
    case Resampling::Gauss: return 1.5;
    default: return 0;
  }
}

// The quotient is 0/0 at t = 0, where its limit is 1.
double sinc(double t) { return t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t); }

// The weights are not normalised here; their sum is divided out in makeAxis() or later per pixel
// in Separable.
double kernel(Resampling m, double x) {
  const double a = std::fabs(x);
  switch (m) {
    case Resampling::Bilinear: return a < 1 ? 1 - a : 0;
    // Equals 1 at distance 0 and 0 at 1 and 2, with a negative lobe between: distance 1.5 gives
    // -0.0625. Such lobes let a result overshoot its inputs, which is why Cubic and Lanczos are
    // clamped.
    case Resampling::Cubic:
      if (a < 1) return (1.5 * a - 2.5) * a * a + 1;
      if (a < 2) return ((-0.5 * a + 2.5) * a - 4) * a + 2;
      return 0;
    case Resampling::CubicSpline:
      if (a < 1) return ((3 * a - 6) * a * a + 4) / 6;
      if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
      return 0;
    case Resampling::Lanczos: return a < 3 ? sinc(x) * sinc(x / 3) : 0;
    case Resampling::Gauss: return a < 1.5 ? std::exp(-2 * x * x) : 0;
    default: return 0;
  }
}

// The taps of every destination index along one axis: source indices first[i] ..
// first[i] + count[i] - 1 with weights from offset[i]. Indices outside the view are left out;
// count 0 means no source pixel.
struct Axis {
  // The weights of successive indices lie end to end in one array, so index i uses
  // weight[offset[i]] up to weight[offset[i] + count[i] - 1].
  std::vector<int> first, count;
  std::vector<size_t> offset;
  std::vector<double> weight;
  int maxCount = 0;
  bool weak = false;  // some index's weights nearly cancel out
};

// x0 is where the window starts in source pixels and f is the number of source pixels per
// destination pixel. With Average, x0 = 0 and f = 2, index 0 gets source pixels 0 and 1, weighted
// 0.5 each if normalised and 1 each if not.
Axis makeAxis(Resampling m, int n, int sourceSize, double x0, double f, bool normalise) {
  Axis a;
  a.first.resize(size_t(n));
  a.count.resize(size_t(n));
  a.offset.resize(size_t(n));
  // When reducing, the kernel is stretched by f so that it still reaches the source pixels between
  // two destination centres. When enlarging it keeps its natural width.
  const double s = std::max(1.0, f);
  const double radius = support(m) * s;
  std::vector<double> w;
  for (int i = 0; i < n; ++i) {
    w.clear();
    long lo, hi;
    if (isKernel(m)) {
      // Pixel k has its centre at k + 0.5. Bilinear with x0 = 0, f = 2 and i = 0 gives u = 1 and
      // radius 2, hence taps 0 to 2 with weights 0.75, 0.75 and 0.25. Tap -1 is cut off at the
      // edge, and dividing by the sum 1.75 makes up for it.
      const double u = x0 + (i + 0.5) * f;
      lo = std::max<long>(0, long(std::ceil(u - radius - 0.5)));
      hi = std::min<long>(sourceSize - 1, long(std::floor(u + radius - 0.5)));
      // Weights a rounding error away from a zero of the kernel are zero: they would widen the
      // range the result is clamped to while adding nothing.
      for (long k = lo; k <= hi; ++k) {
        const double v = kernel(m, (k + 0.5 - u) / s);
        w.push_back(std::fabs(v) < 1e-9 ? 0.0 : v);
      }
    } else {
      // The footprint's overlap with each source pixel.
      const double u0 = x0 + i * f, u1 = u0 + f;
      lo = std::max<long>(0, long(std::floor(u0)));
      hi = std::min<long>(sourceSize - 1, long(std::ceil(u1)) - 1);
      for (long k = lo; k <= hi; ++k) {
        const double o = std::min(double(k + 1), u1) - std::max(double(k), u0);
        // The threshold scales with the footprint, so a sliver that comes from rounding does not
        // pull in a neighbour. For the order statistics such a neighbour would count as a full
        // value.
        w.push_back(o > 1e-9 * f ? o : 0.0);
      }
    }
    // Leading and trailing zero weights read nothing.
    size_t b = 0, e = w.size();
    while (b < e && w[b] == 0) ++b;
    while (e > b && w[e - 1] == 0) --e;
    double sum = 0;
    for (size_t k = b; k < e; ++k) sum += w[k];
    // This must be noted before the test below, which empties an index whose sum is not positive
    // when normalising. The flag tells resampleTyped() to build the axis again without
    // normalising.
    a.weak = a.weak || (b < e && !(sum > 0.01));
    if (b == e || (normalise && !(sum > 0))) {
      a.first[size_t(i)] = 0, a.count[size_t(i)] = 0, a.offset[size_t(i)] = a.weight.size();
      continue;
    }
    a.first[size_t(i)] = int(lo + long(b));
    a.count[size_t(i)] = int(e - b);
    a.offset[size_t(i)] = a.weight.size();
    // Raw weights are kept when samples may be missing, because the divisor then depends on which
    // of them turn out valid.
    for (size_t k = b; k < e; ++k) a.weight.push_back(normalise ? w[k] / sum : w[k]);
    a.maxCount = std::max(a.maxCount, int(e - b));
  }
  return a;
}

template <class T>
struct Range {
  static double lo() { return std::is_integral<T>::value ? double(std::numeric_limits<T>::min()) : -HUGE_VAL; }
  static double hi() { return std::is_integral<T>::value ? double(std::numeric_limits<T>::max()) : HUGE_VAL; }
};

template <class T>
T toSample(double v) {
  if (std::is_integral<T>::value) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp that follows makes 300
    // into 255 for UInt8, since converting a value outside the type's range is undefined.
    v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    return static_cast<T>(std::clamp(v, Range<T>::lo(), Range<T>::hi()));
  }
  // A finite value beyond float's range becomes the largest float instead of an infinity.
  // Infinities and NaN that are already there pass through.
  if (std::is_same<T, float>::value && std::isfinite(v))
    return static_cast<T>(
        std::clamp(v, -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
  return static_cast<T>(v);
}

template <class T>
T fillValue(const ResampleOptions& o) {
  // The nodata value is rounded and clamped to the sample type, so what is written can differ from
  // what the options hold.
  if (o.hasNoData) return toSample<T>(o.noData);
  return std::is_integral<T>::value ? T(0) : static_cast<T>(std::numeric_limits<double>::quiet_NaN());
}

// Which source samples count.
template <class T>
struct Validity {
  const RasterView& src;
  bool hasNoData;
  T noData;
  bool noDataRepresentable;

  Validity(const RasterView& s, const ResampleOptions& o) : src(s), hasNoData(o.hasNoData) {
    noData = toSample<T>(o.noData);
    // A nodata value the type cannot hold must match no sample. For UInt8, -9999 clamps to 0, and
    // without this test real zeros would be taken for missing. The second half accepts NaN, which
    // never equals itself.
    noDataRepresentable = o.hasNoData && (double(noData) == o.noData || (std::isnan(o.noData) && noData != noData));
  }
  // Floating point types always need the check because a NaN sample counts as missing even when no
  // nodata value is set.
  bool any() const { return src.mask || noDataRepresentable || !std::is_integral<T>::value; }
  const uint8_t* maskRow(int y) const { return src.mask ? src.mask + size_t(y) * src.maskRowBytes : nullptr; }
  bool sample(T v) const {
    // This line also covers a NaN nodata value, which the comparison below can never match.
    if (!std::is_integral<T>::value && v != v) return false;
    return !(noDataRepresentable && v == noData);
  }
  // A computed valid result that lands on the nodata value moves one step off it, to the side of
  // the exact value (up for an exact hit, down at the top of the type), so that it is not read
  // back as missing.
  T awayFromNoData(T v, double exact) const {
    if (!noDataRepresentable || v != noData) return v;
    // With nodata 10, an exact 9.7 rounds to 10 and becomes 9, while an exact 10 becomes 11. With
    // nodata 255 in UInt8 the result is 254, as there is nothing above.
    const bool down = exact < double(v) || v == std::numeric_limits<T>::max();
    if constexpr (std::is_integral<T>::value)
      return down && v != std::numeric_limits<T>::lowest() ? T(v - 1) : T(v + 1);
    else
      return std::nextafter(v, down ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max());
  }
};

template <class T>
const T* sourceRow(const RasterView& v, int y) {
  // Rows are found by their stride in bytes, so they may have padding between them.
  return reinterpret_cast<const T*>(static_cast<const uint8_t*>(v.data) + size_t(y) * v.rowBytes);
}
template <class T>
T* destinationRow(const RasterView& v, int y) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(v.data) + size_t(y) * v.rowBytes);
}
uint8_t* destinationMaskRow(const RasterView& v, int y) {
  return v.mask ? v.mask + size_t(y) * v.maskRowBytes : nullptr;
}

// Squared sums squares and takes the root at the end, for Rms. Clamped holds the result within the
// range of the values read.
enum Op { Plain, Clamped, Squared };

// The weighted methods, one source row at a time: each row is filtered along x into running sums
// per destination column (sum of weight x value, sum of weights, least and greatest value read),
// kept in a ring as deep as the vertical kernel, and the columns' sums are filtered along y.
template <class T, class Acc, bool Masked, Op op>
class Separable {
  // The results' precision: long double only where the sums need its range.
  using Wide = typename std::conditional<std::is_same<Acc, long double>::value, long double, double>::type;

 public:
  // The views, options and axes are kept by reference and must outlive the object. The weights are
  // converted to Acc once so that the inner loops do not mix types.
  Separable(const RasterView& s, const RasterView& d, const ResampleOptions& o, const Axis& ax, const Axis& ay)
      : src(s), dst(d), options(o), x(ax), y(ay), valid(s, o), samples(s.samples) {
    const size_t cells = size_t(dst.width) * size_t(samples);
    // The depth is at least 1 because row numbers are taken modulo it, and the longest run of rows
    // an output row reads fits without two of them sharing a slot.
    ring = std::max(1, y.maxCount);
    sums.resize(cells * size_t(ring));
    if (Masked) weights.resize(cells * size_t(ring));
    if (op == Clamped) {
      lows.resize(cells * size_t(ring));
      highs.resize(cells * size_t(ring));
    }
    colA.resize(cells);
    if (Masked) colB.resize(cells);
    if (op == Clamped) colLo.resize(cells), colHi.resize(cells);
    for (double w : x.weight) wx.push_back(Acc(w));
    for (double w : y.weight) wy.push_back(Acc(w));
  }

  // Relies on the row ranges in y moving forward with j: once a later row has taken a slot, the
  // sums it held are gone.
  void run() {
    const T fill = fillValue<T>(options);
    const size_t cells = size_t(dst.width) * size_t(samples);
    int computed = 0;  // source rows below this one are in the ring
    for (int j = 0; j < dst.height; ++j) {
      T* out = destinationRow<T>(dst, j);
      uint8_t* outMask = destinationMaskRow(dst, j);
      const int n = y.count[size_t(j)], y0 = y.first[size_t(j)];
      if (n == 0) {
        std::fill(out, out + cells, fill);
        if (outMask) std::memset(outMask, 0, size_t(dst.width));
        continue;
      }
      // Rows still in the ring are not filtered again. If one output row reads rows 0 to 3 and the
      // next 2 to 5, with a depth of 4, only rows 4 and 5 are computed, over the slots of 0 and 1.
      for (int r = std::max(computed, y0); r < y0 + n; ++r) filterRow(r);
      computed = std::max(computed, y0 + n);
      // Down the columns: whole rows of sums at a time, so the loops run over contiguous cells.
      const Acc* w = wy.data() + y.offset[size_t(j)];
      std::fill(colA.begin(), colA.end(), Acc(0));
      if (Masked) std::fill(colB.begin(), colB.end(), Acc(0));
      if (op == Clamped) {
        // The limits start inverted so that the first row with a valid value sets both.
        std::fill(colLo.begin(), colLo.end(), std::numeric_limits<Acc>::max());
        std::fill(colHi.begin(), colHi.end(), std::numeric_limits<Acc>::lowest());
      }
      for (int t = 0; t < n; ++t) {
        const size_t base = size_t((y0 + t) % ring) * cells;
        const Acc wt = w[t];
        const Acc* ra = sums.data() + base;
        Acc* ca = colA.data();
        for (size_t c = 0; c < cells; ++c) ca[c] += wt * ra[c];
        if (Masked) {
          const Acc* rb = weights.data() + base;
          Acc* cb = colB.data();
          for (size_t c = 0; c < cells; ++c) cb[c] += wt * rb[c];
        }
        // A row of weight zero inside the kernel adds nothing to the sum, so it must not widen the
        // clamping range either.
        if (op == Clamped && wt != 0) {
          const Acc* rl = lows.data() + base;
          const Acc* rh = highs.data() + base;
          Acc* cl = colLo.data();
          Acc* ch = colHi.data();
          for (size_t c = 0; c < cells; ++c) {
            cl[c] = std::min(cl[c], rl[c]);
            ch[c] = std::max(ch[c], rh[c]);
          }
        }
      }
      for (int i = 0; i < dst.width; ++i) {
        bool any = false;
        for (int s = 0; s < samples; ++s) {
          const size_t cell = size_t(i) * size_t(samples) + size_t(s);
          const Acc a = colA[cell];
          // Without missing samples the weights already sum to 1, so no divisor is kept.
          const Acc b = Masked ? colB[cell] : Acc(1);
          const Acc lo = op == Clamped ? colLo[cell] : Acc(0), hi = op == Clamped ? colHi[cell] : Acc(0);
          Wide r;
          if (!Masked) {
            // A column without taps has a sum of 0, which would otherwise pass for a real sample
            // of value 0.
            if (x.count[size_t(i)] == 0) {
              out[cell] = fill;
              continue;
            }
            r = a;
          } else if (b > Acc(1e-4)) {
            // Dividing by the weight of the valid samples alone renormalises the pixel: an Average
            // over 10, 20, 30 and one missing sample, each of weight 1, is 60 / 3 = 20. A divisor
            // near zero would blow up the result, hence the limit above.
            r = Wide(a) / Wide(b);
          } else if (!positiveFallback(i, j, s, r)) {
            out[cell] = fill;
            continue;
          }
          if (op == Squared) r = std::sqrt(std::max(r, Wide(0)));
          double v = double(r);
          // A pixel that gets this far has read at least one valid sample of nonzero weight, so lo
          // is not above hi, as std::clamp requires.
          if (op == Clamped) v = std::clamp(v, double(lo), double(hi));
          out[cell] = valid.awayFromNoData(toSample<T>(v), v);
          any = true;
        }
        // The mask has one byte per pixel, not per sample, so a pixel counts as valid once one of
        // its samples is.
        if (outMask) outMask[i] = any ? 255 : 0;
      }
    }
  }

 private:
  // Fills the ring slot of source row r with one cell per destination column and sample, replacing
  // the row that was there.
  void filterRow(int r) {
    const T* in = sourceRow<T>(src, r);
    const uint8_t* m = valid.maskRow(r);
    const size_t cells = size_t(dst.width) * size_t(samples);
    const size_t base = size_t(r % ring) * cells;
    Acc* a = sums.data() + base;
    Acc* b = Masked ? weights.data() + base : nullptr;
    Acc* lo = op == Clamped ? lows.data() + base : nullptr;
    Acc* hi = op == Clamped ? highs.data() + base : nullptr;
    for (int i = 0; i < dst.width; ++i) {
      const int n = x.count[size_t(i)], x0 = x.first[size_t(i)];
      const Acc* w = wx.data() + x.offset[size_t(i)];
      for (int s = 0; s < samples; ++s) {
        const T* p = in + size_t(x0) * size_t(samples) + size_t(s);
        // A cell without a valid tap keeps these inverted limits, which leave the minimum and
        // maximum in run() unchanged.
        Acc sa = 0, sb = 0, l = std::numeric_limits<Acc>::max(), h = std::numeric_limits<Acc>::lowest();
        for (int t = 0; t < n; ++t, p += samples) {
          const T v = *p;
          // The mask rejects a whole pixel, sample() a single channel. A rejected sample adds to
          // neither the values nor the weights, so the later division leaves it out.
          if (Masked && ((m && !m[x0 + t]) || !valid.sample(v))) continue;
          const Acc av = Acc(v);
          sa += w[t] * (op == Squared ? av * av : av);
          if (Masked) sb += w[t];
          if (op == Clamped && w[t] != 0) {
            l = std::min(l, av);
            h = std::max(h, av);
          }
        }
        const size_t cell = size_t(i) * size_t(samples) + size_t(s);
        a[cell] = sa;
        if (Masked) b[cell] = sb;
        if (op == Clamped) lo[cell] = l, hi[cell] = h;
      }
    }
  }

  // When the valid samples' weights cancel out (only negative lobes left, or nothing), the
  // pixel is the mean of its valid samples under positive weights, else of all its valid samples.
  bool positiveFallback(int i, int j, int s, Wide& v) const {
    // Reads the source again because the ring holds only sums, in which the weights have already
    // cancelled.
    Wide a = 0, b = 0, plain = 0;
    int count = 0;
    const int ny = y.count[size_t(j)], nx = x.count[size_t(i)];
    for (int ty = 0; ty < ny; ++ty) {
      const int r = y.first[size_t(j)] + ty;
      const T* in = sourceRow<T>(src, r);
      const uint8_t* m = valid.maskRow(r);
      for (int tx = 0; tx < nx; ++tx) {
        const int k = x.first[size_t(i)] + tx;
        const T sv = in[size_t(k) * size_t(samples) + size_t(s)];
        const double w = y.weight[y.offset[size_t(j)] + size_t(ty)] * x.weight[x.offset[size_t(i)] + size_t(tx)];
        if (w == 0 || (m && !m[k]) || !valid.sample(sv)) continue;
        // For Rms the mean stays a mean of squares here; run() takes the root afterwards.
        const Wide value = op == Squared ? Wide(sv) * Wide(sv) : Wide(sv);
        if (w > 0) a += w * value, b += w;
        plain += value;
        ++count;
      }
    }
    // v is left unset in this case, and run() writes the fill value instead.
    if (count == 0) return false;
    v = b > 0 ? a / b : plain / count;
    return true;
  }

  const RasterView& src;
  const RasterView& dst;
  const ResampleOptions& options;
  const Axis& x;
  const Axis& y;
  Validity<T> valid;
  int samples;
  int ring = 1;
  std::vector<Acc> wx, wy, sums, weights, lows, highs;
  std::vector<Acc> colA, colB, colLo, colHi;  // one destination row's sums down the columns
};

template <class T>
void nearest(const RasterView& src, const RasterView& dst, const ResampleOptions& o) {
  const double fx = o.width / dst.width, fy = o.height / dst.height;
  // Gives the pixel that holds u, or -1 outside the view. A position on the border of two pixels
  // goes to the lower one: u = 1 gives 0 and u = 1.5 gives 1. The small offset keeps a border
  // position that rounding pushed slightly up on the same side.
  auto index = [](double u, int size) {
    const long k = long(std::ceil(u - 1e-7)) - 1;
    return k >= 0 && k < size ? int(k) : -1;
  };
  std::vector<int> ix(size_t(dst.width));
  // The column lookup is the same for each row, so it is done once.
  for (int i = 0; i < dst.width; ++i) ix[size_t(i)] = index(o.x0 + (i + 0.5) * fx, src.width);
  const Validity<T> valid(src, o);
  // Integer samples without a mask or a usable nodata value skip the test per sample.
  const bool check = valid.any();
  const T fill = fillValue<T>(o);
  const int n = src.samples;
  for (int j = 0; j < dst.height; ++j) {
    const int sy = index(o.y0 + (j + 0.5) * fy, src.height);
    T* out = destinationRow<T>(dst, j);
    uint8_t* outMask = destinationMaskRow(dst, j);
    const T* in = sy >= 0 ? sourceRow<T>(src, sy) : nullptr;
    const uint8_t* m = sy >= 0 ? valid.maskRow(sy) : nullptr;
    for (int i = 0; i < dst.width; ++i, out += n) {
      const int sx = ix[size_t(i)];
      bool any = false;
      if (in && sx >= 0 && !(m && !m[sx])) {
        const T* p = in + size_t(sx) * size_t(n);
        for (int s = 0; s < n; ++s) {
          const bool ok = !check || valid.sample(p[s]);
          out[s] = ok ? p[s] : fill;
          any = any || ok;
        }
      } else {
        std::fill(out, out + n, fill);
      }
      if (outMask) outMask[i] = any ? 255 : 0;
    }
  }
}

// Mode, min, max and the order statistics: the valid values under the footprint, gathered.
template <class T>
void orderStatistic(const RasterView& src, const RasterView& dst, const ResampleOptions& o, const Axis& x,
                    const Axis& y) {
  const Validity<T> valid(src, o);
  const T fill = fillValue<T>(o);
  const int n = src.samples;
  std::vector<T> values;
  std::vector<std::pair<T, size_t>> scratch;
  values.reserve(size_t(x.maxCount) * size_t(y.maxCount));
  const double p = o.method == Resampling::Median ? 0.5 : o.method == Resampling::Q1 ? 0.25 : 0.75;
  for (int j = 0; j < dst.height; ++j) {
    T* out = destinationRow<T>(dst, j);
    uint8_t* outMask = destinationMaskRow(dst, j);
    for (int i = 0; i < dst.width; ++i, out += n) {
      bool any = false;
      for (int s = 0; s < n; ++s) {
        // Each channel is gathered on its own, so the samples of one result can come from
        // different source pixels.
        values.clear();
        for (int ty = 0; ty < y.count[size_t(j)]; ++ty) {
          const int r = y.first[size_t(j)] + ty;
          const T* in = sourceRow<T>(src, r);
          const uint8_t* m = valid.maskRow(r);
          for (int tx = 0; tx < x.count[size_t(i)]; ++tx) {
            const int k = x.first[size_t(i)] + tx;
            const T v = in[size_t(k) * size_t(n) + size_t(s)];
            // Only the ranges of the axes matter here: a pixel the footprint merely touches counts
            // as much as one it covers.
            if ((m && !m[k]) || !valid.sample(v)) continue;
            values.push_back(v);
          }
        }
        if (values.empty()) {
          out[s] = fill;
          continue;
        }
        any = true;
        switch (o.method) {
          case Resampling::Min: out[s] = *std::min_element(values.begin(), values.end()); break;
          case Resampling::Max: out[s] = *std::max_element(values.begin(), values.end()); break;
          case Resampling::Mode: out[s] = modalValue(values, scratch); break;
          default: {
            // Rounding the rank down picks a value that exists instead of interpolating: of four
            // values the median is at floor(0.5 x 3) = 1, the second smallest. Of five, Q3 is at
            // rank 3.
            const size_t rank = size_t(std::floor(p * double(values.size() - 1)));
            // Puts only the wanted rank in place, which is cheaper than a full sort. The order
            // left behind does not matter, as the list is refilled for the next sample.
            std::nth_element(values.begin(), values.begin() + long(rank), values.end());
            out[s] = values[rank];
          }
        }
      }
      if (outMask) outMask[i] = any ? 255 : 0;
    }
  }
}

template <class T, class Acc, bool Masked>
void separable(const RasterView& src, const RasterView& dst, const ResampleOptions& o, const Axis& x, const Axis& y) {
  // Turns the method into a template argument, so that tests on Op inside the loops are settled at
  // compile time.
  if (o.method == Resampling::Rms)
    Separable<T, Acc, Masked, Squared>(src, dst, o, x, y).run();
  else if (o.method == Resampling::Cubic || o.method == Resampling::Lanczos)
    Separable<T, Acc, Masked, Clamped>(src, dst, o, x, y).run();
  else
    Separable<T, Acc, Masked, Plain>(src, dst, o, x, y).run();
}

template <class T>
void resampleTyped(const RasterView& src, const RasterView& dst, const ResampleOptions& o) {
  // Nearest needs no weight tables, so it leaves before they are built.
  if (o.method == Resampling::Nearest) return nearest<T>(src, dst, o);
  bool masked = Validity<T>(src, o).any();
  Axis x = makeAxis(o.method, dst.width, src.width, o.x0, o.width / dst.width, !masked);
  Axis y = makeAxis(o.method, dst.height, src.height, o.y0, o.height / dst.height, !masked);
  if (!isKernel(o.method) && !isBox(o.method)) return orderStatistic<T>(src, dst, o, x, y);
  if (!masked && (x.weak || y.weak)) {
    // Pixels whose taps only reach the image through negative lobes need the fallback of the
    // path that renormalises per pixel.
    masked = true;
    // Both axes are built again, because the masked path divides by the product of their raw sums
    // and needs weights that have not been normalised.
    x = makeAxis(o.method, dst.width, src.width, o.x0, o.width / dst.width, false);
    y = makeAxis(o.method, dst.height, src.height, o.y0, o.height / dst.height, false);
  }
  // Sums of up to 16-bit samples fit a float's precision; wider samples sum in double, and the
  // squares of Float64 samples in long double, whose range holds them.
  if (std::is_same<T, double>::value && o.method == Resampling::Rms) {
    if (masked) return separable<T, long double, true>(src, dst, o, x, y);
    return separable<T, long double, false>(src, dst, o, x, y);
  }
  using Acc = typename std::conditional<(sizeof(T) <= 2 || std::is_same<T, float>::value), float, double>::type;
  if (masked)
    separable<T, Acc, true>(src, dst, o, x, y);
  else
    separable<T, Acc, false>(src, dst, o, x, y);
}

void resampleOne(const RasterView& s, const RasterView& dst, const ResampleOptions& o);

}  // namespace

const char* resamplingName(Resampling method) {
  for (const auto& n : kNames)
    if (n.method == method) return n.name;
  return "unknown";
}

Resampling resamplingFromName(const std::string& name) {
  std::string lower;
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  // A short form accepted on input only; resamplingName() gives median.
  if (lower == "med") lower = "median";
  for (const auto& n : kNames)
    if (lower == n.name) return n.method;
  std::string known;
  for (const auto& n : kNames) known += std::string(known.empty() ? "" : ", ") + n.name;
  throw InvalidArgumentException(("unknown resampling method \"" + name + "\" (known: " + known + ")").c_str());
}

// The plain kernel at scale 1, not normalised; methods without a kernel give 0.
double resamplingWeight(Resampling method, double x) { return kernel(method, x); }
double resamplingSupport(Resampling method) { return support(method); }

std::vector<std::string> resamplingNames() {
  std::vector<std::string> names;
  for (const auto& n : kNames) names.push_back(n.name);
  return names;
}

// More than one source pixel per destination pixel means reducing, where averaging uses what lies
// under the pixel; below one means enlarging. At exactly 1 the pixels are copied.
Resampling viewingResampling(double sourcePerDestination) {
  if (sourcePerDestination > 1) return Resampling::Average;
  if (sourcePerDestination < 1) return Resampling::Bilinear;
  return Resampling::Nearest;
}

// True when a valid result is a copy of some source sample and not a blend, which matters for data
// such as class codes.
bool picksSourceValues(Resampling m) { return !isKernel(m) && !isBox(m); }

void resample(const RasterView& src, const RasterView& dst, const ResampleOptions& options) {
  // An empty destination returns before the other checks, so mismatched or null views raise
  // nothing here.
  if (dst.width <= 0 || dst.height <= 0) return;
  if (src.type != dst.type || src.samples != dst.samples || src.samples < 1)
    throw InvalidArgumentException("resample: the views' sample types or sample counts differ");
  if (!dst.data || (!src.data && src.width > 0 && src.height > 0))
    throw NullPointerException("resample: a view without pixels");
  if (src.width < 0 || src.height < 0) throw InvalidArgumentException("resample: a negative source size");
  ResampleOptions o = options;
  // A size of 0 stands for the whole source, so it is replaced before the check that the window is
  // positive.
  if (o.width == 0) o.width = src.width;
  if (o.height == 0) o.height = src.height;
  // Written as !(width > 0) so that NaN is refused as well.
  if (!std::isfinite(o.x0) || !std::isfinite(o.y0) || !(o.width > 0) || !(o.height > 0) || !std::isfinite(o.width) ||
      !std::isfinite(o.height))
    throw InvalidArgumentException("resample: the source window is empty, negative or not finite");
  bool known = false;
  for (const auto& n : kNames) known = known || n.method == o.method;
  // Without this check an unknown value would reach the order statistics and be treated there as
  // Q3.
  if (!known) throw InvalidArgumentException("resample: unknown method");
  RasterView s = src;
  // With one side empty there is nothing to read, so both become 0 and the destination gets the
  // fill value throughout.
  if (s.width == 0 || s.height == 0) s.width = s.height = 0;
  // Large destinations go in bands of rows on the shared pool, each band reading the rows its
  // kernel needs; the weights are the same as for the whole.
  const int bands = std::min(2 * ThreadPool::threads(), dst.height / 32);
  if (bands > 1 && double(dst.width) * dst.height >= 65536) {
    const double fy = o.height / dst.height;
    ThreadPool::shared().parallelFor(bands, [&](int k) {
      // The product is taken in 64 bits so that it cannot overflow. One band ends where the next
      // begins: 100 rows in 3 bands give 0 to 33, 33 to 66 and 66 to 100, so no two bands write
      // the same row.
      const int j0 = int(int64_t(dst.height) * k / bands), j1 = int(int64_t(dst.height) * (k + 1) / bands);
      RasterView part = dst;
      part.height = j1 - j0;
      part.data = static_cast<uint8_t*>(dst.data) + size_t(j0) * dst.rowBytes;
      if (dst.mask) part.mask = dst.mask + size_t(j0) * dst.maskRowBytes;
      ResampleOptions po = o;
      // Only the window moves, while the source view stays whole, so a kernel can read across a
      // band's border. With y0 = 0 and fy = 2, a band that starts at row 32 starts at source row
      // 64.
      po.y0 = o.y0 + j0 * fy;
      po.height = part.height * fy;
      resampleOne(s, part, po);
    });
    return;
  }
  resampleOne(s, dst, o);
}

namespace {

void resampleOne(const RasterView& s, const RasterView& dst, const ResampleOptions& o) {
  // From here on the sample type is a template argument; a value outside the enumeration falls
  // through to the exception.
  switch (s.type) {
    case ImageBufferInfo::UInt8: return resampleTyped<uint8_t>(s, dst, o);
    case ImageBufferInfo::UInt16: return resampleTyped<uint16_t>(s, dst, o);
    case ImageBufferInfo::UInt32: return resampleTyped<uint32_t>(s, dst, o);
    case ImageBufferInfo::Int8: return resampleTyped<int8_t>(s, dst, o);
    case ImageBufferInfo::Int16: return resampleTyped<int16_t>(s, dst, o);
    case ImageBufferInfo::Int32: return resampleTyped<int32_t>(s, dst, o);
    case ImageBufferInfo::Float32: return resampleTyped<float>(s, dst, o);
    case ImageBufferInfo::Float64: return resampleTyped<double>(s, dst, o);
  }
  throw InvalidArgumentException("resample: unknown sample type");
}

}  // namespace

// Halves a level that arrives row by row, holding only the rows that are still needed. The source
// window in the options is ignored, as emit() sets its own.
RowHalver::RowHalver(ImageBufferInfo::SampleType t, int w, int h, int n, const ResampleOptions& o, bool m)
    : type(t), width(w), height(h), samples(n), options(o), withMask(m) {
  if (w < 1 || h < 1 || n < 1) throw InvalidArgumentException("RowHalver: an empty level");
  rowBytes = size_t(w) * size_t(n) * size_t(ImageBufferInfo::bytesPerSample(t));
  const int out = outputHeight();
  // The rows each output row reads, with a kernel's support and a box's footprint both.
  const Resampling m0 = isKernel(o.method) ? o.method : Resampling::Average;
  // Start 0 and scale 2 match the window emit() uses, so the rows noted here are those resample()
  // will ask for.
  const Axis y = makeAxis(m0, out, h, 0, 2, false);
  firstRow.resize(size_t(out));
  lastRow.resize(size_t(out));
  for (int j = 0; j < out; ++j) {
    firstRow[size_t(j)] = y.count[size_t(j)] ? y.first[size_t(j)] : std::min(2 * j, h - 1);
    lastRow[size_t(j)] = y.count[size_t(j)] ? y.first[size_t(j)] + y.count[size_t(j)] - 1 : std::min(2 * j + 1, h - 1);
    if (j > 0) {
      // The running maximum keeps both lists from going backwards. push() stops at the first row
      // that is not ready and emit() discards rows for good, so both depend on it.
      firstRow[size_t(j)] = std::max(firstRow[size_t(j)], firstRow[size_t(j - 1)]);
      lastRow[size_t(j)] = std::max(lastRow[size_t(j)], lastRow[size_t(j - 1)]);
    }
  }
}

void RowHalver::push(const void* row, const uint8_t* mask, const Sink& sink) {
  if (received >= height) throw Exception("RowHalver: more rows than the level has");
  if (!row || (withMask && !mask)) throw NullPointerException("RowHalver: a null row");
  // base is the level's number of the oldest row held, so this is both the count of rows held and
  // the slot of the new one. The row is copied, and the caller may reuse its buffer afterwards.
  const size_t held = size_t(received - base);
  rows.resize((held + 1) * rowBytes);
  std::memcpy(rows.data() + held * rowBytes, row, rowBytes);
  if (withMask) {
    masks.resize((held + 1) * size_t(width));
    std::memcpy(masks.data() + held * size_t(width), mask, size_t(width));
  }
  ++received;
  constexpr int kBand = 32;
  const int out = outputHeight();
  // An output row is ready once the last row it reads has arrived.
  int ready = next;
  while (ready < out && lastRow[size_t(ready)] < received) ++ready;
  // Output is held back until 32 rows are ready, so that resample() is not set up for each one.
  // With a box method row 31 reads up to source row 63, so the first band leaves with the 64th
  // push. The level's last row flushes the rest.
  if (ready - next >= kBand || (received == height && ready > next)) emit(ready - next, sink);
}

void RowHalver::emit(int count, const Sink& sink) {
  const int outWidth = outputWidth();
  const size_t outRow = size_t(outWidth) * size_t(samples) * size_t(ImageBufferInfo::bytesPerSample(type));
  band.resize(size_t(count) * outRow);
  RasterView src;
  src.type = type, src.width = width, src.height = received - base, src.samples = samples;
  src.data = rows.data(), src.rowBytes = rowBytes;
  if (withMask) src.mask = masks.data(), src.maskRowBytes = size_t(width);
  RasterView dst;
  dst.type = type, dst.width = outWidth, dst.height = count, dst.samples = samples;
  dst.data = band.data(), dst.rowBytes = outRow;
  if (withMask) {
    bandMasks.resize(size_t(count) * size_t(outWidth));
    dst.mask = bandMasks.data(), dst.maskRowBytes = size_t(outWidth);
  }
  ResampleOptions o = options;
  // The window is twice the output and not the source's own size, which keeps the scale at exactly
  // 2 for odd sizes too.
  o.x0 = 0, o.width = 2.0 * outWidth;
  // Turns a row of the level into a row of the held buffer: with next = 32 and base = 63 the
  // window starts at 64 - 63 = 1. The rows before it are there for the kernel's reach.
  o.y0 = 2.0 * next - base, o.height = 2.0 * count;
  resample(src, dst, o);
  // The sink gets rows in order, as pointers into buffers the next band overwrites, so it must
  // copy what it wants to keep. The mask pointer is null when the level has no masks.
  for (int j = 0; j < count; ++j)
    sink(band.data() + size_t(j) * outRow, withMask ? bandMasks.data() + size_t(j) * size_t(outWidth) : nullptr);
  next += count;
  // Rows no later output row reads go.
  const int keep = next < outputHeight() ? firstRow[size_t(next)] : received;
  if (keep > base) {
    const size_t drop = size_t(keep - base);
    rows.erase(rows.begin(), rows.begin() + long(drop * rowBytes));
    if (withMask) masks.erase(masks.begin(), masks.begin() + long(drop * size_t(width)));
    // base must move together with the erased rows and masks, or push() would put the next row in
    // the wrong slot.
    base = keep;
  }
}

}  // namespace Support
}  // namespace Vandrel
