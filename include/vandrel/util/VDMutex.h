// A mutex object over a SynchUtils mutex handle.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

/// Locks through SynchUtils. Its owner may lock it again and unlocks once per lock. A copy holds a
/// second handle to the same mutex, so threads that each keep their own copy exclude one another.
class VD_API VDMutex {
 public:
  /// Throws Exception "Could not create mutex".
  VDMutex();
  VDMutex(const VDMutex& other);
  VDMutex& operator=(const VDMutex& other);
  /// Closes the handle; a failure to close cannot be reported from here and is dropped.
  ~VDMutex();

  /// Throws Exception "Could not lock mutex".
  void lock();
  /// Throws Exception "Could not unlock mutex" when the caller does not own the mutex.
  void unlock();

 private:
  void close();

  void* handle;
};

}  // namespace Vandrel
