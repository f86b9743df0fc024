/*
 * Owns one platform lock from construction to destruction and forwards entering and leaving to it.
 */
#include <vandrel/util/VDCriticalSection.h>

#include <vandrel/common/Exception.h>

#include "platform/platform.h"

namespace Vandrel {

VDCriticalSection::VDCriticalSection() { initialize(); }

VDCriticalSection::~VDCriticalSection() { platform::destroyLock(record); }

void VDCriticalSection::initialize() {
  // A second call keeps the existing lock; replacing it would leak the record and split its users.
  if (record != nullptr) return;
  record = platform::createRecursiveLock();
  if (record == nullptr) throw OutOfMemoryException();
}

void VDCriticalSection::enterCritical() { platform::enterLock(record); }

void VDCriticalSection::exitCritical() { platform::leaveLock(record); }

}  // namespace Vandrel
