/*
 * Produces a repeatable pseudo-random sequence: a step replaces the seed by its successor and
 * reduces that to a result below the maximum. The setters keep both fields in the range the step
 * relies on.
 */
#include <vandrel/util/RandomNum.h>

#include <ctime>

namespace Vandrel {

namespace {

constexpr int32_t kModulus = 2147483647;
constexpr int32_t kMultiplier = 16807;
constexpr int32_t kQuotient = kModulus / kMultiplier;   // 127773
constexpr int32_t kRemainder = kModulus % kMultiplier;  // 2836

}  // namespace

RandomNum::RandomNum() { setSeed(static_cast<long>(std::time(nullptr))); }

RandomNum::RandomNum(long max) {
  setSeed(static_cast<long>(std::time(nullptr)));
  setMax(max);
}

RandomNum::RandomNum(const RandomNum& other) {
  setSeed(other.seed);
  setMax(other.max);
}

void RandomNum::setSeed(long s) {
  const long r = s % kModulus;
  // Zero would reproduce itself for ever, so seeds that reduce to zero or less become 1.
  seed = r > 0 ? static_cast<int32_t>(r) : 1;
}

void RandomNum::setMax(long m) { max = m > 0 && m < kModulus ? static_cast<int32_t>(m) : kModulus; }

long RandomNum::getNext() {
  // Schrage's method: 16807 * seed mod (2^31 - 1) without a 32-bit overflow.
  const int32_t t = kMultiplier * (seed % kQuotient) - kRemainder * (seed / kQuotient);
  // A seed of 127773 makes t = 0 - 2836, which the modulus lifts to 2147480811.
  seed = t > 0 ? t : t + kModulus;
  return seed % max;
}

}  // namespace Vandrel
