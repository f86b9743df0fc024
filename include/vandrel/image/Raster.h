// A two-dimensional view of typed pixels over a block it does not own.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

#include <vandrel/common/Geometry.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {

namespace detail {
/// Bidirectional stepping by an index, shared by the row and pixel iterators.
template <class Derived>
class IndexSteps {
 public:
  Derived& operator++() {
    ++index;
    return static_cast<Derived&>(*this);
  }
  Derived operator++(int) {
    Derived old = static_cast<Derived&>(*this);
    ++index;
    return old;
  }
  Derived& operator--() {
    --index;
    return static_cast<Derived&>(*this);
  }
  Derived operator--(int) {
    Derived old = static_cast<Derived&>(*this);
    --index;
    return old;
  }

 protected:
  explicit IndexSteps(int i = 0) : index(i) {}
  int index;
};
}  // namespace detail

/// Rows from top to bottom (rowBytes apart) and, inside a row, pixels from left to right
/// (pixelIncrement() samples apart), forwards or in reverse. A pixel is the address of its first
/// sample; band i lies sampleMap()[i] samples further on.
template <class T>
class Raster {
 public:
  /// One row of pixels.
  class Row {
   public:
    /// Pixel iterator; dereferences to the pixel's first sample.
    class iterator : public detail::IndexSteps<iterator> {
     public:
      using iterator_category = std::bidirectional_iterator_tag;
      using value_type = T*;
      using difference_type = std::ptrdiff_t;
      using pointer = T**;
      using reference = T*;

      iterator() = default;
      iterator(T* first, int increment, int index)
          : detail::IndexSteps<iterator>(index), first(first), increment(increment) {}
      T* operator*() const { return first + static_cast<std::ptrdiff_t>(this->index) * increment; }
      bool operator==(const iterator& o) const { return this->index == o.index && first == o.first; }
      bool operator!=(const iterator& o) const { return !(*this == o); }

     private:
      T* first = nullptr;
      int increment = 0;
    };
    using reverse_iterator = std::reverse_iterator<iterator>;

    Row(T* first, int width, int increment) : first(first), width(width), increment(increment) {}
    T* operator[](int x) const { return first + static_cast<std::ptrdiff_t>(x) * increment; }
    int size() const { return width; }
    iterator begin() const { return iterator(first, increment, 0); }
    iterator end() const { return iterator(first, increment, width); }
    reverse_iterator rbegin() const { return reverse_iterator(end()); }
    reverse_iterator rend() const { return reverse_iterator(begin()); }

   private:
    T* first;
    int width;
    int increment;
  };

  /// Row iterator, top to bottom.
  class iterator : public detail::IndexSteps<iterator> {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = Row*;
    using reference = Row;

    iterator() = default;
    iterator(const Raster* raster, int index) : detail::IndexSteps<iterator>(index), raster(raster) {}
    Row operator*() const { return (*raster)[this->index]; }
    bool operator==(const iterator& o) const { return this->index == o.index && raster == o.raster; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    const Raster* raster = nullptr;
  };
  using reverse_iterator = std::reverse_iterator<iterator>;

  Raster(T* first, const _dimension<int>& size, int rowBytes, const ImageBufferInfo& info)
      : first(first), size(size), rowBytes(rowBytes), increment(info.pixelIncrement()) {}
  Raster(const Raster&) = default;
  Raster& operator=(const Raster&) = default;
  virtual ~Raster() = default;

  int getWidth() const { return size.getWidth(); }
  int getHeight() const { return size.getHeight(); }
  int getRowBytes() const { return rowBytes; }
  int getPixelIncrement() const { return increment; }

  Row operator[](int y) const {
    using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
    Byte* row = reinterpret_cast<Byte*>(first) + static_cast<std::ptrdiff_t>(y) * rowBytes;
    return Row(reinterpret_cast<T*>(row), size.getWidth(), increment);
  }
  /// The pixel in column x of row y.
  T* at(int x, int y) const { return (*this)[y][x]; }

  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size.getHeight()); }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }

 private:
  T* first;
  _dimension<int> size;
  int rowBytes;
  int increment;
};

}  // namespace Vandrel
