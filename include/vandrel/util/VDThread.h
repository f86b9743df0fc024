// A thread that starts when the object is built.
#pragma once

#include <cstdint>

#include <vandrel/common/Export.h>
#include <vandrel/util/PlatformTypes.h>

namespace Vandrel {

namespace platform {
struct Thread;
}

/// Runs routine(argument) in a new thread from construction on. Destroying the object neither
/// waits for the thread nor stops it. Copies hold their own handle to the same thread.
class VD_API VDThread {
 public:
  /// Throws Exception "Could not create thread" when no thread could be started.
  VDThread(LPTHREAD_START_ROUTINE routine, void* argument);
  VDThread(const VDThread& other);
  VDThread& operator=(const VDThread& other);
  ~VDThread();

  /// True once the routine has returned. A routine that returns 259, the code of a running
  /// thread, looks as if it never ends.
  bool done() const;
  unsigned long getID() const { return id; }

 private:
  LPTHREAD_START_ROUTINE routine;
  void* argument;
  uint32_t id = 0;
  platform::Thread* handle = nullptr;
};

}  // namespace Vandrel
