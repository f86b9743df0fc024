/*
 * Checks GeoInfo as a plain value: two default objects compare equal, a change through a single
 * setter breaks that equality, and copies keep their own numbers.
 */
#include <vandrel/source/GeoInfo.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Vandrel;

TEST(GeoInfo, DefaultIsAllZeroAndEveryComponentTakesPartInEquality) {
  const GeoInfo base;
  EXPECT_EQ(base.getXres(), 0.0);
  EXPECT_EQ(base.getULeft(), _point<double>(0, 0, 0));
  EXPECT_TRUE(base == GeoInfo());

  // Each setter alone makes the objects unequal, uLeft.z included.
  const std::function<void(GeoInfo&)> changes[] = {
      [](GeoInfo& g) { g.setXres(1); },
      [](GeoInfo& g) { g.setYres(1); },
      [](GeoInfo& g) { g.setULeft(_point<double>(1, 0, 0)); },
      [](GeoInfo& g) { g.setULeft(_point<double>(0, 1, 0)); },
      [](GeoInfo& g) { g.setULeft(_point<double>(0, 0, 1)); },
      [](GeoInfo& g) { g.setXrot(1); },
      [](GeoInfo& g) { g.setYrot(1); },
  };
  // A fresh object for each change, so that an inequality comes from that one setter and not from
  // an earlier one.
  for (const auto& change : changes) {
    GeoInfo g;
    change(g);
    EXPECT_FALSE(g == base);
    EXPECT_TRUE(g != base);
  }
}

TEST(GeoInfo, ConstructorTakesXresFirstAndCopiesAreIndependent) {
  const GeoInfo g(2.0, 3.0, _point<double>(100.5, 200.5, 7), 0.25, 0.5);
  EXPECT_EQ(g.getXres(), 2.0);
  EXPECT_EQ(g.getYres(), 3.0);
  EXPECT_EQ(g.getULeft(), _point<double>(100.5, 200.5, 7));
  EXPECT_EQ(g.getXrot(), 0.25);
  EXPECT_EQ(g.getYrot(), 0.5);

  GeoInfo copy(g);
  EXPECT_TRUE(copy == g);
  GeoInfo assigned;
  assigned = g;
  EXPECT_TRUE(assigned == g);
  // The change comes after both copies exist: if g or assigned shared storage with copy, they
  // would now read 9 instead of 0.5.
  copy.setYrot(9);
  EXPECT_EQ(g.getYrot(), 0.5);
  EXPECT_EQ(assigned.getYrot(), 0.5);
}
