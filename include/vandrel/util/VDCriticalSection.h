// A lock for threads that share the object.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

namespace platform {
struct RecursiveLock;
}

/// Mutual exclusion between threads of the process; the owning thread may enter again and leaves
/// once per enter. Not copyable: a copy of a lock is not a second lock.
class VD_API VDCriticalSection {
 public:
  /// Throws OutOfMemoryException when the system has no resources for another lock.
  VDCriticalSection();
  VDCriticalSection(const VDCriticalSection&) = delete;
  VDCriticalSection& operator=(const VDCriticalSection&) = delete;
  ~VDCriticalSection();

  /// Sets the lock up; does nothing when it already is, so a held lock is never reset.
  void initialize();
  void enterCritical();
  void exitCritical();

 private:
  platform::RecursiveLock* record = nullptr;
};

}  // namespace Vandrel
