/*
 * Starts a thread on construction and keeps a handle to it; copies duplicate the handle and do not
 * start another thread.
 */
#include <vandrel/util/VDThread.h>

#include <vandrel/common/Exception.h>

#include "platform/platform.h"

namespace Vandrel {

VDThread::VDThread(LPTHREAD_START_ROUTINE routine, void* argument) : routine(routine), argument(argument) {
  handle = platform::createThread(routine, argument, id);
  if (handle == nullptr) throw Exception("Could not create thread");
}

VDThread::VDThread(const VDThread& other)
    : routine(other.routine), argument(other.argument), id(other.id), handle(platform::duplicateThread(other.handle)) {}

VDThread& VDThread::operator=(const VDThread& other) {
  platform::Thread* copy = platform::duplicateThread(other.handle);
  // Closing comes after duplicating, so self-assignment still has a handle to copy.
  platform::closeThread(handle);
  routine = other.routine;
  argument = other.argument;
  id = other.id;
  handle = copy;
  return *this;
}

VDThread::~VDThread() { platform::closeThread(handle); }

// An object without a handle counts as done, and the exit code is not asked for.
bool VDThread::done() const { return handle == nullptr || platform::threadExitCode(handle) != platform::kStillActive; }

}  // namespace Vandrel
