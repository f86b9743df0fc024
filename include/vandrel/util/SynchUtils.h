// Sleeping, atomic counters, thread identifiers and mutex handles.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

/// The operations behind VDThread, VDMutex and the handle counts.
class VD_API SynchUtils {
 public:
  static void sleep(unsigned long ms);

  /// Atomic; return the new value, narrowed to int.
  static int atomicIncrement(long& value);
  static int atomicIncrement(unsigned long& value);
  static int atomicDecrement(long& value);
  static int atomicDecrement(unsigned long& value);

  static unsigned long getCurrentThreadID();

  /// A new mutex owned by no one. Throws Exception "Could not create mutex".
  static void* makeMutex();
  /// Waits until the caller owns the mutex; its owner may lock it again, and unlocks once per lock.
  /// A mutex whose owner ended without unlocking goes to the next waiter. Throws Exception
  /// "Could not lock mutex" for a null handle.
  static void lockMutex(void* const mutex);
  /// Throws Exception "Could not unlock mutex" when the caller does not own the mutex.
  static void unlockMutex(void* const mutex);
  /// Throws Exception "Could not close mutex" for a null handle. Closing the last handle ends the
  /// caller's own hold; a thread that still holds the mutex may unlock it, and one that waits still
  /// gets it, but no new lock may be taken through a closed handle.
  static void closeMutex(void* const mutex);
};

}  // namespace Vandrel
