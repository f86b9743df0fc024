// Threads, locks, atomic counters and sleeping.
#pragma once

#include <cstdint>

#include <vandrel/common/Export.h>

#include "platform/Faults.h"

namespace Vandrel::platform {

/// A thread's start routine; its result becomes the thread's exit code.
using ThreadRoutine = unsigned long (*)(void*);

/// The exit code of a thread that has not returned yet.
constexpr unsigned long kStillActive = 259;

/// A handle to a thread record. The record lives while any handle or the thread itself needs it.
struct Thread;

/// Starts a detached thread running routine(argument) and sets `id` to its identifier.
/// Null when the thread could not be started.
Thread* createThread(ThreadRoutine routine, void* argument, uint32_t& id);
/// A second handle to the same thread; close each one.
Thread* duplicateThread(Thread* thread);
void closeThread(Thread* thread);
/// The routine's result once it has returned, kStillActive before.
unsigned long threadExitCode(const Thread* thread);

/// The calling thread's identifier (the one createThread reports for it).
uint32_t currentThreadId();

void sleepMillis(unsigned long ms);

long atomicIncrement(long& value);
unsigned long atomicIncrement(unsigned long& value);
long atomicDecrement(long& value);
unsigned long atomicDecrement(unsigned long& value);

/// A lock its owner may take again; each enter needs its own leave.
struct RecursiveLock;

/// Null when the system has no resources for another lock.
RecursiveLock* createRecursiveLock();
void enterLock(RecursiveLock* lock);
void leaveLock(RecursiveLock* lock);
void destroyLock(RecursiveLock* lock);

/// A mutex reached through handles: re-entrant for its owner; released by the owner only; when the
/// owner ends without releasing it, the next thread that waits for it gets it. The record lives while
/// a handle is open or a thread holds or waits for it: after the last close only such a thread may
/// still use it, to finish and unlock.
struct Mutex;

/// Null on failure.
Mutex* createMutex();
/// A second handle to the same mutex; close each one. Null for a null handle.
Mutex* duplicateMutex(Mutex* mutex);
/// False when the handle is null.
bool lockMutex(Mutex* mutex);
/// False when the handle is null or the calling thread does not own the mutex.
bool unlockMutex(Mutex* mutex);
/// False when the handle is null. When the last handle closes, its owner's hold ends with it.
bool closeMutex(Mutex* mutex);

}  // namespace Vandrel::platform
