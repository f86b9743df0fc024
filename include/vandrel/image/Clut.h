// Colour lookup tables (palettes) and the nearest-entry search that maps a colour to an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <vandrel/common/Export.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {

class Clut;
class Pixel;

/// Finds the entry of a table nearest to a colour. Serves one table, which it does not own.
class VD_API ClutLookUp {
 public:
  explicit ClutLookUp(const Clut& owner) : owner(&owner) {}
  ClutLookUp(const ClutLookUp&) = default;
  ClutLookUp& operator=(const ClutLookUp&) = default;
  /// Virtual so that the table that owns a look-up object runs its destructor.
  virtual ~ClutLookUp();

  /// Index of the entry nearest to one pixel given in band order, or -1.
  virtual int getIndex(const void* sample) const = 0;
  /// A new look-up object of the same kind that serves the given table.
  virtual ClutLookUp* clone(const Clut& owner) const = 0;

 protected:
  const Clut& getClut() const { return *owner; }

 private:
  const Clut* owner;
};

/// A palette: length entries of the table's own layout (stride samples each), entry after entry.
class VD_API Clut {
 public:
  /// Empty: no table, no look-up object.
  Clut();
  /// A table of length entries of cs with stride = samples per pixel, copied from table or zero
  /// when table is null; searched by squared distance. Only UInt8, UInt16 and Float32 are
  /// accepted (Exception "Illegal sample type"); a negative length is an InvalidArgumentException.
  Clut(const ColorSpace& cs, int length, ImageBufferInfo::SampleType type, const void* table);
  /// Copies get their own table and a look-up object that serves them.
  Clut(const Clut& other);
  Clut& operator=(const Clut& other);
  virtual ~Clut();

  int getLength() const { return length; }
  const ColorSpace& getColorSpace() const { return properties.colorSpace(); }
  const ImageBufferInfo& getProperties() const { return properties; }
  const void* getTable() const { return table.get(); }
  /// True when there is no table.
  bool empty() const { return !table; }
  /// Bytes of one entry.
  std::size_t entrySize() const;

  /// Takes ownership of l and deletes the object held so far.
  void setLookUp(ClutLookUp* l);

  /// Copies stride samples into the entry. The sample size must match the table's and the index
  /// must lie in the table (InvalidArgumentException otherwise, type checked first).
  void setEntry(int index, const unsigned char* samples);
  void setEntry(int index, const unsigned short* samples);
  void setEntry(int index, const float* samples);
  /// Copies one entry's bytes from the pixel's data; the pixel must have at least that many bytes.
  void setEntry(int index, const Pixel& pixel);
  /// Points entry at the start of entry index; the same checks as setEntry.
  void getEntry(int index, const unsigned char*& entry) const;
  void getEntry(int index, const unsigned short*& entry) const;
  void getEntry(int index, const float*& entry) const;

  /// The look-up object's answer; -1 when the table has none.
  int getIndex(const void* sample) const { return lookUp ? lookUp->getIndex(sample) : -1; }

 private:
  template <class T>
  void setTyped(int index, const T* samples);
  template <class T>
  void getTyped(int index, const T*& entry) const;
  void checkIndex(int index) const;

  ImageBufferInfo properties;
  std::unique_ptr<ClutLookUp> lookUp;
  int32_t length = 0;
  std::unique_ptr<unsigned char[]> table;
};

}  // namespace Vandrel

/// Squared-distance search over the whole table, for T = unsigned char, unsigned short, float.
/// Ties go to the lowest index; an entry 2147483647 or more away is never chosen.
template <class T>
class VD_API DefaultClutLookUp : public Vandrel::ClutLookUp {
 public:
  explicit DefaultClutLookUp(const Vandrel::Clut& owner) : Vandrel::ClutLookUp(owner) {}

  int getIndex(const void* sample) const override {
    const Vandrel::Clut& clut = getClut();
    const T* entries = static_cast<const T*>(clut.getTable());
    const int n = clut.getLength();
    if (entries == nullptr || n < 1 || sample == nullptr) return -1;
    const T* colour = static_cast<const T*>(sample);
    const int bands = clut.getColorSpace().samplesPerPixel();
    const int stride = clut.getProperties().stride();
    int best = -1;
    double bestDistance = 2147483647.0;
    for (int i = 0; i < n; ++i, entries += stride) {
      double distance = 0.0;
      for (int k = 0; k < bands; ++k) {
        double d;
        if constexpr (std::is_integral_v<T>)
          d = static_cast<double>(static_cast<int32_t>(colour[k]) - static_cast<int32_t>(entries[k]));
        else
          d = static_cast<double>(colour[k]) - static_cast<double>(entries[k]);
        distance += d * d;
      }
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;
  }

  Vandrel::ClutLookUp* clone(const Vandrel::Clut& owner) const override { return new DefaultClutLookUp<T>(owner); }
};
