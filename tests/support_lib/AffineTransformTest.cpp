#include <vandrel/support/AffineTransform.h>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>

using namespace Vandrel;
using Vandrel::Support::AffineTransform;
using Vandrel::Support::levelSize;
using Vandrel::Support::MapBounds;
using Vandrel::Support::PixelWindow;

namespace {

// A rotated grid: 10 m pixels turned by about 30 degrees.
const AffineTransform kRotated(8.66, -5.0, 440720.0, 5.0, 8.66, 3750120.0);

void expectNear(const AffineTransform& a, const AffineTransform& b, double tol = 1e-9) {
  const auto x = a.toGdal(), y = b.toGdal();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], tol) << "term " << i;
}

}  // namespace

TEST(AffineTransform, GdalOrderAndGeoInfoRoundTripWithRotation) {
  const std::array<double, 6> gt{440720.0, 8.66, -5.0, 3750120.0, 5.0, 8.66};
  EXPECT_EQ(AffineTransform::fromGdal(gt), kRotated);
  EXPECT_EQ(kRotated.toGdal(), gt);

  // GeoInfo holds the centre of the upper-left pixel and the per-row / per-column rotations.
  const GeoInfo geo = kRotated.toGeoInfo();
  EXPECT_DOUBLE_EQ(geo.getULeft().x, 440720.0 + 0.5 * 8.66 - 0.5 * 5.0);
  EXPECT_DOUBLE_EQ(geo.getULeft().y, 3750120.0 + 0.5 * 5.0 + 0.5 * 8.66);
  EXPECT_EQ(geo.getXres(), 8.66);
  EXPECT_EQ(geo.getYres(), -8.66);
  EXPECT_EQ(geo.getXrot(), -5.0);
  EXPECT_EQ(geo.getYrot(), 5.0);
  expectNear(AffineTransform::fromGeoInfo(geo), kRotated);

  // North-up: the usual negative y scale.
  const GeoInfo northUp(30.0, 30.0, _point<double>(15.0, -15.0, 0.0), 0.0, 0.0);
  EXPECT_EQ(AffineTransform::fromGeoInfo(northUp), AffineTransform(30, 0, 0, 0, -30, 0));
}

TEST(AffineTransform, InverseAndComposition) {
  const std::array<double, 2> p = kRotated.apply(123.25, 45.5);
  const std::array<double, 2> back = kRotated.applyInverse(p[0], p[1]);
  EXPECT_NEAR(back[0], 123.25, 1e-9);
  EXPECT_NEAR(back[1], 45.5, 1e-9);
  expectNear(kRotated * kRotated.inverse(), AffineTransform());
  EXPECT_THROW(AffineTransform(1, 2, 0, 2, 4, 0).inverse(), Exception);
  EXPECT_THROW(AffineTransform(0, 0, 0, 0, 0, 0).applyInverse(1, 1), Exception);
}

TEST(AffineTransform, LevelsKeepTheExtentOfOddSizedImages) {
  // 349 x 201 pixels: level 1 is 175 x 101, so its pixels are 349/175 and 201/101 times larger,
  // not twice, and the level covers the image exactly.
  const AffineTransform full(30, 0, 1000, 0, -30, 9000);
  const AffineTransform l1 = full.atLevel(349, 201, levelSize(349, 1), levelSize(201, 1));
  const MapBounds b0 = full.bounds(PixelWindow{0, 0, 349, 201});
  const MapBounds b1 = l1.bounds(PixelWindow{0, 0, 175, 101});
  EXPECT_DOUBLE_EQ(b1.minX, b0.minX);
  EXPECT_DOUBLE_EQ(b1.maxX, b0.maxX);
  EXPECT_DOUBLE_EQ(b1.minY, b0.minY);
  EXPECT_DOUBLE_EQ(b1.maxY, b0.maxY);

  // A window at a level of a rotated image: its origin is the full transform at the window's
  // full-resolution position, whatever the rotation.
  const AffineTransform w = kRotated.ofWindow(349, 201, 175, 101, 10, 20);
  const std::array<double, 2> o = kRotated.apply(10 * 349.0 / 175, 20 * 201.0 / 101);
  EXPECT_NEAR(w.c, o[0], 1e-6);
  EXPECT_NEAR(w.f, o[1], 1e-6);
  EXPECT_NEAR(w.a, 8.66 * 349 / 175, 1e-12);
  EXPECT_NEAR(w.b, -5.0 * 201 / 101, 1e-12);
  EXPECT_EQ(kRotated.ofWindow(349, 201, 349, 201, 0, 0), kRotated);
}

TEST(AffineTransform, BoundsOfAWindowAndTheWindowOfBounds) {
  const AffineTransform t(2, 0, 100, 0, -2, 50);
  const MapBounds b = t.bounds(PixelWindow{10, 5, 20, 10});
  EXPECT_EQ(b.minX, 120);
  EXPECT_EQ(b.maxX, 160);
  EXPECT_EQ(b.minY, 20);
  EXPECT_EQ(b.maxY, 40);
  const PixelWindow w = t.windowOf(b);
  EXPECT_DOUBLE_EQ(w.x, 10);
  EXPECT_DOUBLE_EQ(w.y, 5);
  EXPECT_DOUBLE_EQ(w.width, 20);
  EXPECT_DOUBLE_EQ(w.height, 10);

  // Rotation: the bounds hold every corner, and the window of those bounds holds the window.
  const MapBounds r = kRotated.bounds(PixelWindow{0, 0, 100, 100});
  EXPECT_NEAR(r.minX, 440720.0 - 500.0, 1e-6);
  EXPECT_NEAR(r.maxX, 440720.0 + 866.0, 1e-6);
  EXPECT_NEAR(r.minY, 3750120.0, 1e-6);
  EXPECT_NEAR(r.maxY, 3750120.0 + 500.0 + 866.0, 1e-6);
  const PixelWindow rw = kRotated.windowOf(r);
  EXPECT_LE(rw.x, 1e-6);
  EXPECT_GE(rw.x + rw.width, 100 - 1e-6);
}

TEST(LevelSize, HalvesRoundingUpAndStopsAtOnePixel) {
  const struct {
    int size0, level, expected;
  } cases[] = {{349, 0, 349}, {349, 1, 175}, {349, 2, 88}, {349, 9, 1}, {349, 40, 1},
               {1, 5, 1},     {0, 3, 0},     {256, 8, 1},  {257, 8, 2}, {2147483647, 1, 1073741824}};
  for (const auto& c : cases) EXPECT_EQ(levelSize(c.size0, c.level), c.expected) << c.size0 << " @ " << c.level;
}
