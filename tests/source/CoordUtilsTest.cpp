#include <vandrel/source/CoordUtils.h>

#include <vandrel/source/ImageNavigator.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "support/MemoryFormat.h"

using namespace Vandrel;

namespace {

using P = _point<int>;
using D = _point<double>;
using Rect = CoordUtils::Rect;

Rect rect(int x0, int y0, int x1, int y1) {
  Rect r;
  r.ul = P(x0, y0, 0);
  r.lr = P(x1, y1, 0);
  return r;
}

void expectNear(const D& a, const D& b) {
  EXPECT_DOUBLE_EQ(a.x, b.x);
  EXPECT_DOUBLE_EQ(a.y, b.y);
  EXPECT_DOUBLE_EQ(a.z, b.z);
}

// A 1000 x 600 image, xres 2, yres 3, first pixel centre (1000, 5000, 7), with a navigator at
// level 1 whose support starts at (40, 30).
struct Scene {
  Scene() : source(makeSource()), nav(source) {
    nav.setLevel(1);
    nav.setSupport(rect(40, 30, 139, 89));
  }
  static SmartPointer<ImageSource> makeSource() {
    vdtest::MemoryImage m;
    m.geo.setULeft(D(1000, 5000, 7));
    return vdtest::memorySource(m, std::make_shared<vdtest::CallLog>());
  }
  SmartPointer<ImageSource> source;
  ImageNavigator nav;
};

}  // namespace

TEST(CoordUtils, LevelScaling) {
  struct Case {
    P p;
    int level;
    D expected;
  };
  const Case cases[] = {
      {P(3, 5, 0), 2, D(12, 20, 0)},
      {P(3, 5, 0), -1, D(1.5, 2.5, 0)},
      {P(3, 5, 1), 0, D(3, 5, 1)},
      {P(1, -1, 3), 1, D(2, -2, 6)},  // z scales as well
  };
  for (const Case& c : cases) expectNear(CoordUtils::levelToImage(c.p, c.level), c.expected);

  EXPECT_EQ(CoordUtils::imageToLevel(D(13.9, -13.9, 0), 2), P(3, -3, 0));
  EXPECT_EQ(CoordUtils::imageToLevel(D(8, 8, 5.7), 1), P(4, 4, 5));  // z truncated, not scaled
  EXPECT_EQ(CoordUtils::imageToLevel(D(1.5, 2.75, 0), -1), P(3, 5, 0));
  // Doubles that no int holds: NaN gives 0, the rest stop at int's bounds.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CoordUtils::imageToLevel(D(std::nan(""), inf, -inf), 0), P(0, INT_MAX, INT_MIN));
  EXPECT_EQ(CoordUtils::imageToLevel(D(1e300, -1e300, 0), -5), P(INT_MAX, INT_MIN, 0));
}

TEST(CoordUtils, LevelStepping) {
  P p(-3, 5, 7);
  CoordUtils::incLevel(p);
  EXPECT_EQ(p, P(-1, 3, 7));
  p = P(-3, 5, 7);
  CoordUtils::decLevel(p);
  EXPECT_EQ(p, P(-6, 10, 14));

  Rect r = rect(0, 0, 9, 4);
  CoordUtils::incLevel(r);
  EXPECT_EQ(r, rect(0, 0, 4, 2));
  r = rect(1, 1, 10, 5);
  CoordUtils::incLevel(r);
  EXPECT_EQ(r, rect(1, 1, 5, 3));
  CoordUtils::decLevel(r);
  EXPECT_EQ(r, rect(2, 2, 10, 6));

  // At int's bounds the steps saturate instead of overflowing.
  p = P(INT_MAX, INT_MIN, 1 << 30);
  CoordUtils::decLevel(p);
  EXPECT_EQ(p, P(INT_MAX, INT_MIN, INT_MAX));
  p = P(INT_MAX, INT_MIN, 0);
  CoordUtils::incLevel(p);
  EXPECT_EQ(p, P(1 << 30, -(1 << 30) + 1, 0));
  r = rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  CoordUtils::incLevel(r);
  EXPECT_EQ(r.ul, P(-(1 << 30) + 1, -(1 << 30) + 1, 0));
  EXPECT_EQ(r.lr, P(1 << 30, 1 << 30, 0));

  _point<double> d(1, -2, 3);
  CoordUtils::decLevel(d);
  expectNear(d, D(2, -4, 6));
  CoordUtils::DoubleRect dr;
  dr.ul = D(1, 1, 0);
  dr.lr = D(3, 5, 0);
  CoordUtils::incLevel(dr);
  expectNear(dr.lr, D(1.5, 2.5, 0));
  CoordUtils::decLevel(dr);
  expectNear(dr.ul, D(1, 1, 0));
}

