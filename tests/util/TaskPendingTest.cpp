/*
 * Checks that task numbers go out one at a time, that copies are independent, and that the
 * numbering survives contention. StartTask gives the next number, or 0 while a task is running,
 * and EndTask with the running number frees the slot. The threaded case records each granted
 * number under a separate mutex and examines the list only after joining.
 */
#include <vandrel/util/TaskPending.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(TaskPending, NumbersOneTaskAtATime) {
  TaskPending tasks;
  EXPECT_FALSE(tasks.IsPending(0));
  EXPECT_EQ(tasks.StartTask(), 1);
  EXPECT_EQ(tasks.StartTask(), 0);
  EXPECT_EQ(tasks.CurrentTask(), 1);
  tasks.EndTask(1);
  EXPECT_FALSE(tasks.IsPending(1));
  EXPECT_EQ(tasks.CurrentTask(), 0);
  EXPECT_EQ(tasks.StartTask(), 2);
  tasks.EndTask(5);  // not the running task
  EXPECT_TRUE(tasks.IsPending(5));
  EXPECT_EQ(tasks.CurrentTask(), 2);
  tasks.EndTask(2);
  EXPECT_EQ(tasks.StartTask(), 3);  // numbers are not reused
}

TEST(TaskPending, AssignmentCopiesTheBookkeepingNotTheLock) {
  TaskPending a;
  a.StartTask();
  TaskPending b;
  b = a;
  EXPECT_EQ(b.CurrentTask(), 1);
  EXPECT_EQ(b.StartTask(), 0);
  b.EndTask(1);
  EXPECT_EQ(b.StartTask(), 2);
  EXPECT_TRUE(a.IsPending(0));
  EXPECT_EQ(a.CurrentTask(), 1);

  TaskPending c(a);
  a.Lock();
  std::thread([&] { c.EndTask(1); }).join();  // would block if c shared a's lock
  a.Unlock();
  EXPECT_EQ(c.StartTask(), 2);
}

TEST(TaskPending, ConcurrentStartsHandOutEachNumberOnceAndOneAtATime) {
  TaskPending tasks;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::mutex seenLock;
  std::vector<long> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const long n = tasks.StartTask();
        if (n == 0) continue;
        // fetch_add returns the count before the increment, so anything but 0 means another thread
        // is also between its StartTask and EndTask.
        if (running.fetch_add(1) != 0) overlap = true;
        EXPECT_TRUE(tasks.IsPending(n));
        {
          std::lock_guard<std::mutex> g(seenLock);
          seen.push_back(n);
        }
        // The count must drop before EndTask, because another thread may start the moment the slot
        // is free and would report a false overlap.
        running.fetch_sub(1);
        tasks.EndTask(n);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  std::sort(seen.begin(), seen.end());
  ASSERT_FALSE(seen.empty());
  // Refused starts make the total vary between runs, but the sorted numbers must still be 1, 2, 3
  // and so on without gap or repeat.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<long>(i + 1));
}

TEST(TaskPending, YieldControlSleepsAQuarterSecond) {
  const auto before = std::chrono::steady_clock::now();
  TaskPending::YieldControl();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
}

}  // namespace
