/*
 * Checks rectangle, point and dimension arithmetic against hand-worked coordinates, from
 * construction through intersection, placement and translation to the bytes a dimension is saved
 * as. The int Screen rectangles include their lower right corner, so a width is lr.x - ul.x + 1,
 * while the double Image ones measure the plain difference; many expected values turn on that one
 * unit. Rejected input is recognised by the exception's message as well as its type.
 */
#include <vandrel/common/Geometry.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

using IRect = _rect<int, CoordinateSystemProperties::Screen>;
using DRect = _rect<double, CoordinateSystemProperties::Image>;
using P = _point<int>;

const char kInvalid[] = "Error constructing rectangle object: points do not specify a valid rectangle.";
const char kZPlane[] = "Error constructing rectangle object: points are not in the same z plane";
const char kNegative[] = "Error construction a dimension object: Cannot have negative dimensions";

TEST(Geometry, DefaultRectangleIsTheEmptyNormalForm) {
  // With inclusive corners, (0, 1) to (-1, 0) gives -1 - 0 + 1 = 0 wide and 0 - 1 + 1 = 0 high,
  // which is why an empty rectangle needs lr one less than ul.
  const IRect r;
  EXPECT_EQ(r.ul, P(0, 1, 0));
  EXPECT_EQ(r.lr, P(-1, 0, 0));
  EXPECT_EQ(r.getDimensions(), _dimension<int>(0, 0));
  EXPECT_TRUE(r.isEmpty());
}

TEST(Geometry, ConstructionChecks) {
  // The width is 4 - 5 + 1 = 0, the smallest accepted. The next line's 3 - 5 + 1 = -1 is refused.
  EXPECT_EQ(IRect(P(5, 0), P(4, 3)).getWidth(), 0);
  EXPECT_THROW_MSG(IRect(P(5, 0), P(3, 3)), GeometryException, kInvalid);
  EXPECT_THROW_MSG(IRect(P(0, 0, 0), P(5, 5, 1)), GeometryException, kZPlane);
  // Both faults are present here, and the corner order is the one reported.
  EXPECT_THROW_MSG(IRect(P(5, 0, 0), P(0, 5, 1)), GeometryException, kInvalid);
  EXPECT_THROW_MSG(_dimension<int>(-1, 2), GeometryException, kNegative);
  EXPECT_THROW_MSG(_dimension<int>(1, -2), GeometryException, kNegative);
  // Without the inclusive unit there is no slack: 0.5 - 1 is already negative.
  EXPECT_THROW_MSG(DRect(_point<double>(1, 0), _point<double>(0.5, 1)), GeometryException, kInvalid);
  // An inverted rectangle built by hand reports through the dimension check.
  IRect inverted;
  // ul.x is still 0, so the width comes to -5 - 0 + 1 = -4. Writing a corner field directly runs
  // no check.
  inverted.lr.x = -5;
  EXPECT_THROW_MSG(inverted.getDimensions(), GeometryException, kNegative);
}

TEST(Geometry, FromDimension) {
  const IRect r(_dimension<int>(4, 3));
  EXPECT_EQ(r.ul, P(0, 0));
  EXPECT_EQ(r.lr, P(3, 2));
  const DRect d(_dimension<int>(4, 3));
  EXPECT_DOUBLE_EQ(d.lr.x, 4.0);
  EXPECT_DOUBLE_EQ(d.getHeight(), 3.0);
}

TEST(Geometry, Intersection) {
  IRect a(P(0, 0), P(9, 9));
  // Disjoint input collapses to the default empty corners; the raw maximum and minimum, (20, 20)
  // and (9, 9), must not remain.
  a.intersect(IRect(P(20, 20), P(30, 30)));
  EXPECT_EQ(a.ul, P(0, 1));
  EXPECT_EQ(a.lr, P(-1, 0));
  IRect b(P(0, 0, 4), P(9, 9, 4));
  // The argument has z 0, yet the result keeps the receiver's 4 and nothing is thrown.
  b.intersect(IRect(P(5, -3), P(20, 6)));
  EXPECT_EQ(b.ul, P(5, 0, 4));
  EXPECT_EQ(b.lr, P(9, 6, 4));
  DRect c(_point<double>(0, 0), _point<double>(1, 1));
  // The axes are treated separately: x keeps its overlap from 0.5 to 1, while y, which has none,
  // shrinks to 0.
  c.intersect(DRect(_point<double>(0.5, 2), _point<double>(3, 3)));
  EXPECT_DOUBLE_EQ(c.ul.x, 0.5);
  EXPECT_DOUBLE_EQ(c.ul.y, 0.0);
  EXPECT_DOUBLE_EQ(c.lr.y, 0.0);
}

