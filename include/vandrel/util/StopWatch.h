// A stop watch over the processor clock.
#pragma once

#include <cstdint>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// Measures processor time used by the process (all its threads), in milliseconds, over one or
/// more runs. Time spent sleeping or waiting does not count.
class VD_API StopWatch {
 public:
  StopWatch(bool start = false);
  StopWatch(const StopWatch&) = default;
  StopWatch& operator=(const StopWatch&) = default;
  virtual ~StopWatch();

  /// Starts a run; earlier runs stay counted.
  void start();
  void stop();
  void reset();

  /// Milliseconds of all runs, the current one included.
  double getElapsed() const;
  double getSeconds() const { return getElapsed() * 0.001; }
  bool isRunning() const { return running; }

 private:
  bool running = false;
  int32_t startTicks = 0;
  double accumulated = 0;
};

}  // namespace Vandrel
