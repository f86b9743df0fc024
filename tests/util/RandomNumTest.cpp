/*
 * Tests a generator that multiplies its state by 16807 modulo 2147483647 and reduces the result by
 * the set maximum. Setting a seed restarts the sequence, and a copy takes over both state and
 * maximum.
 */
#include <vandrel/util/RandomNum.h>

#include <gtest/gtest.h>

using namespace Vandrel;

namespace {

TEST(RandomNum, MinimalStandardSequenceFromSeedOne) {
  RandomNum r;
  r.setSeed(1);
  EXPECT_EQ(r.getNext(), 16807);
  EXPECT_EQ(r(), 282475249);
  EXPECT_EQ(r.getNext(), 1622650073);
  // The generator's published check: seed 1 reaches 1043618065 after 10000 steps.
  r.setSeed(1);
  long v = 0;
  for (int i = 0; i < 10000; ++i) v = r.getNext();
  EXPECT_EQ(v, 1043618065);
}

TEST(RandomNum, SeedsAreFoldedIntoRange) {
  // Out-of-range seeds act like 1. The largest valid seed, 2147483646, is -1 modulo 2147483647, so
  // its first result is 2147483647 - 16807 = 2147466840.
  struct Case {
    long seed;
    long first;  // first result with max 2147483647
  } cases[] = {
      {0, 16807}, {-5, 16807}, {2147483647, 16807}, {2147483648L, 16807}, {2, 33614}, {2147483646, 2147466840},
  };
  for (const Case& c : cases) {
    RandomNum r;
    r.setSeed(c.seed);
    EXPECT_EQ(r.getNext(), c.first) << c.seed;
  }
}

TEST(RandomNum, MaxBoundsEveryResult) {
  RandomNum r(10);
  EXPECT_EQ(r.getMax(), 10);
  for (int i = 0; i < 1000; ++i) {
    const long v = r.getNext();
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 10);
  }
  // Zero and negative maxima select the full range.
  for (long m : {0L, -3L}) {
    r.setMax(m);
    EXPECT_EQ(r.getMax(), 2147483647);
  }
  r.setMax(1);
  EXPECT_EQ(r.getNext(), 0);
  r.setSeed(1);
  r.setMax(1000);
  EXPECT_EQ(r.getNext(), 807);  // 16807 mod 1000
}

TEST(RandomNum, CopyContinuesTheSameSequence) {
  RandomNum a(100);
  a.setSeed(12345);
  a.getNext();
  RandomNum b(a);
  EXPECT_EQ(b.getMax(), 100);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.getNext(), b.getNext());
}

}  // namespace
