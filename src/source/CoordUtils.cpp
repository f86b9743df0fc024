/*
 * Converts points between a view's local pixels, nav pixels of the whole image at the view's
 * level, image pixels at level 0, geographic coordinates and fractions of the image size. The
 * longer conversions chain the short ones through nav or image coordinates, so a change to
 * localToNav, navToImage or imageToGeo reaches the methods built on them. Doubles that become int
 * are truncated toward zero and stop at int's bounds. The decLevel and incLevel overloads move a
 * point or rectangle by one level in place.
 */
#include <vandrel/source/CoordUtils.h>

#include <cmath>

#include <vandrel/common/Exception.h>
#include <vandrel/source/ImageNavigator.h>

#include "source/IntRange.h"

namespace Vandrel {

namespace {

// Turns an empty source handle into an exception before it can be dereferenced.
const ImageSource& sourceOf(const ImageNavigator& nav) {
  const ImageSource* source = nav.getSource().get();
  if (!source) throw NullPointerException();
  return *source;
}

}  // namespace

// Local (0, 0) is the support's first pixel: with ul.x = 300, local 20 is nav 320. The result's z
// is 0 whatever p.z holds.
_point<int> CoordUtils::localToNav(_point<int> p, const ImageNavigator& nav) {
  const _point<int>& u = nav.getSupport().ul;
  return _point<int>(intrange::sum(p.x, u.x), intrange::sum(p.y, u.y), 0);
}

_point<int> CoordUtils::navToLocal(_point<int> p, const ImageNavigator& nav) {
  const _point<int>& u = nav.getSupport().ul;
  return _point<int>(intrange::difference(p.x, u.x), intrange::difference(p.y, u.y), 0);
}

// A coordinate grows by 2^level: 5 at level 3 becomes 40. A negative level shrinks it, 5 at level
// -1 becoming 2.5.
_point<double> CoordUtils::levelToImage(_point<int> p, int level) {
  // Scaling by a power of two is exact, as repeated doubling or halving would be.
  if (level == 0) return _point<double>(p.x, p.y, p.z);
  return _point<double>(std::ldexp(static_cast<double>(p.x), level), std::ldexp(static_cast<double>(p.y), level),
                        std::ldexp(static_cast<double>(p.z), level));
}

_point<int> CoordUtils::imageToLevel(_point<double> p, int level) {
  const double s = std::ldexp(1.0, level);
  return _point<int>(intrange::truncate(p.x / s), intrange::truncate(p.y / s), intrange::truncate(p.z));
}

_point<double> CoordUtils::navToImage(_point<int> p, const ImageNavigator& nav) {
  return levelToImage(p, nav.getLevel());
}

_point<int> CoordUtils::imageToNav(_point<double> p, const ImageNavigator& nav) {
  return imageToLevel(p, nav.getLevel());
}

// Whole pixel numbers land on pixel centres. With xres 2 and uLeft.x 100, column 3 gives 106.
_point<double> CoordUtils::imageToGeo(_point<double> p, const ImageSource& source) {
  const GeoInfo& g = source.getGeoInfo();
  return _point<double>(g.getXres() * p.x + g.getULeft().x, g.getULeft().y - g.getYres() * p.y, 0.0);
}

// Measures from the outer edge of the first pixel, half a pixel before uLeft, so that truncation
// yields the pixel containing the point. With xres 2 and uLeft.x 100, 106 gives (106 - 99) / 2 =
// 3.5, hence column 3.
_point<double> CoordUtils::geoToImage(_point<double> geo, const ImageSource& source) {
  const GeoInfo& g = source.getGeoInfo();
  return _point<double>((geo.x - (g.getULeft().x - g.getXres() * 0.5)) / g.getXres(),
                        (g.getULeft().y + g.getYres() * 0.5 - geo.y) / g.getYres(), 0.0);
}

// The navigator's geoInfo starts at the support's first pixel, so the quotient counts from there
// and ul must be added. It has to be up to date with level and support.
_point<int> CoordUtils::geoToNav(_point<double> geo, const ImageNavigator& nav) {
  const GeoInfo& v = nav.getGeoInfo();
  const _point<int>& u = nav.getSupport().ul;
  const int x = intrange::truncate((geo.x - (v.getULeft().x - v.getXres() * 0.5)) / v.getXres());
  const int y = intrange::truncate((v.getULeft().y + v.getYres() * 0.5 - geo.y) / v.getYres());
  return _point<int>(intrange::sum(x, u.x), intrange::sum(y, u.y), 0);
}

_point<double> CoordUtils::imageToResInd(_point<double> p, const ImageSource& source) {
  const _dimension<int> d = source.getDimensions();
  return _point<double>(p.x / (d.getWidth() - 1.0), p.y / (d.getHeight() - 1.0), 0.0);
}

_point<double> CoordUtils::resIndToImage(_point<double> r, const ImageSource& source) {
  const _dimension<int> d = source.getDimensions();
  return _point<double>(d.getWidth() * r.x, d.getHeight() * r.y, 0.0);
}

_point<double> CoordUtils::navToGeo(_point<int> p, const ImageNavigator& nav) {
  return imageToGeo(navToImage(p, nav), sourceOf(nav));
}

_point<double> CoordUtils::navToResInd(_point<int> p, const ImageNavigator& nav) {
  return imageToResInd(navToImage(p, nav), sourceOf(nav));
}

_point<int> CoordUtils::resIndToNav(_point<double> r, const ImageNavigator& nav) {
  return imageToNav(resIndToImage(r, sourceOf(nav)), nav);
}

_point<double> CoordUtils::localToImage(_point<int> p, const ImageNavigator& nav) {
  return navToImage(localToNav(p, nav), nav);
}

_point<double> CoordUtils::localToGeo(_point<int> p, const ImageNavigator& nav) {
  return navToGeo(localToNav(p, nav), nav);
}

_point<double> CoordUtils::localToResInd(_point<int> p, const ImageNavigator& nav) {
  return navToResInd(localToNav(p, nav), nav);
}

_point<int> CoordUtils::imageToLocal(_point<double> p, const ImageNavigator& nav) {
  return navToLocal(imageToNav(p, nav), nav);
}

_point<int> CoordUtils::geoToLocal(_point<double> g, const ImageNavigator& nav) {
  return navToLocal(geoToNav(g, nav), nav);
}

_point<int> CoordUtils::resIndToLocal(_point<double> r, const ImageNavigator& nav) {
  return navToLocal(resIndToNav(r, nav), nav);
}

_point<double> CoordUtils::geoToResInd(_point<double> g, const ImageSource& source) {
  return imageToResInd(geoToImage(g, source), source);
}

_point<double> CoordUtils::resIndToGeo(_point<double> r, const ImageSource& source) {
  return imageToGeo(resIndToImage(r, source), source);
}

void CoordUtils::decLevel(_point<int>& p) {
  p.x = intrange::twice(p.x);
  p.y = intrange::twice(p.y);
  p.z = intrange::twice(p.z);
}

void CoordUtils::incLevel(_point<int>& p) {
  p.x = intrange::halfUp(p.x);
  p.y = intrange::halfUp(p.y);
}

void CoordUtils::decLevel(Rect& r) {
  decLevel(r.ul);
  decLevel(r.lr);
}

// The size is halved, rounding up, apart from the corner, so the new size depends only on the old
// size and not on where the rectangle lies. For x 2..5 the width 4 becomes 2 and the result is
// 1..2; halving both corners would give 1..3.
void CoordUtils::incLevel(Rect& r) {
  const int64_t w = (static_cast<int64_t>(r.lr.x) - r.ul.x + 2) / 2;
  const int64_t h = (static_cast<int64_t>(r.lr.y) - r.ul.y + 2) / 2;
  _point<int> p = r.ul;
  incLevel(p);
  r.ul = p;
  r.lr = _point<int>(intrange::clamp(p.x + w - 1), intrange::clamp(p.y + h - 1), p.z);
}

void CoordUtils::decLevel(_point<double>& p) {
  p.x *= 2.0;
  p.y *= 2.0;
  p.z *= 2.0;
}

void CoordUtils::decLevel(DoubleRect& r) {
  decLevel(r.ul);
  decLevel(r.lr);
}

void CoordUtils::incLevel(_point<double>& p) {
  p.x *= 0.5;
  p.y *= 0.5;
  p.z *= 0.5;
}

void CoordUtils::incLevel(DoubleRect& r) {
  incLevel(r.ul);
  incLevel(r.lr);
}

}  // namespace Vandrel
