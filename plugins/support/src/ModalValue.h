#pragma once
// The mode of the values a footprint gathers.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Vandrel {
namespace Support {

/// The most frequent of values (given in reading order, not empty); among values equally
/// frequent, the one that reaches that count first in reading order, as a running tally would
/// pick it. scratch is reused between calls.
template <class T>
T modalValue(const std::vector<T>& values, std::vector<std::pair<T, size_t>>& scratch) {
  scratch.resize(values.size());
  for (size_t k = 0; k < values.size(); ++k) scratch[k] = {values[k], k};
  std::sort(scratch.begin(), scratch.end());
  T best = values[0];
  size_t bestCount = 0, bestAt = 0;
  for (size_t a = 0; a < scratch.size();) {
    size_t b = a;
    while (b < scratch.size() && scratch[b].first == scratch[a].first) ++b;
    // The run is sorted by position: its last element is where the value reaches its count.
    const size_t count = b - a, at = scratch[b - 1].second;
    if (count > bestCount || (count == bestCount && at < bestAt))
      best = scratch[a].first, bestCount = count, bestAt = at;
    a = b;
  }
  return best;
}

}  // namespace Support
}  // namespace Vandrel
