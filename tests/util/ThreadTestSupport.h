// Small helpers for the threading tests.
#pragma once

#include <chrono>
#include <thread>

namespace vdtest {

/// Polls `condition` until it holds or ten seconds pass; the result says which.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Long enough for a thread that is not blocked to get past the point being watched.
inline void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace vdtest