TEST(CoordUtils, MapConversionsUsePixelCentres) {
  Scene s;
  const ImageSource& src = *s.source;
  expectNear(CoordUtils::imageToGeo(D(0, 0, 0), src), D(1000, 5000, 0));  // z dropped
  expectNear(CoordUtils::imageToGeo(D(10, 20, 0), src), D(1020, 4940, 0));
  expectNear(CoordUtils::geoToImage(D(1000, 5000, 7), src), D(0.5, 0.5, 0));
  expectNear(CoordUtils::geoToImage(D(1000, 5000 - 1.5, 0), src), D(0.5, 1, 0));  // 1.5 units below

  // The navigator's own georeferencing: its first pixel's centre is local (0, 0).
  const D corner = s.nav.getGeoInfo().getULeft();
  EXPECT_EQ(CoordUtils::geoToNav(corner, s.nav), P(40, 30, 0));
  EXPECT_EQ(CoordUtils::geoToLocal(corner, s.nav), P(0, 0, 0));
  // Level 1 pixels are 4 x 6 map units: the edge of the next one is 2 units right of the centre.
  EXPECT_EQ(CoordUtils::geoToLocal(D(corner.x + 1.99, corner.y - 2.99, 0), s.nav), P(0, 0, 0));
  EXPECT_EQ(CoordUtils::geoToLocal(D(corner.x + 2.01, corner.y - 3.01, 0), s.nav), P(1, 1, 0));
}

TEST(CoordUtils, FractionsOfTheImage) {
  Scene s;
  const ImageSource& src = *s.source;
  expectNear(CoordUtils::imageToResInd(D(999, 599, 0), src), D(1, 1, 0));
  expectNear(CoordUtils::resIndToImage(D(1, 1, 0), src), D(1000, 600, 0));  // scaled by W, not W - 1
  expectNear(CoordUtils::resIndToGeo(D(0, 0, 0), src), D(1000, 5000, 0));
  expectNear(CoordUtils::geoToResInd(D(1000 + 999, 5000, 0), src), D(500.0 / 999, 0.5 / 599, 0));

  // One pixel wide: a division by zero, not a trap.
  vdtest::MemoryImage thin;
  thin.width = 1;
  const SmartPointer<ImageSource> one = vdtest::memorySource(thin, std::make_shared<vdtest::CallLog>());
  EXPECT_TRUE(std::isinf(CoordUtils::imageToResInd(D(3, 0, 0), *one).x));
  EXPECT_TRUE(std::isnan(CoordUtils::imageToResInd(D(0, 0, 0), *one).x));
}

TEST(CoordUtils, ViewConversionsComposeThroughTheNavigator) {
  Scene s;
  EXPECT_EQ(CoordUtils::localToNav(P(5, 6, 9), s.nav), P(45, 36, 0));
  EXPECT_EQ(CoordUtils::navToLocal(CoordUtils::localToNav(P(5, 6, 9), s.nav), s.nav), P(5, 6, 0));
  expectNear(CoordUtils::localToImage(P(5, 6, 0), s.nav), D(90, 72, 0));
  expectNear(CoordUtils::navToGeo(P(45, 36, 0), s.nav), CoordUtils::imageToGeo(D(90, 72, 0), *s.source));
  expectNear(CoordUtils::localToGeo(P(5, 6, 0), s.nav), D(1180, 4784, 0));
  expectNear(CoordUtils::localToResInd(P(5, 6, 0), s.nav), D(90.0 / 999, 72.0 / 599, 0));
  EXPECT_EQ(CoordUtils::imageToNav(D(91.9, 73.9, 0), s.nav), P(45, 36, 0));
  EXPECT_EQ(CoordUtils::imageToLocal(D(91.9, 73.9, 0), s.nav), P(5, 6, 0));
  EXPECT_EQ(CoordUtils::resIndToNav(D(0.5, 0.5, 0), s.nav), P(250, 150, 0));
  EXPECT_EQ(CoordUtils::resIndToLocal(D(0.5, 0.5, 0), s.nav), P(210, 120, 0));

  // A map position taken from a view pixel comes back to that pixel.
  for (const P& p : {P(0, 0, 0), P(7, 3, 0), P(99, 59, 0)})
    EXPECT_EQ(CoordUtils::geoToLocal(CoordUtils::localToGeo(p, s.nav), s.nav), p);
}
