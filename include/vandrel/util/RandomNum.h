// A seedable pseudo-random number generator with an upper bound.
#pragma once

#include <cstdint>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// The minimal standard generator (multiplier 16807, modulus 2^31 - 1); results lie in 0 to max - 1.
/// The same seed gives the same sequence on every platform.
class VD_API RandomNum {
 public:
  /// Seeded from the calendar time in seconds, max 2147483647.
  RandomNum();
  RandomNum(long max);
  RandomNum(const RandomNum& other);
  RandomNum& operator=(const RandomNum&) = default;

  /// s modulo 2147483647; a remainder of 0 or below gives seed 1.
  void setSeed(long s);
  /// m when it is positive, else 2147483647; values above 2147483647 act as 2147483647.
  void setMax(long m);
  long getMax() const { return max; }

  long getNext();
  long operator()() { return getNext(); }

 private:
  int32_t seed = 1;
  int32_t max = 2147483647;
};

}  // namespace Vandrel
