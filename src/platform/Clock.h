// The runtime's processor clock.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel::platform {

/// Processor time used by the process, in milliseconds (the runtime's clock() scaled by its
/// CLOCKS_PER_SEC); wraps around as a 32-bit count.
int processorMillis();

/// Replaces the runtime's clock() (tests); null restores it. The value is in the runtime's ticks.
using ClockHook = long (*)();
VD_API void setClockHook(ClockHook hook);

}  // namespace Vandrel::platform
