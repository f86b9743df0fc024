// One pixel value with its layout, display window and level.
#pragma once

#include <cstddef>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/common/Export.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {

/// A pixel value: its samples (an owned block of bytesPerSample * stride bytes, or none), the layout
/// that says what they mean, and a display window and level. Copies own their own block.
class VD_API Pixel {
 public:
  /// Default layout, no data, window and level not set.
  Pixel();
  /// A zero-filled block for info's layout.
  explicit Pixel(const ImageBufferInfo& info);
  /// Gathers one pixel of info's layout into band order: value i is samples[info.sampleMap()[i]].
  /// The pixel's layout is info with stride = samples per pixel and the identity sample map. With
  /// null samples the pixel has no data. info's sample type must be the type of the samples
  /// (InvalidArgumentException otherwise).
  Pixel(const unsigned char* samples, const ImageBufferInfo& info, float window = kWindowNotSet,
        float level = kLevelNotSet);
  Pixel(const unsigned short* samples, const ImageBufferInfo& info, float window = kWindowNotSet,
        float level = kLevelNotSet);
  Pixel(const float* samples, const ImageBufferInfo& info, float window = kWindowNotSet, float level = kLevelNotSet);
  /// A copy always has data: the other's samples, or zeros when it has none.
  Pixel(const Pixel& other);
  Pixel& operator=(const Pixel& other);
  virtual ~Pixel();

  /// Identity of the data block, not of the values: true for the same pixel or two without data.
  bool operator==(const Pixel& o) const { return data.get() == o.data.get(); }
  bool operator!=(const Pixel& o) const { return !(*this == o); }

  void* getData() { return data.get(); }
  const void* getData() const { return data.get(); }
  /// Bytes of the data block: 0 when there is none.
  std::size_t getDataSize() const { return data ? blockSize(properties) : 0; }
  const ImageBufferInfo& getProperties() const { return properties; }

  void setWindow(float w) { window = w; }
  float getWindow() const { return window; }
  void setLevel(float l) { level = l; }
  float getLevel() const { return level; }

  /// Converts this pixel into dest's layout with a transformer from DefaultTransformerRegistry and
  /// returns dest. dest gets a block first when it has none. Throws Exception when no transformer
  /// serves the pair. Only a window or level that is set is passed on.
  Pixel& operator>>(Pixel& dest) const;

  /// bytesPerSample * stride of info; 0 for a negative stride.
  static std::size_t blockSize(const ImageBufferInfo& info);

 private:
  template <class T>
  void gather(const T* samples, const ImageBufferInfo& info);
  /// A fresh block of this layout, filled from source or with zeros.
  void setData(const void* source);

  ImageBufferInfo properties;
  std::unique_ptr<unsigned char[]> data;
  float window = kWindowNotSet;
  float level = kLevelNotSet;
};

/// A Pixel whose samples are read and written as T (unsigned char, unsigned short or float).
template <class T>
class TypedPixel : public Pixel {
 public:
  /// A copy of p; p's sample type must be the one stored as T.
  explicit TypedPixel(const Pixel& p) : Pixel(p) {
    if (getProperties().getSampleType() != SampleTypeOf<T>::value)
      throw InvalidArgumentException("pixel sample type differs from the typed pixel's");
  }

  /// Number of samples in the block.
  int getSampleCount() const { return static_cast<int>(getDataSize() / sizeof(T)); }
  T* getSamples() { return static_cast<T*>(getData()); }
  const T* getSamples() const { return static_cast<const T*>(getData()); }
  T& operator[](int i) { return getSamples()[i]; }
  const T& operator[](int i) const { return getSamples()[i]; }
};

}  // namespace Vandrel
