/*
 * Wraps a mutex handle in an object that duplicates it on copy and closes it on destruction.
 */
#include <vandrel/util/VDMutex.h>

#include <vandrel/common/Exception.h>
#include <vandrel/util/SynchUtils.h>

#include "platform/platform.h"

namespace Vandrel {

VDMutex::VDMutex() : handle(SynchUtils::makeMutex()) {}

VDMutex::VDMutex(const VDMutex& other)
    : handle(platform::duplicateMutex(static_cast<platform::Mutex*>(other.handle))) {}

VDMutex& VDMutex::operator=(const VDMutex& other) {
  void* copy = platform::duplicateMutex(static_cast<platform::Mutex*>(other.handle));
  // The duplicate is made first, so self-assignment does not close the handle it is about to copy.
  close();
  handle = copy;
  return *this;
}

VDMutex::~VDMutex() { close(); }

void VDMutex::close() {
  if (handle != nullptr) {
    try {
      SynchUtils::closeMutex(handle);
    } catch (const Exception&) {
    }
    handle = nullptr;
  }
}

void VDMutex::lock() { SynchUtils::lockMutex(handle); }

void VDMutex::unlock() { SynchUtils::unlockMutex(handle); }

}  // namespace Vandrel
