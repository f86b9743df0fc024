// Conversions between the view, the current level, the full-resolution image, the map and
// fractions of the image.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>

namespace Vandrel {

class ImageNavigator;
class ImageSource;

/// The coordinate systems:
/// - local: pixel offset from the upper-left corner of the navigator's support;
/// - nav: pixel index at the navigator's current level;
/// - image: position at full resolution, in pixels;
/// - geo: map position through the source's (or the navigator's) GeoInfo;
/// - resInd: fractions of the full image, 0 at the first pixel and 1 at the last.
/// Conversions to int truncate toward zero; a result beyond the range of int stops at its bounds
/// and a NaN becomes 0. Nothing checks the GeoInfo or the image size: a zero resolution or a
/// one-pixel image yields infinite or NaN doubles. Rotation terms are not used.
class VD_API CoordUtils {
 public:
  using Rect = _rect<int, CoordinateSystemProperties::Screen>;
  using DoubleRect = _rect<double, CoordinateSystemProperties::Screen>;

  static _point<int> localToNav(_point<int> p, const ImageNavigator& nav);
  static _point<int> navToLocal(_point<int> p, const ImageNavigator& nav);
  /// Doubled level times (halved for a negative level).
  static _point<double> levelToImage(_point<int> p, int level);
  /// Divided by 2 to the power level and truncated; z is not scaled.
  static _point<int> imageToLevel(_point<double> p, int level);
  static _point<double> navToImage(_point<int> p, const ImageNavigator& nav);
  static _point<int> imageToNav(_point<double> p, const ImageNavigator& nav);
  /// Integer image coordinates give pixel centres.
  static _point<double> imageToGeo(_point<double> p, const ImageSource& source);
  /// A continuous position: the centre of pixel (i, j) comes back as (i + 0.5, j + 0.5).
  static _point<double> geoToImage(_point<double> g, const ImageSource& source);
  /// The level pixel containing the map point, through the navigator's own georeferencing.
  static _point<int> geoToNav(_point<double> g, const ImageNavigator& nav);
  static _point<double> imageToResInd(_point<double> p, const ImageSource& source);
  /// Scaled by the width and height, not by width - 1 and height - 1.
  static _point<double> resIndToImage(_point<double> r, const ImageSource& source);

  static _point<double> navToGeo(_point<int> p, const ImageNavigator& nav);
  static _point<double> navToResInd(_point<int> p, const ImageNavigator& nav);
  static _point<int> resIndToNav(_point<double> r, const ImageNavigator& nav);
  static _point<double> localToImage(_point<int> p, const ImageNavigator& nav);
  static _point<double> localToGeo(_point<int> p, const ImageNavigator& nav);
  static _point<double> localToResInd(_point<int> p, const ImageNavigator& nav);
  static _point<int> imageToLocal(_point<double> p, const ImageNavigator& nav);
  static _point<int> geoToLocal(_point<double> g, const ImageNavigator& nav);
  static _point<int> resIndToLocal(_point<double> r, const ImageNavigator& nav);
  static _point<double> geoToResInd(_point<double> g, const ImageSource& source);
  static _point<double> resIndToGeo(_point<double> r, const ImageSource& source);

  /// One level finer: every component doubled.
  static void decLevel(_point<int>& p);
  /// One level coarser: x = (x + 1) / 2, y likewise; z unchanged.
  static void incLevel(_point<int>& p);
  static void decLevel(Rect& r);
  /// The upper-left corner steps as a point; the width and height plus one are halved.
  static void incLevel(Rect& r);
  static void decLevel(_point<double>& p);
  static void decLevel(DoubleRect& r);
  static void incLevel(_point<double>& p);
  static void incLevel(DoubleRect& r);
};

}  // namespace Vandrel
