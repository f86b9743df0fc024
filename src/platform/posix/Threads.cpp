#include "platform/Threads.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

namespace Vandrel::platform {

// ---- threads

struct Thread {
  std::atomic<int> refs{2};  // the first handle and the running thread
  std::atomic<unsigned long> exitCode{kStillActive};
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  uint32_t id = 0;
  sem_t started;
};

namespace {

void release(Thread* t) {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    sem_destroy(&t->started);
    delete t;
  }
}

void* runThread(void* p) {
  Thread* t = static_cast<Thread*>(p);
  // Also runs when the thread is ended from inside the routine, which then leaves exit code 0.
  struct Finish {
    Thread* t;
    unsigned long code = 0;
    ~Finish() {
      t->exitCode.store(code, std::memory_order_release);
      release(t);
    }
  } finish{t};
  t->id = currentThreadId();
  sem_post(&t->started);
  finish.code = t->routine(t->argument);
  return nullptr;
}

}  // namespace

Thread* createThread(ThreadRoutine routine, void* argument, uint32_t& id) {
  if (injectedFault(FaultPoint::CreateThread)) return nullptr;
  Thread* t = new (std::nothrow) Thread;
  if (t == nullptr) return nullptr;
  t->routine = routine;
  t->argument = argument;
  if (sem_init(&t->started, 0, 0) != 0) {
    delete t;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t native;
  const int rc = pthread_create(&native, &attr, runThread, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    sem_destroy(&t->started);
    delete t;
    return nullptr;
  }
  // The identifier is known once the thread runs; the creator reports it at once.
  while (sem_wait(&t->started) != 0 && errno == EINTR) {
  }
  id = t->id;
  return t;
}

Thread* duplicateThread(Thread* thread) {
  if (thread) thread->refs.fetch_add(1, std::memory_order_relaxed);
  return thread;
}

void closeThread(Thread* thread) {
  if (thread) release(thread);
}

unsigned long threadExitCode(const Thread* thread) { return thread->exitCode.load(std::memory_order_acquire); }

uint32_t currentThreadId() { return static_cast<uint32_t>(gettid()); }

void sleepMillis(unsigned long ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long atomicIncrement(long& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }
unsigned long atomicIncrement(unsigned long& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }
long atomicDecrement(long& value) { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }
unsigned long atomicDecrement(unsigned long& value) { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }

// ---- recursive locks

struct RecursiveLock {
  pthread_mutex_t mutex;
};

RecursiveLock* createRecursiveLock() {
  if (injectedFault(FaultPoint::CreateLock)) return nullptr;
  RecursiveLock* lock = new (std::nothrow) RecursiveLock;
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void enterLock(RecursiveLock* lock) { pthread_mutex_lock(&lock->mutex); }
void leaveLock(RecursiveLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void destroyLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

// ---- mutexes reached through handles
//
// Ownership is kept by hand (owner, depth) under a short internal lock, so that the record knows
// who holds it, can hand it on when its owner ends, and stays alive while anyone needs it.

struct Mutex {
  pthread_mutex_t guard;
  pthread_cond_t released;
  const void* owner = nullptr;  // the owning thread's list of held mutexes, null when free
  uint32_t depth = 0;
  uint32_t waiters = 0;
  uint32_t handles = 1;
  Mutex* nextHeld = nullptr;  // in the owner's list of held mutexes
};

namespace {

void destroyMutex(Mutex* m) {
  pthread_cond_destroy(&m->released);
  pthread_mutex_destroy(&m->guard);
  delete m;
}

// Gives up ownership; the caller holds the guard. True when the record is to be destroyed.
bool releaseOwnership(Mutex* m);

// The mutexes the calling thread owns, released when it ends.
struct HeldMutexes {
  Mutex* head = nullptr;

  void add(Mutex* m) {
    m->nextHeld = head;
    head = m;
  }
  void remove(Mutex* m) {
    for (Mutex** p = &head; *p != nullptr; p = &(*p)->nextHeld) {
      if (*p == m) {
        *p = m->nextHeld;
        m->nextHeld = nullptr;
        return;
      }
    }
  }
  ~HeldMutexes() {
    while (Mutex* m = head) {
      pthread_mutex_lock(&m->guard);
      const bool destroy = releaseOwnership(m);
      pthread_mutex_unlock(&m->guard);
      if (destroy) destroyMutex(m);
    }
  }
};

// Its address also identifies the thread as an owner: cheaper than asking the system for the
// thread's identifier, and unique among the threads alive.
thread_local HeldMutexes held;

bool releaseOwnership(Mutex* m) {
  m->owner = nullptr;
  m->depth = 0;
  held.remove(m);
  if (m->waiters > 0) pthread_cond_signal(&m->released);
  return m->handles == 0 && m->waiters == 0;
}

}  // namespace

Mutex* createMutex() {
  if (injectedFault(FaultPoint::CreateMutex)) return nullptr;
  Mutex* m = new (std::nothrow) Mutex;
  if (m == nullptr) return nullptr;
  if (pthread_mutex_init(&m->guard, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  if (pthread_cond_init(&m->released, nullptr) != 0) {
    pthread_mutex_destroy(&m->guard);
    delete m;
    return nullptr;
  }
  return m;
}

bool lockMutex(Mutex* m) {
  if (m == nullptr) return false;
  const void* self = &held;
  pthread_mutex_lock(&m->guard);
  if (m->handles == 0) {
    pthread_mutex_unlock(&m->guard);
    return false;
  }
  if (m->owner == self) {
    ++m->depth;
  } else {
    ++m->waiters;
    while (m->owner != nullptr) pthread_cond_wait(&m->released, &m->guard);
    --m->waiters;
    m->owner = self;
    m->depth = 1;
    held.add(m);
  }
  pthread_mutex_unlock(&m->guard);
  return true;
}

bool unlockMutex(Mutex* m) {
  if (m == nullptr) return false;
  const void* self = &held;
  pthread_mutex_lock(&m->guard);
  if (m->owner != self) {
    pthread_mutex_unlock(&m->guard);
    return false;
  }
  const bool destroy = --m->depth == 0 && releaseOwnership(m);
  pthread_mutex_unlock(&m->guard);
  if (destroy) destroyMutex(m);
  return true;
}

Mutex* duplicateMutex(Mutex* m) {
  if (m == nullptr) return nullptr;
  pthread_mutex_lock(&m->guard);
  ++m->handles;
  pthread_mutex_unlock(&m->guard);
  return m;
}

bool closeMutex(Mutex* m) {
  if (m == nullptr) return false;
  const void* self = &held;
  pthread_mutex_lock(&m->guard);
  if (m->handles == 0) {
    pthread_mutex_unlock(&m->guard);
    return false;
  }
  // Nobody could unlock it through a handle any more: an owner closing the last one lets go.
  if (--m->handles == 0 && m->owner == self) releaseOwnership(m);
  const bool destroy = m->handles == 0 && m->owner == nullptr && m->waiters == 0;
  pthread_mutex_unlock(&m->guard);
  if (destroy) destroyMutex(m);
  return true;
}

}  // namespace Vandrel::platform
