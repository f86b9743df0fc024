// Positions, sizes and regions: _point, _dimension and _rect with their validity rules.
#pragma once

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

#include <vandrel/common/Exception.h>
#include <vandrel/common/Serializable.h>

namespace Vandrel {

/// Tags that keep rectangles of the screen and of the image apart as types.
struct CoordinateSystemProperties {
  struct Screen {};
  struct Image {};
};

/// A position: x grows to the right, y downwards; z is carried along by every operation.
template <class T>
struct _point {
  T x{};
  T y{};
  T z{};

  _point() = default;
  _point(T x_, T y_) : x(x_), y(y_), z(0) {}
  _point(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

  _point operator+(const _point& o) const { return _point(x + o.x, y + o.y, z + o.z); }
  _point operator-(const _point& o) const { return _point(x - o.x, y - o.y, z - o.z); }
  _point& operator+=(const _point& o) { return *this = *this + o; }
  _point& operator-=(const _point& o) { return *this = *this - o; }
  bool operator==(const _point& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const _point& o) const { return !(*this == o); }
};

/// A size; neither side is negative. Serialized as width then height, 4 bytes each.
template <class T>
class _dimension : public Serializable {
 public:
  _dimension() = default;
  _dimension(T w, T h) : width(w), height(h) {
    if (w < 0 || h < 0)
      throw GeometryException("Error construction a dimension object: Cannot have negative dimensions");
  }
  _dimension(const _dimension&) = default;
  _dimension& operator=(const _dimension&) = default;
  virtual ~_dimension() = default;

  T getWidth() const { return width; }
  T getHeight() const { return height; }
  bool operator==(const _dimension& o) const { return width == o.width && height == o.height; }
  bool operator!=(const _dimension& o) const { return !(*this == o); }

 protected:
  void saveTo(std::ostream& out, Endian order) const override {
    VD_saveTo(out, width, order);
    VD_saveTo(out, height, order);
  }
  /// Reads width then height as stored; no check.
  void loadFrom(std::istream& in, Endian order) override {
    VD_loadFrom(in, &width, order);
    VD_loadFrom(in, &height, order);
  }

 private:
  T width{};
  T height{};
};

/// An axis-aligned region between the corners ul and lr. Integer rectangles include both corners
/// (width = lr.x - ul.x + 1); double rectangles are continuous (width = lr.x - ul.x).
template <class T, class CS>
class _rect {
 public:
  /// Anchors for placing a rectangle of a new size: a horizontal and a vertical edge or centre.
  enum ReferencePoint : int32_t {
    Center = 1,
    CenterLeft = 2,
    CenterRight = 3,
    UpperLeft = 4,
    UpperCenter = 5,
    UpperRight = 6,
    LowerLeft = 7,
    LowerCenter = 8,
    LowerRight = 9,
  };

  _point<T> ul;
  _point<T> lr;

  /// The empty rectangle: integer (0, 1, 0) to (-1, 0, 0); double all zero.
  _rect() {
    if constexpr (std::is_integral_v<T>) {
      ul = _point<T>(0, 1, 0);
      lr = _point<T>(-1, 0, 0);
    }
  }

  _rect(const _point<T>& upperLeft, const _point<T>& lowerRight) : ul(upperLeft), lr(lowerRight) {
    if (getWidth() < 0 || getHeight() < 0)
      throw GeometryException("Error constructing rectangle object: points do not specify a valid rectangle.");
    if (ul.z != lr.z)
      throw GeometryException("Error constructing rectangle object: points are not in the same z plane");
  }

  explicit _rect(const _dimension<int>& d) : ul(0, 0, 0) {
    if constexpr (std::is_integral_v<T>)
      lr = _point<T>(static_cast<T>(d.getWidth() - 1), static_cast<T>(d.getHeight() - 1), 0);
    else
      lr = _point<T>(static_cast<T>(d.getWidth()), static_cast<T>(d.getHeight()), 0);
  }

  /// A rectangle of size d placed at p by the anchor r (integer rectangles).
  _rect(const _dimension<int>& d, const _point<T>& p, ReferencePoint r) : ul(p), lr(p) { setDimensions(d, r); }

