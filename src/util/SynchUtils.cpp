/*
 * Puts sleeping, atomic counters, thread ids and mutexes behind a platform-neutral interface by
 * forwarding to the platform layer. A mutex travels as an opaque pointer that starts at makeMutex
 * and ends at closeMutex, and failures the platform reports become exceptions.
 */
#include <vandrel/util/SynchUtils.h>

#include <vandrel/common/Exception.h>

#include "platform/platform.h"

namespace Vandrel {

namespace {

// The pointer must stem from makeMutex or another platform::Mutex, since the cast checks nothing.
platform::Mutex* asMutex(void* handle) { return static_cast<platform::Mutex*>(handle); }

}  // namespace

void SynchUtils::sleep(unsigned long ms) { platform::sleepMillis(ms); }

// The platform's result is cast to int, so the returned number matches the counter only while it
// fits.
int SynchUtils::atomicIncrement(long& value) { return static_cast<int>(platform::atomicIncrement(value)); }
int SynchUtils::atomicIncrement(unsigned long& value) { return static_cast<int>(platform::atomicIncrement(value)); }
int SynchUtils::atomicDecrement(long& value) { return static_cast<int>(platform::atomicDecrement(value)); }
int SynchUtils::atomicDecrement(unsigned long& value) { return static_cast<int>(platform::atomicDecrement(value)); }

unsigned long SynchUtils::getCurrentThreadID() { return platform::currentThreadId(); }

void* SynchUtils::makeMutex() {
  platform::Mutex* m = platform::createMutex();
  if (m == nullptr) throw Exception("Could not create mutex");
  return m;
}

void SynchUtils::lockMutex(void* const mutex) {
  if (!platform::lockMutex(asMutex(mutex))) throw Exception("Could not lock mutex");
}

void SynchUtils::unlockMutex(void* const mutex) {
  if (!platform::unlockMutex(asMutex(mutex))) throw Exception("Could not unlock mutex");
}

// Throws on failure, so a destructor that calls this has to catch.
void SynchUtils::closeMutex(void* const mutex) {
  if (!platform::closeMutex(asMutex(mutex))) throw Exception("Could not close mutex");
}

}  // namespace Vandrel
