#pragma once
// The affine transform between pixel space and map space, with the operations every reader,
// writer, tool and binding needs, so no georeferencing formula is written anywhere else.

#include <array>

#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/Export.h>

namespace Vandrel {

class ImageNavigator;
class ImageSource;

namespace Support {

/// Map bounds: the smallest axis-aligned box holding the mapped region.
struct MapBounds {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

/// A window of pixels at some level, in continuous pixel coordinates.
struct PixelWindow {
  double x = 0, y = 0, width = 0, height = 0;
};

/// The metadata key under which a reader lists the levels it computes from finer ones instead of
/// reading them from the file: a row of SHORT level numbers; absent when it reads every level.
inline constexpr const char* kSynthesizedLevelsKey = "LEVELS::SYNTHESIZED";
/// Whether the source's reader lists level n under kSynthesizedLevelsKey. A resampler reads
/// such a level's finer source instead: the halving that made it would filter twice.
VD_SUPPORT_API bool isSynthesizedLevel(const ImageSource& source, int level);

/// The size in pixels of level n of a side of size0 at full resolution: each level halves the
/// one before it, rounding up, and never goes below one pixel for a non-empty side. A negative
/// level (a view finer than full resolution) doubles it per step, up to the largest int.
VD_SUPPORT_API int levelSize(int size0, int level);
/// Width and height of level n of a source.
VD_SUPPORT_API std::array<int, 2> levelSize(const ImageSource& source, int level);

/// Pixel space: (0, 0) is the upper-left corner of the upper-left pixel, its centre is
/// (0.5, 0.5). Map position: x = a * col + b * row + c, y = d * col + e * row + f (the order of
/// Python's affine package); GDAL's geotransform is (c, a, b, f, d, e).
struct VD_SUPPORT_API AffineTransform {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;

  AffineTransform() = default;
  AffineTransform(double a_, double b_, double c_, double d_, double e_, double f_)
      : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_) {}

  static AffineTransform fromGdal(const std::array<double, 6>& gt);
  std::array<double, 6> toGdal() const { return {c, a, b, f, d, e}; }
  /// From a GeoInfo, which places pixel centres (rotation terms included).
  static AffineTransform fromGeoInfo(const GeoInfo& geo);
  GeoInfo toGeoInfo() const;
  /// The transform of a source's own georeferencing at full resolution.
  static AffineTransform ofSource(const ImageSource& source);

  /// Nothing known: every term zero, as a source without georeferencing reports it.
  bool isNull() const { return a == 0 && b == 0 && c == 0 && d == 0 && e == 0 && f == 0; }
  /// No rotation or shear: b and d are zero.
  bool isRectilinear() const { return b == 0 && d == 0; }
  double determinant() const { return a * e - b * d; }
  bool isInvertible() const;

  std::array<double, 2> apply(double col, double row) const { return {a * col + b * row + c, d * col + e * row + f}; }
  /// Map to pixel; Exception when the transform is not invertible.
  std::array<double, 2> applyInverse(double x, double y) const;
  /// Exception when the transform is not invertible.
  AffineTransform inverse() const;
  /// This after other: pixel -> other -> this.
  AffineTransform operator*(const AffineTransform& other) const;
  bool operator==(const AffineTransform& o) const;
  bool operator!=(const AffineTransform& o) const { return !(*this == o); }

  /// The same map, with the origin moved to pixel (col, row).
  AffineTransform translated(double col, double row) const;
  /// The same map, with pixels sx times wider and sy times taller.
  AffineTransform scaled(double sx, double sy) const;
  /// The transform of a level of size levelW x levelH of an image of size width0 x height0: every
  /// term scaled by the true size ratios width0 / levelW and height0 / levelH, so the level covers
  /// exactly the extent of the full image.
  AffineTransform atLevel(int width0, int height0, int levelW, int levelH) const;
  /// The transform of a window whose upper-left pixel is (x, y) at the level of size
  /// levelW x levelH: the origin is this transform applied to the window's full-resolution
  /// position, the terms scaled as in atLevel.
  AffineTransform ofWindow(int width0, int height0, int levelW, int levelH, double x, double y) const;
  /// ofWindow for a source's level; level 0 gives the window's translation only.
  AffineTransform ofWindow(const ImageSource& source, int level, double x, double y) const;

  /// The exact transform of what a navigator shows: its support at its level, through its
  /// source's georeferencing (the navigator's own GeoInfo scales by powers of two instead). All
  /// zero when the source has no georeferencing.
  static AffineTransform ofNavigator(const ImageNavigator& nav);

  /// The bounds of a window of pixels (all four corners mapped, rotation included).
  MapBounds bounds(const PixelWindow& window) const;
  /// The window of pixels (continuous, not clipped to any image) whose bounds are the smallest
  /// holding the inverse images of the four corners of map bounds. Exception when the transform
  /// is not invertible.
  PixelWindow windowOf(const MapBounds& bounds) const;
};

}  // namespace Support
}  // namespace Vandrel
