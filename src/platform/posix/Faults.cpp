/*
 * Holds the process-wide fault hook, loaded once per query so that the pointer tested is the one
 * called.
 */
#include "platform/Faults.h"

#include <atomic>

namespace Vandrel::platform {

namespace {
std::atomic<FaultHook> faultHook{nullptr};
}

void setFaultHook(FaultHook hook) { faultHook.store(hook); }

bool injectedFault(FaultPoint point) {
  const FaultHook hook = faultHook.load();
  return hook != nullptr && hook(point);
}

}  // namespace Vandrel::platform
