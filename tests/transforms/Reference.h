// Test images of any layout and the slow, obvious per-pixel conversions the standard transformers
// are checked against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vandrel/image/Clut.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>

namespace reference {

using Vandrel::ColorSpace;
using Vandrel::ImageBufferInfo;

inline const char* typeName(ImageBufferInfo::SampleType t) {
  switch (t) {
    case ImageBufferInfo::UInt8: return "u8";
    case ImageBufferInfo::UInt16: return "u16";
    case ImageBufferInfo::UInt32: return "u32";
    case ImageBufferInfo::Int8: return "i8";
    case ImageBufferInfo::Int16: return "i16";
    case ImageBufferInfo::Int32: return "i32";
    case ImageBufferInfo::Float32: return "f32";
    default: return "f64";
  }
}

inline bool isInteger(ImageBufferInfo::SampleType t) {
  return t != ImageBufferInfo::Float32 && t != ImageBufferInfo::Float64;
}

/// 2^bits - 1 of an integer type, signed or not; 1 for floats.
inline double full(ImageBufferInfo::SampleType t) {
  switch (t) {
    case ImageBufferInfo::UInt8:
    case ImageBufferInfo::Int8: return 255.0;
    case ImageBufferInfo::UInt16:
    case ImageBufferInfo::Int16: return 65535.0;
    case ImageBufferInfo::UInt32:
    case ImageBufferInfo::Int32: return 4294967295.0;
    default: return 1.0;
  }
}

/// The lowest value of a signed type: -2^(bits - 1); 0 for the others.
inline double lowest(ImageBufferInfo::SampleType t) {
  switch (t) {
    case ImageBufferInfo::Int8: return -128.0;
    case ImageBufferInfo::Int16: return -32768.0;
    case ImageBufferInfo::Int32: return -2147483648.0;
    default: return 0.0;
  }
}

/// A block of pixels in some layout, held in exactly as many bytes as it reaches (plus a lead of
/// `misalign` bytes, so that rows can start at odd addresses).
struct Image {
  ImageBufferInfo info;
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  int misalign = 0;
  std::vector<unsigned char> bytes;

  Image() = default;
  Image(const ImageBufferInfo& i, int w, int h, int extraRowBytes = 0, int lead = 0)
      : info(i), width(w), height(h), misalign(lead) {
    rowBytes = static_cast<int>(rowReach()) + extraRowBytes;
    bytes.assign(lead + (h > 0 ? static_cast<std::size_t>(h - 1) * rowBytes + rowReach() : 0), 0xA5);
  }

  std::size_t rowReach() const {
    int highest = 0;
    for (int b = 0; b < info.colorSpace().samplesPerPixel(); ++b) highest = std::max(highest, info.sampleMap()[b]);
    return static_cast<std::size_t>((width - 1) * info.pixelIncrement() + highest + 1) * info.bytesPerSample();
  }
  unsigned char* data() { return bytes.data() + misalign; }
  const unsigned char* data() const { return bytes.data() + misalign; }
  std::size_t offset(int x, int y, int band) const {
    return static_cast<std::size_t>(misalign) + static_cast<std::size_t>(y) * rowBytes +
           static_cast<std::size_t>(x * info.pixelIncrement() + info.sampleMap()[band]) * info.bytesPerSample();
  }
  int bands() const { return info.colorSpace().samplesPerPixel(); }

  double get(int x, int y, int band) const { return loadAs(info.getSampleType(), bytes.data() + offset(x, y, band)); }

  static double loadAs(ImageBufferInfo::SampleType t, const unsigned char* p) {
    switch (t) {
      case ImageBufferInfo::UInt8: return *p;
      case ImageBufferInfo::UInt16: return load<std::uint16_t>(p);
      case ImageBufferInfo::UInt32: return load<std::uint32_t>(p);
      case ImageBufferInfo::Int8: return load<std::int8_t>(p);
      case ImageBufferInfo::Int16: return load<std::int16_t>(p);
      case ImageBufferInfo::Int32: return load<std::int32_t>(p);
      case ImageBufferInfo::Float32: return load<float>(p);
      default: return load<double>(p);
    }
  }
  /// Stores v as it is (the caller gives a value the type holds).
  void put(int x, int y, int band, double v) {
    unsigned char* p = bytes.data() + offset(x, y, band);
    switch (info.getSampleType()) {
      case ImageBufferInfo::UInt8: *p = static_cast<std::uint8_t>(v); break;
      case ImageBufferInfo::UInt16: store(p, static_cast<std::uint16_t>(v)); break;
      case ImageBufferInfo::UInt32: store(p, static_cast<std::uint32_t>(v)); break;
      case ImageBufferInfo::Int8: store(p, static_cast<std::int8_t>(v)); break;
      case ImageBufferInfo::Int16: store(p, static_cast<std::int16_t>(v)); break;
      case ImageBufferInfo::Int32: store(p, static_cast<std::int32_t>(v)); break;
      case ImageBufferInfo::Float32: store(p, static_cast<float>(v)); break;
      default: store(p, v); break;
    }
  }

