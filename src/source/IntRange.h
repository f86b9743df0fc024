// Integer arithmetic of the navigator and the coordinate conversions: results that would leave the
// range of int stop at its bounds instead of overflowing.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace Vandrel::intrange {

inline int clamp(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

/// Truncation toward zero; NaN becomes 0 and values beyond int (infinities too) its bounds.
inline int truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

inline int twice(int v) { return clamp(2 * static_cast<int64_t>(v)); }
inline int sum(int a, int b) { return clamp(static_cast<int64_t>(a) + b); }
inline int difference(int a, int b) { return clamp(static_cast<int64_t>(a) - b); }
/// (v + 1) / 2 with truncating division, without overflow at INT_MAX.
inline int halfUp(int v) { return static_cast<int>((static_cast<int64_t>(v) + 1) / 2); }
/// Inclusive extent lr - lo + 1, which may not fit in an int.
inline int64_t extent(int lo, int hi) { return static_cast<int64_t>(hi) - lo + 1; }

}  // namespace Vandrel::intrange
