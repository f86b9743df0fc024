#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace Vandrel::platform {

namespace {

std::atomic<ClockHook> clockHook{nullptr};

}  // namespace

int processorMillis() {
  ClockHook hook = clockHook.load();
  const long ticks = hook ? hook() : static_cast<long>(std::clock());
  // Whole milliseconds, kept modulo 2^32 so that differences stay right across a wrap.
  const long long ms = static_cast<long long>(ticks) * 1000 / CLOCKS_PER_SEC;
  return static_cast<int>(static_cast<uint32_t>(ms));
}

void setClockHook(ClockHook hook) { clockHook.store(hook); }

}  // namespace Vandrel::platform