  void setSource(Vandrel::ImageTransformer& t) const {
    t.setSource(data(), Vandrel::_dimension<int>(width, height), rowBytes, info);
  }
  void setDestination(Vandrel::ImageTransformer& t) {
    t.setDestination(data(), Vandrel::_dimension<int>(width, height), rowBytes, info);
  }

  template <class T>
  static T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  static void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }
};

/// Random samples in every band: integers over their range; floats mostly within [lo, hi] with a
/// few NaNs and values beyond the range when `wild` is set.
inline void fill(Image& im, std::mt19937& rng, double lo = 0, double hi = 1, bool wild = false) {
  const ImageBufferInfo::SampleType t = im.info.getSampleType();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (int b = 0; b < im.bands(); ++b) {
        double v;
        if (isInteger(t)) {
          v = std::floor(unit(rng) * (full(t) + 1));
          if (v > full(t)) v = full(t);
          v += lowest(t);
        } else {
          v = lo + unit(rng) * (hi - lo);
          const double r = unit(rng);
          if (wild && r < 0.03)
            v = std::nan("");
          else if (wild && r < 0.06)
            v = hi * 1e6;
          else if (wild && r < 0.09)
            v = -hi;
        }
        im.put(x, y, b, v);
      }
}

/// A working value into type t: integers round half up into [0, full], NaN 0, and count from the
/// type's lowest value; floats as they are.
inline double toType(double v, ImageBufferInfo::SampleType t) {
  if (!isInteger(t)) return t == ImageBufferInfo::Float32 ? static_cast<double>(static_cast<float>(v)) : v;
  if (std::isnan(v) || v <= 0) return lowest(t);
  if (v >= full(t)) return full(t) + lowest(t);
  return std::floor(v + 0.5) + lowest(t);
}

/// One sample by the identity's type rules without a window: integers scale from lowest to
/// lowest and highest to highest, everything else goes by value.
inline double convertType(double v, ImageBufferInfo::SampleType from, ImageBufferInfo::SampleType to) {
  if (isInteger(from) && isInteger(to)) {
    const double f = full(from), t = full(to), u = v - lowest(from);
    if (t < f) return std::floor(u / ((f + 1) / (t + 1))) + lowest(to);  // the high bits
    return u * (t / f) + lowest(to);                                     // the bits repeated
  }
  if (!isInteger(to)) return toType(v, to);
  return toType((std::isnan(v) ? 0.0 : v) - lowest(to), to);
}

/// A layout: scheme (with its samples per pixel), stride, sample map, band distribution, type.
inline ImageBufferInfo layout(ColorSpace cs, ImageBufferInfo::SampleType type, int stride = 0,
                              std::vector<int> map = {}, bool bandSequential = false) {
  ImageBufferInfo info(ImageBufferInfo::Interleaved, cs, type);
  if (stride > 0) info.setStride(stride);
  if (bandSequential) info.setBandDistribution(ImageBufferInfo::BandSequential);
  if (!map.empty()) info.setSampleMap(map.data());
  return info;
}

/// Band-sequential rows of width w: band i's run starts i * w samples in.
inline ImageBufferInfo bandRuns(ColorSpace cs, ImageBufferInfo::SampleType type, int w) {
  std::vector<int> map;
  for (int b = 0; b < cs.samplesPerPixel(); ++b) map.push_back(b * w);
  return layout(cs, type, cs.samplesPerPixel(), map, true);
}

}  // namespace reference

