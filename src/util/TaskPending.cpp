/*
 * Hands out task numbers and lets one task be pending at a time. StartTask and EndTask change the
 * state under one lock, while the queries read it without locking.
 */
#include <vandrel/util/TaskPending.h>

#include <vandrel/util/SynchUtils.h>

TaskPending::TaskPending() = default;

// The members, lock included, are constructed before the body runs, so the assignment can enter
// this object's lock.
TaskPending::TaskPending(const TaskPending& other) { *this = other; }

TaskPending& TaskPending::operator=(const TaskPending& other) {
  if (&other == this) return *this;
  // Always the same order, so two assignments in opposite directions cannot deadlock.
  Vandrel::VDCriticalSection* first = this < &other ? &lock : &other.lock;
  Vandrel::VDCriticalSection* second = first == &lock ? &other.lock : &lock;
  first->enterCritical();
  second->enterCritical();
  current.store(other.current.load());
  pending.store(other.pending.load());
  next = other.next;
  second->exitCritical();
  first->exitCritical();
  return *this;
}

TaskPending::~TaskPending() = default;

// Returns 0 while another task is pending. Otherwise with next at 5 it returns 5 and leaves 6 for
// the following task.
long TaskPending::StartTask() {
  lock.enterCritical();
  long started = 0;
  if (!pending.load()) {
    current.store(next);
    pending.store(true);
    started = next++;
  }
  lock.exitCritical();
  return started;
}

void TaskPending::EndTask(long n) {
  lock.enterCritical();
  // A number that is no longer current changes nothing, so a late call cannot end a newer task.
  if (n == current.load()) {
    current.store(0);
    pending.store(false);
  }
  lock.exitCritical();
}

// The argument is not used; the answer covers whichever task is pending.
bool TaskPending::IsPending(long) { return pending.load(); }

long TaskPending::CurrentTask() { return current.load(); }

void TaskPending::Lock() { lock.enterCritical(); }

void TaskPending::Unlock() { lock.exitCritical(); }

void TaskPending::YieldControl() { Vandrel::SynchUtils::sleep(250); }