  T getWidth() const {
    if constexpr (std::is_integral_v<T>)
      return lr.x - ul.x + 1;
    else
      return lr.x - ul.x;
  }
  T getHeight() const {
    if constexpr (std::is_integral_v<T>)
      return lr.y - ul.y + 1;
    else
      return lr.y - ul.y;
  }
  bool isEmpty() const { return getWidth() <= 0 || getHeight() <= 0; }

  /// Width and height as a dimension; an inverted rectangle throws the dimension's message.
  _dimension<int> getDimensions() const {
    return _dimension<int>(static_cast<int>(getWidth()), static_cast<int>(getHeight()));
  }

  /// In place; an axis left with a negative extent takes the empty form for that axis. z is kept.
  void intersect(const _rect& o) {
    ul.x = ul.x > o.ul.x ? ul.x : o.ul.x;
    ul.y = ul.y > o.ul.y ? ul.y : o.ul.y;
    lr.x = lr.x < o.lr.x ? lr.x : o.lr.x;
    lr.y = lr.y < o.lr.y ? lr.y : o.lr.y;
    if (getWidth() < 0) {
      if constexpr (std::is_integral_v<T>) {
        ul.x = 0;
        lr.x = -1;
      } else {
        ul.x = lr.x = 0;
      }
    }
    if (getHeight() < 0) {
      if constexpr (std::is_integral_v<T>) {
        ul.y = 1;
        lr.y = 0;
      } else {
        ul.y = lr.y = 0;
      }
    }
  }

  void translate(const _point<T>& p) {
    ul += p;
    lr += p;
  }

  /// Places the rectangle anew with size d around the anchor r. With a right or bottom anchor the
  /// new rectangle ends one pixel before the old lr; a value outside 1..9 anchors as UpperLeft.
  void setDimensions(const _dimension<int>& d, ReferencePoint r) {
    const T w = static_cast<T>(d.getWidth());
    const T h = static_cast<T>(d.getHeight());
    // Corners are computed in double precision and clamped to T, so huge sizes saturate rather
    // than overflow; in range the results are exact.
    const double one = std::is_integral_v<T> ? 1.0 : 0.0;
    const double width = static_cast<double>(lr.x) - static_cast<double>(ul.x) + one;
    const double height = static_cast<double>(lr.y) - static_cast<double>(ul.y) + one;
    if (width == static_cast<double>(w) && height == static_cast<double>(h)) return;
    const double cx = static_cast<double>(ul.x) + std::trunc(width / 2);
    const double cy = static_cast<double>(ul.y) + std::trunc(height / 2);
    double left = static_cast<double>(ul.x);
    double top = static_cast<double>(ul.y);
    switch (static_cast<int32_t>(r)) {
      case Center:
      case UpperCenter:
      case LowerCenter: left = std::trunc(cx - static_cast<double>(w) * 0.5); break;
      case CenterRight:
      case UpperRight:
      case LowerRight: left = static_cast<double>(lr.x) - static_cast<double>(w); break;
      default: break;
    }
    switch (static_cast<int32_t>(r)) {
      case Center:
      case CenterLeft:
      case CenterRight: top = std::trunc(cy - static_cast<double>(h) * 0.5); break;
      case LowerLeft:
      case LowerCenter:
      case LowerRight: top = static_cast<double>(lr.y) - static_cast<double>(h); break;
      default: break;
    }
    ul.x = clampCoordinate(left);
    ul.y = clampCoordinate(top);
    lr.x = clampCoordinate(static_cast<double>(ul.x) + static_cast<double>(w) - 1);
    lr.y = clampCoordinate(static_cast<double>(ul.y) + static_cast<double>(h) - 1);
  }

  bool operator==(const _rect& o) const { return ul == o.ul && lr == o.lr; }
  bool operator!=(const _rect& o) const { return !(*this == o); }

 private:
  static T clampCoordinate(double v) {
    if constexpr (std::is_integral_v<T>) {
      if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
      if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    }
    return static_cast<T>(v);
  }
};

}  // namespace Vandrel
