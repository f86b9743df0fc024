// Bookkeeping for one running task at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include <vandrel/common/Export.h>
#include <vandrel/util/VDCriticalSection.h>

/// Hands out task numbers 1, 2, 3, ... to one running task at a time. StartTask and EndTask are
/// atomic with respect to each other; IsPending and CurrentTask read without the lock.
class VD_API TaskPending {
 public:
  TaskPending();
  /// Copies the bookkeeping; each object keeps a lock of its own.
  TaskPending(const TaskPending& other);
  TaskPending& operator=(const TaskPending& other);
  ~TaskPending();

  /// The new task's number, or 0 when a task is already running.
  long StartTask();
  /// Ends task n; any other number changes nothing.
  void EndTask(long n);
  /// Whether a task is running, whatever n is.
  bool IsPending(long n);
  long CurrentTask();

  void Lock();
  void Unlock();

  /// Sleeps for 250 milliseconds.
  static void YieldControl();

 private:
  std::atomic<int32_t> current{0};
  std::atomic<bool> pending{false};
  int32_t next = 1;
  mutable Vandrel::VDCriticalSection lock;
};