namespace reference {

inline int schemeBands(ColorSpace::Scheme s) {
  switch (s) {
    case ColorSpace::Grayscale: return 1;
    case ColorSpace::RGB:
    case ColorSpace::YIQ: return 3;
    default: return 4;
  }
}

inline double clampTo(double v, double m) { return std::isnan(v) || v < 0 ? 0 : v > m ? m : v; }

/// RGB of one colour of scheme s in units whose full value is m, clamped to [0, m].
inline void toRgb(ColorSpace::Scheme s, const double* v, double m, double rgb[3]) {
  switch (s) {
    case ColorSpace::Grayscale: rgb[0] = rgb[1] = rgb[2] = v[0]; break;
    case ColorSpace::RGB: rgb[0] = v[0], rgb[1] = v[1], rgb[2] = v[2]; break;
    case ColorSpace::CMYK:
      for (int i = 0; i < 3; ++i) rgb[i] = (m - clampTo(v[i], m)) * (m - clampTo(v[3], m)) / m;
      break;
    case ColorSpace::RGBK:
      for (int i = 0; i < 3; ++i) rgb[i] = clampTo(v[i], m) * (m - clampTo(v[3], m)) / m;
      break;
    default: {
      // Solve the YIQ matrix for RGB by Cramer's rule.
      const double y = v[0], i = (v[1] - m / 2) * 2 * 0.595716, q = (v[2] - m / 2) * 2 * 0.522591;
      const double a[3][3] = {{0.299, 0.587, 0.114}, {0.595716, -0.274453, -0.321263}, {0.211456, -0.522591, 0.311135}};
      const double rhs[3] = {y, i, q};
      const auto det = [](const double x[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
      };
      for (int c = 0; c < 3; ++c) {
        double b[3][3];
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) b[r][k] = k == c ? rhs[r] : a[r][k];
        rgb[c] = det(b) / det(a);
        if (s == ColorSpace::YIQK) rgb[c] *= (m - clampTo(v[3], m)) / m;
      }
    }
  }
  for (int i = 0; i < 3; ++i) rgb[i] = clampTo(rgb[i], m);
}

inline void yiqOf(const double rgb[3], double m, double* out) {
  out[0] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  out[1] = m / 2 + (0.595716 * rgb[0] - 0.274453 * rgb[1] - 0.321263 * rgb[2]) / (2 * 0.595716);
  out[2] = m / 2 + (0.211456 * rgb[0] - 0.522591 * rgb[1] + 0.311135 * rgb[2]) / (2 * 0.522591);
}

/// One colour of scheme s from RGB.
inline void fromRgb(ColorSpace::Scheme s, const double rgb[3], double m, double* out) {
  const double top = std::max({rgb[0], rgb[1], rgb[2]});
  double bright[3];
  for (int i = 0; i < 3; ++i) bright[i] = top > 0 ? rgb[i] * m / top : 0;
  switch (s) {
    case ColorSpace::Grayscale: out[0] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; break;
    case ColorSpace::RGB: out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2]; break;
    case ColorSpace::YIQ: yiqOf(rgb, m, out); break;
    case ColorSpace::CMYK:
      for (int i = 0; i < 3; ++i) out[i] = m - bright[i];
      out[3] = m - top;
      break;
    case ColorSpace::RGBK:
      for (int i = 0; i < 3; ++i) out[i] = bright[i];
      out[3] = m - top;
      break;
    default: yiqOf(bright, m, out); out[3] = m - top;
  }
}

/// A window and level as a transformer is given them, for the reference.
struct WindowLevel {
  float srcWindow = Vandrel::kWindowNotSet, srcLevel = 0, destWindow = Vandrel::kWindowNotSet, destLevel = 0;
};

/// The whole documented rule for one pixel: window or type scaling into working units, colour,
/// then the destination's type. `in` holds the source's bands, `out` receives the destination's.
inline void convertPixel(ColorSpace::Scheme srcScheme, ImageBufferInfo::SampleType srcType, int srcBands,
                         ColorSpace::Scheme destScheme, ImageBufferInfo::SampleType destType, int destBands,
                         const WindowLevel& wl, const double* in, double* out) {
  const bool windowed = wl.srcWindow != Vandrel::kWindowNotSet || wl.destWindow != Vandrel::kWindowNotSet;
  const double window = wl.srcWindow != Vandrel::kWindowNotSet ? wl.srcWindow : wl.destWindow;
  const double level = wl.srcWindow != Vandrel::kWindowNotSet ? wl.srcLevel : wl.destLevel;
  const double m = isInteger(destType) ? full(destType) : (!windowed && isInteger(srcType) ? full(srcType) : 1.0);
  const bool colour = srcScheme != destScheme;
  const int n = colour ? schemeBands(srcScheme) : std::min(srcBands, destBands);
  double v[64], c[64];
  // Without a window, integers count from their type's lowest value; a float destination takes
  // an integer source's values back by value.
  double bias = 0;
  if (!windowed && !isInteger(destType)) bias = lowest(srcType);
  for (int b = 0; b < n; ++b) {
    v[b] = in[b];
    if (windowed)
      v[b] = clampTo((v[b] - (level - window / 2)) * m / window, m);
    else if (isInteger(srcType) && isInteger(destType))
      v[b] = (v[b] - lowest(srcType)) * m / full(srcType);
    else
      v[b] -= isInteger(destType) ? lowest(destType) : lowest(srcType);
  }
  int made = n;
  if (!colour) {
    for (int b = 0; b < n; ++b) c[b] = v[b];
  } else if (destScheme == ColorSpace::Grayscale && (srcScheme == ColorSpace::YIQ || srcScheme == ColorSpace::YIQK)) {
    c[0] = srcScheme == ColorSpace::YIQ ? v[0] : v[0] * (m - clampTo(v[3], m)) / m;
    made = 1;
  } else {
    double rgb[3];
    toRgb(srcScheme, v, m, rgb);
    fromRgb(destScheme, rgb, m, c);
    made = schemeBands(destScheme);
  }
  for (int b = 0; b < destBands; ++b) out[b] = b < made ? toType(c[b] + bias, destType) : 0.0;
}

}  // namespace reference
