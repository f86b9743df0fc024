/*
 * Finds the next prime above a number by trial division, giving 0 when none lies below the limit.
 */
#include <vandrel/util/Primes.h>

namespace Vandrel {

namespace {

constexpr unsigned long kLimit = 100000;  // candidates stop below this

bool isPrime(unsigned long c) {
  if (c < 4) return c >= 2;
  if (c % 2 == 0) return false;
  // A composite number has a divisor no larger than its square root: 91 is rejected at d = 7.
  for (unsigned long d = 3; d * d <= c; d += 2)
    if (c % d == 0) return false;
  return true;
}

}  // namespace

Primes::~Primes() = default;

unsigned long Primes::getNext(unsigned long n) {
  if (n >= kLimit) return 0;
  for (unsigned long c = n < 2 ? 2 : n + 1; c < kLimit; ++c)
    if (isPrime(c)) return c;
  return 0;
}

}  // namespace Vandrel
