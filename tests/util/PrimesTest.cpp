/*
 * Checks that getNext gives the smallest prime strictly above n, and 0 from 99991 on, the last
 * prime below 100000.
 */
#include <vandrel/util/Primes.h>

#include <gtest/gtest.h>

using namespace Vandrel;

namespace {

TEST(Primes, NextPrimeAboveAndTheLimit) {
  struct Case {
    unsigned long n, next;
  } cases[] = {
      {0, 2},       {1, 2},         {2, 3},     {3, 5},     {13, 17},    {24, 29},
      {7919, 7927}, {99990, 99991}, {99991, 0}, {99999, 0}, {100000, 0}, {~0ul, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Primes::getNext(c.n), c.next) << c.n;
}

}  // namespace
