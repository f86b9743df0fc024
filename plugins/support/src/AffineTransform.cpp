/*
 * Converts between pixel positions and map coordinates with x = a * col + b * row + c and y = d *
 * col + e * row + f, whole numbers being pixel corners. A transform is built from GDAL's six
 * numbers or a source's GeoInfo, then rescaled to a pyramid level and shifted to a window's
 * corner, in that order. The methods return new values and leave the object as it was. An all-zero
 * transform stands for a source without georeferencing and has no inverse.
 */
#include <vandrel/support/AffineTransform.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include <vandrel/common/Exception.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSource.h>

namespace Vandrel {
namespace Support {

// Negative levels double the size, stopping at INT_MAX instead of overflowing; positive ones halve
// it, rounding up at each step and never going below 1. A side of 1000 gives 500, 250, 125 and
// then 63 at level 4.
int levelSize(int size0, int level) {
  int side = size0;
  for (int i = level; i < 0 && side > 0; ++i) side = side > INT_MAX / 2 ? INT_MAX : side * 2;
  for (int i = 0; i < level && side > 1; ++i) side = side / 2 + side % 2;
  return side;
}

std::array<int, 2> levelSize(const ImageSource& source, int level) {
  const _dimension<int> d = source.getDimensions();
  return {levelSize(d.getWidth(), level), levelSize(d.getHeight(), level)};
}

// Level 0 and the enlarged levels are never synthesized. Metadata that cannot be read as expected
// counts as not listing the level, so a bad entry does not stop the caller.
bool isSynthesizedLevel(const ImageSource& source, int level) {
  const MetadataReader* md = source.getMetadata();
  if (level < 1 || !md || !md->keyExists(kSynthesizedLevelsKey)) return false;
  try {
    const MetadataElement& e = md->getValue(kSynthesizedLevelsKey);
    for (const MetadataValue& v : e[0])
      if (static_cast<unsigned short>(v) == level) return true;
  } catch (const Exception&) {
  }
  return false;
}

// GDAL puts each offset first, so gt[0] and gt[3] become c and f; both sides mean the corner of
// the upper-left pixel, hence no half-pixel shift.
AffineTransform AffineTransform::fromGdal(const std::array<double, 6>& gt) {
  return AffineTransform(gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]);
}

// GeoInfo places the centre of pixel (i, j) at uLeft + (xres * i + xrot * j, yrot * i - yres * j):
// xrot is x's change per row and yrot y's change per column, as in a world file.
AffineTransform AffineTransform::fromGeoInfo(const GeoInfo& geo) {
  const double a = geo.getXres(), b = geo.getXrot(), d = geo.getYrot(), e = -geo.getYres();
  const _point<double>& ul = geo.getULeft();
  // Steps back half a pixel from centre to corner. With both resolutions 10, no rotation and a
  // centre at (105, 195), e is -10 and the corner is (100, 200).
  return AffineTransform(a, b, ul.x - 0.5 * (a + b), d, e, ul.y - 0.5 * (d + e));
}

GeoInfo AffineTransform::toGeoInfo() const {
  const std::array<double, 2> centre = apply(0.5, 0.5);
  return GeoInfo(a, -e, _point<double>(centre[0], centre[1], 0.0), b, d);
}

AffineTransform AffineTransform::ofSource(const ImageSource& source) {
  const GeoInfo& geo = source.getGeoInfo();
  // A source without georeferencing reports an all-zero GeoInfo; keep it all zero.
  if (geo == GeoInfo()) return AffineTransform(0, 0, 0, 0, 0, 0);
  return fromGeoInfo(geo);
}

// The offsets c and f do not enter the determinant, so they need their own finiteness test; the
// determinant itself can also overflow to infinity.
bool AffineTransform::isInvertible() const {
  const double det = determinant();
  return std::isfinite(det) && det != 0.0 && std::isfinite(a) && std::isfinite(b) && std::isfinite(c) &&
         std::isfinite(d) && std::isfinite(e) && std::isfinite(f);
}

AffineTransform AffineTransform::inverse() const {
  if (!isInvertible()) throw Exception("the affine transform is not invertible");
  const double det = determinant();
  const double ia = e / det, ib = -b / det, id = -d / det, ie = a / det;
  // The new offset is the old one sent through the inverted 2 x 2 part and negated, so that (c, f)
  // maps back to pixel (0, 0).
  return AffineTransform(ia, ib, -(ia * c + ib * f), id, ie, -(id * c + ie * f));
}

// Inverts anew at each call; for many points, keep the result of inverse().
std::array<double, 2> AffineTransform::applyInverse(double x, double y) const { return inverse().apply(x, y); }

// The product applies o first and then this transform, so the order of the operands matters.
AffineTransform AffineTransform::operator*(const AffineTransform& o) const {
  return AffineTransform(a * o.a + b * o.d, a * o.b + b * o.e, a * o.c + b * o.f + c, d * o.a + e * o.d,
                         d * o.b + e * o.e, d * o.c + e * o.f + f);
}

bool AffineTransform::operator==(const AffineTransform& o) const {
  return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e && f == o.f;
}

AffineTransform AffineTransform::translated(double col, double row) const {
  const std::array<double, 2> o = apply(col, row);
  return AffineTransform(a, b, o[0], d, e, o[1]);
}

// Column steps (a, d) take sx and row steps (b, e) take sy. The origin stays put because it is a
// corner, which a change of pixel size does not move.
AffineTransform AffineTransform::scaled(double sx, double sy) const {
  return AffineTransform(a * sx, b * sy, c, d * sx, e * sy, f);
}

AffineTransform AffineTransform::atLevel(int width0, int height0, int levelW, int levelH) const {
  if (levelW <= 0 || levelH <= 0) throw Exception("a level of no pixels has no transform");
  // Uses the ratio of the real sizes, not a power of two: 1001 columns become 501 at level 1, a
  // factor of about 1.998, so the level still spans exactly the image's extent.
  return scaled(static_cast<double>(width0) / levelW, static_cast<double>(height0) / levelH);
}

AffineTransform AffineTransform::ofWindow(int width0, int height0, int levelW, int levelH, double x, double y) const {
  // Scaling comes first, so x and y count pixels of the level, not of the full image.
  return atLevel(width0, height0, levelW, levelH).translated(x, y);
}

AffineTransform AffineTransform::ofWindow(const ImageSource& source, int level, double x, double y) const {
  const _dimension<int> d0 = source.getDimensions();
  const std::array<int, 2> n = levelSize(source, level);
  return ofWindow(d0.getWidth(), d0.getHeight(), n[0], n[1], x, y);
}

AffineTransform AffineTransform::ofNavigator(const ImageNavigator& nav) {
  const SmartPointer<ImageSource> source = nav.getSource();
  const AffineTransform full = ofSource(*source);
  if (full.isNull()) return full;
  const auto& s = nav.getSupport();
  return full.ofWindow(*source, nav.getLevel(), s.ul.x, s.ul.y);
}

// Takes all four corners, since rotation or a negative e can put any of them at an extreme; in a
// north-up image the window's top row gives maxY.
MapBounds AffineTransform::bounds(const PixelWindow& w) const {
  const std::array<double, 2> corners[4] = {apply(w.x, w.y), apply(w.x + w.width, w.y), apply(w.x, w.y + w.height),
                                            apply(w.x + w.width, w.y + w.height)};
  MapBounds out{corners[0][0], corners[0][1], corners[0][0], corners[0][1]};
  for (const auto& p : corners) {
    out.minX = std::min(out.minX, p[0]), out.maxX = std::max(out.maxX, p[0]);
    out.minY = std::min(out.minY, p[1]), out.maxY = std::max(out.maxY, p[1]);
  }
  return out;
}

// Treats the map box as a window of the inverse transform. The result is fractional and not
// clipped to the image, and under rotation it encloses more than the box. Throws when there is no
// inverse.
PixelWindow AffineTransform::windowOf(const MapBounds& m) const {
  const AffineTransform inv = inverse();
  const MapBounds px = inv.bounds(PixelWindow{m.minX, m.minY, m.maxX - m.minX, m.maxY - m.minY});
  return PixelWindow{px.minX, px.minY, px.maxX - px.minX, px.maxY - px.minY};
}

}  // namespace Support
}  // namespace Vandrel
