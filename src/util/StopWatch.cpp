#include <vandrel/util/StopWatch.h>

#include "platform/platform.h"

namespace Vandrel {

StopWatch::StopWatch(bool start) {
  if (start) this->start();
}

StopWatch::~StopWatch() = default;

void StopWatch::start() {
  running = true;
  startTicks = platform::processorMillis();
}

void StopWatch::stop() {
  accumulated = getElapsed();
  running = false;
}

void StopWatch::reset() {
  accumulated = 0;
  running = false;
}

double StopWatch::getElapsed() const {
  if (!running) return accumulated;
  // Unsigned difference: right even when the 32-bit count wrapped during the run.
  const uint32_t ticks = static_cast<uint32_t>(platform::processorMillis()) - static_cast<uint32_t>(startTicks);
  return static_cast<double>(ticks) + accumulated;
}

}  // namespace Vandrel
