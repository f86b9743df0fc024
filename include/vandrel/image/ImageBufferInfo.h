// The layout of pixel data: sample type, band arrangement, pixel stride, row alignment, sample order.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/image/ColorSpace.h>

namespace Vandrel {

/// A display window of this value is "not set" (the largest finite float).
constexpr float kWindowNotSet = std::numeric_limits<float>::max();
/// A display level of this value is "not set".
constexpr float kLevelNotSet = 0.0f;

/// What the samples of some pixel data mean and how they lie in memory.
///
/// Pixel x of row y of an interleaved block starts y * rowBytes + x * stride * bytesPerSample()
/// bytes in; its band i lies sampleMap()[i] samples further on.
class VD_API ImageBufferInfo {
 public:
  /// 0 is interleaved; every other value means each band lies in its own run.
  enum BandDistribution : int32_t { Interleaved = 0, BandSequential = 1 };
  /// The value is the byte multiple a row is padded to.
  enum ScanLineAlignment : int32_t { ByteAligned = 1, WordAligned = 2, DWordAligned = 4, QWordAligned = 8 };
  /// Unnamed values are valid but have 0 bytes per sample. The signed types lie apart from the
  /// others so that the values next to those keep size 0.
  enum SampleType : int32_t {
    UInt8 = 0,
    UInt16 = 1,
    UInt32 = 2,
    Float32 = 10,
    Float64 = 11,
    Int8 = 20,
    Int16 = 21,
    Int32 = 22
  };

  /// Interleaved RGB, 8 bits, stride 3, alignment 1, sample map 0, 1, 2, UInt8.
  ImageBufferInfo();
  /// Stride = samples per pixel, alignment 1, identity sample map, bits = 8 * bytesPerSample().
  ImageBufferInfo(BandDistribution d, const ColorSpace& cs, SampleType type);
  ImageBufferInfo(const ImageBufferInfo&) = default;
  ImageBufferInfo& operator=(const ImageBufferInfo&) = default;
  virtual ~ImageBufferInfo();

  BandDistribution bandDistribution() const { return distribution; }
  const ColorSpace& colorSpace() const { return space; }
  int bitsPerSample() const { return bits; }
  int stride() const { return pixelStride; }
  ScanLineAlignment alignment() const { return rowAlignment; }
  /// One entry per sample of the colour space; null when it has none.
  const int* sampleMap() const { return map.empty() ? nullptr : map.data(); }
  SampleType getSampleType() const { return type; }

  void setBandDistribution(BandDistribution d) { distribution = d; }
  void setBitsPerSample(int b) { bits = b; }
  void setStride(int s) { pixelStride = s; }
  void setAlignment(ScanLineAlignment a) { rowAlignment = a; }
  void setSampleType(SampleType t) { type = t; }

  /// Stores cs; the stride becomes cs's samples per pixel when cs is Grayscale or the stride is
  /// smaller; the sample map becomes the identity. Bits and sample type stay.
  void setColorSpace(const ColorSpace& cs);
  void setColorSpace(ColorSpace::Scheme s) { setColorSpace(ColorSpace(s)); }
  /// Copies the first samples-per-pixel entries of map, or sets the identity when map is null.
  void setSampleMap(const int* map);

  int bytesPerSample() const { return bytesPerSample(type); }
  static int bytesPerSample(SampleType t);
  /// Distance, in samples, between the same band of neighbouring pixels: the stride when
  /// interleaved, 1 otherwise.
  int pixelIncrement() const { return distribution == Interleaved ? pixelStride : 1; }

  /// Compares everything but the sample type; the sample maps in their first
  /// min(stride, samples per pixel) entries.
  bool operator==(const ImageBufferInfo& o) const;
  bool operator!=(const ImageBufferInfo& o) const { return !(*this == o); }

 private:
  BandDistribution distribution = Interleaved;
  ColorSpace space{ColorSpace::RGB};
  int32_t bits = 8;
  int32_t pixelStride = 3;
  ScanLineAlignment rowAlignment = ByteAligned;
  std::vector<int> map{0, 1, 2};
  // One more number a layout may carry for its producer: copied and compared, never read here.
  int32_t reserved = -1;
  SampleType type = UInt8;
};

/// The sample type stored as T (for the typed pixels, rasters and colour-table searches).
template <class T>
struct SampleTypeOf;
template <>
struct SampleTypeOf<unsigned char> {
  static constexpr ImageBufferInfo::SampleType value = ImageBufferInfo::UInt8;
};
template <>
struct SampleTypeOf<unsigned short> {
  static constexpr ImageBufferInfo::SampleType value = ImageBufferInfo::UInt16;
};
template <>
struct SampleTypeOf<float> {
  static constexpr ImageBufferInfo::SampleType value = ImageBufferInfo::Float32;
};

}  // namespace Vandrel
