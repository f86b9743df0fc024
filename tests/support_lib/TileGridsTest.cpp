/*
 * Checks tile pyramid arithmetic and coordinate transforms against numbers worked out by hand or
 * by a second route. The Web Mercator conversions are compared with a transform from EPSG:4326 to
 * EPSG:3857, and the DeepZoom test follows a 1000 x 600 image from level sizes through tile counts
 * to tile rectangles. Each test builds its own objects, so their order does not matter.
 */
#include <vandrel/support/CoordinateTransform.h>
#include <vandrel/support/TileGrids.h>

#include <cmath>

#include <vandrel/common/Exception.h>

#include <gtest/gtest.h>

using namespace Vandrel::Support;

TEST(WebMercator, TilesCoverTheSquareWorldFromTheNorthWest) {
  const Box world = WebMercator::tileBounds(0, 0, 0);
  EXPECT_DOUBLE_EQ(world.minX, -WebMercator::kHalfWorld);
  EXPECT_DOUBLE_EQ(world.maxY, WebMercator::kHalfWorld);
  // At zoom 2 the world is four tiles across, so a tile is kHalfWorld / 2 wide. Column 3 is the
  // last, and row 1, counted from the north, ends at the equator.
  const Box b = WebMercator::tileBounds(2, 3, 1);  // the north-east quarter's lower half
  EXPECT_DOUBLE_EQ(b.minX, WebMercator::kHalfWorld / 2);
  EXPECT_DOUBLE_EQ(b.maxX, WebMercator::kHalfWorld);
  EXPECT_DOUBLE_EQ(b.maxY, WebMercator::kHalfWorld / 2);
  EXPECT_DOUBLE_EQ(b.minY, 0);
  EXPECT_TRUE(WebMercator::isTile(2, 3, 3));
  EXPECT_FALSE(WebMercator::isTile(2, 4, 0));
  EXPECT_FALSE(WebMercator::isTile(-1, 0, 0));
  // Column 0, row 0 would fit any grid, so it is the zoom itself that is refused.
  EXPECT_FALSE(WebMercator::isTile(31, 0, 0));
  // A resolution that is exactly a zoom's picks that zoom; anything finer the next.
  EXPECT_EQ(WebMercator::zoomForResolution(WebMercator::resolution(12)), 12);
  EXPECT_EQ(WebMercator::zoomForResolution(WebMercator::resolution(12) * 0.9), 13);
  EXPECT_EQ(WebMercator::zoomForResolution(1e9), 0);
}

TEST(WebMercator, DegreesAndMetresAgreeWithProj) {
  CoordinateTransform t(Crs::fromEpsg(4326), Crs::fromEpsg(3857));
  for (auto [lon, lat] : {std::pair{15.0, 45.0}, {-120.5, -33.25}, {179.0, 80.0}}) {
    double x = lon, y = lat, mx, my;
    ASSERT_TRUE(t.forward(x, y));
    WebMercator::fromLonLat(lon, lat, mx, my);
    EXPECT_NEAR(x, mx, 1e-6);
    EXPECT_NEAR(y, my, 1e-6);
    double lon2, lat2;
    WebMercator::toLonLat(mx, my, lon2, lat2);
    EXPECT_NEAR(lon2, lon, 1e-9);
    EXPECT_NEAR(lat2, lat, 1e-9);
  }
}

TEST(CoordinateTransform, UtmToDegreesAndBackInRasterAxisOrder) {
  CoordinateTransform t(Crs::fromEpsg(32633), Crs::fromEpsg(4326));
  double x = 500000, y = 0;
  ASSERT_TRUE(t.forward(x, y));
  EXPECT_NEAR(x, 15.0, 1e-9);  // longitude first
  EXPECT_NEAR(y, 0.0, 1e-9);
  ASSERT_TRUE(t.inverse(x, y));
  EXPECT_NEAR(x, 500000, 1e-6);
  // One good point and one hopeless one: the batch call counts the successes and marks the failed
  // point with infinity.
  double xs[2] = {500000, 1e30}, ys[2] = {4000000, 1e30};
  EXPECT_EQ(t.forward(xs, ys, 2), 1u);
  EXPECT_TRUE(std::isinf(xs[1]));
  EXPECT_THROW(CoordinateTransform(Crs(), Crs::fromEpsg(4326)), Vandrel::Exception);
}

TEST(DeepZoom, LevelsHalveDownToOnePixelAndTilesOverlap) {
  const DeepZoom dz(1000, 600);
  EXPECT_EQ(dz.maxLevel(), 10);
  EXPECT_EQ(dz.levelWidth(10), 1000);
  EXPECT_EQ(dz.levelWidth(9), 500);
  EXPECT_EQ(dz.levelHeight(1), 2);  // 600 halved nine times, rounding up
  EXPECT_EQ(dz.levelWidth(0), 1);
  // Tiles step by 254 pixels and reach one pixel into each neighbour: column 1 starts at 254 - 1 =
  // 253, and column 3 starts at 761 and is cut to 1000 - 761 = 239.
  EXPECT_EQ(dz.columns(10), 4);
  EXPECT_EQ(dz.rows(10), 3);
  int x, y, w, h;
  dz.tileRect(10, 0, 0, x, y, w, h);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 255, 255}));
  dz.tileRect(10, 1, 1, x, y, w, h);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({253, 253, 256, 256}));
  dz.tileRect(10, 3, 2, x, y, w, h);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({761, 507, 239, 93}));
  EXPECT_TRUE(dz.isTile(10, 3, 2));
  EXPECT_FALSE(dz.isTile(10, 4, 0));
  EXPECT_FALSE(dz.isTile(11, 0, 0));
  EXPECT_EQ(DeepZoom(1, 1).maxLevel(), 0);
  // 1025 is just past 2^10, so it takes one more halving than 1000 does.
  EXPECT_EQ(DeepZoom(1025, 3).maxLevel(), 11);
}