TEST(Geometry, AnchoredPlacement) {
  struct Case {
    IRect::ReferencePoint anchor;
    P ul, lr;
  } cases[] = {
      {IRect::LowerRight, P(6, 8), P(9, 9)},
      {IRect::Center, P(8, 9), P(11, 10)},
      {IRect::UpperLeft, P(10, 10), P(13, 11)},
      {IRect::CenterLeft, P(10, 9), P(13, 10)},
      {IRect::UpperRight, P(6, 10), P(9, 11)},
      {IRect::LowerCenter, P(8, 8), P(11, 9)},
      {static_cast<IRect::ReferencePoint>(42), P(10, 10), P(13, 11)},
  };
  for (const Case& c : cases) {
    // The anchor acts as a grid edge, not as a covered cell: four columns from 10 are 10 to 13 for
    // a left anchor, 6 to 9 for a right one and 8 to 11 for a centred one. The unknown value 42 is
    // placed like UpperLeft.
    const IRect r(_dimension<int>(4, 2), P(10, 10), c.anchor);
    EXPECT_EQ(r.ul, c.ul) << c.anchor;
    EXPECT_EQ(r.lr, c.lr) << c.anchor;
  }
  // Half of 1 is 0 in integer division, so a centred single cell covers the anchor itself.
  const IRect one(_dimension<int>(1, 1), P(3, 4), IRect::Center);
  EXPECT_EQ(one.ul, P(3, 4));
  EXPECT_EQ(one.lr, P(3, 4));
  IRect same(P(0, 0), P(3, 1));
  same.setDimensions(_dimension<int>(4, 2), IRect::Center);
  EXPECT_EQ(same.ul, P(0, 0));
}

TEST(Geometry, HugeSizesSaturateInsteadOfOverflowing) {
  const int maxInt = std::numeric_limits<int>::max();
  IRect r(P(100, 100), P(101, 101));
  // 100 + maxInt - 1 does not fit an int, so lr stops at maxInt while the anchored corner stays
  // put.
  r.setDimensions(_dimension<int>(maxInt, maxInt), IRect::UpperLeft);
  EXPECT_EQ(r.ul, P(100, 100));
  EXPECT_EQ(r.lr, P(maxInt, maxInt));
  IRect left(P(-100, 0), P(-99, 1));
  // The right edge is -98, and subtracting maxInt from it falls below the smallest int.
  left.setDimensions(_dimension<int>(maxInt, 2), IRect::LowerRight);
  EXPECT_EQ(left.ul.x, std::numeric_limits<int>::min());
}

TEST(Geometry, TranslateMovesAllComponents) {
  IRect r(P(0, 0, 1), P(2, 2, 1));
  r.translate(P(1, -1, 2));
  EXPECT_EQ(r.ul, P(1, -1, 3));
  EXPECT_EQ(r.lr, P(3, 1, 3));
}

TEST(Geometry, DimensionSerialization) {
  std::ostringstream big, little;
  VD_saveTo(big, _dimension<int>(3, 4), ENDIAN_BIG);
  VD_saveTo(little, _dimension<int>(3, 4), ENDIAN_LITTLE);
  // The explicit length 8 is needed because the text holds zero bytes; without it the big-endian
  // string would be empty.
  EXPECT_EQ(big.str(), std::string("\0\0\0\3\0\0\0\4", 8));
  EXPECT_EQ(little.str(), std::string("\3\0\0\0\4\0\0\0", 8));
  std::istringstream in(little.str());
  _dimension<int> d;
  VD_loadFrom(in, &d, ENDIAN_LITTLE);
  EXPECT_EQ(d, _dimension<int>(3, 4));
}

}  // namespace
