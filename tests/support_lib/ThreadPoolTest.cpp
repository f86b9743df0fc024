// The shared thread pool: every index runs once, errors come back, nesting does not deadlock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/ThreadPool.h>

using Vandrel::Support::ThreadPool;

TEST(ThreadPoolTest, EveryIndexRunsOnceOnSeveralThreads) {
  // The size holds for the whole process, so each test ends with setThreads(0), which hands the
  // choice back to the environment or the cores.
  ThreadPool::setThreads(4);
  std::vector<std::atomic<int>> hits(1000);
  std::mutex m;
  std::set<std::thread::id> ids;
  ThreadPool::shared().parallelFor(1000, [&](int i) {
    ++hits[i];
    std::lock_guard<std::mutex> g(m);
    ids.insert(std::this_thread::get_id());
  });
  // The counters are read without waiting, which relies on parallelFor returning only once all
  // indices are done.
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  // Only an upper bound is checked, because scheduling may let fewer threads take all the work.
  EXPECT_LE(ids.size(), 4u);
  ThreadPool::setThreads(0);
}

TEST(ThreadPoolTest, FirstErrorIsRethrownAfterTheOthersEnd) {
  ThreadPool::setThreads(3);
  // Each index adds one and takes it away again, except 17, which throws in between. Indices that
  // never start add nothing, so the expected 1 does not depend on how many ran.
  std::atomic<int> running{0};
  EXPECT_THROW(ThreadPool::shared().parallelFor(200,
                                                [&](int i) {
                                                  ++running;
                                                  if (i == 17) throw Vandrel::Exception("tile 17");
                                                  --running;
                                                }),
               Vandrel::Exception);
  EXPECT_EQ(running.load(), 1);  // only the failed index stays counted: nothing runs on after
  ThreadPool::setThreads(0);
}

TEST(ThreadPoolTest, NestedAndConcurrentCallersFinish) {
  ThreadPool::setThreads(4);
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  // Three callers each run 8 outer by 8 inner indices, 192 in all. If threads waiting for inner
  // loops could block the whole pool, the joins below would hang rather than an expectation fail.
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&] {
      ThreadPool::shared().parallelFor(8, [&](int) { ThreadPool::shared().parallelFor(8, [&](int) { ++total; }); });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 3 * 64);
  ThreadPool::setThreads(0);
}

TEST(ThreadPoolTest, SizeFromApplicationThenEnvironmentThenCores) {
  ThreadPool::setThreads(5);
  EXPECT_EQ(ThreadPool::threads(), 5);
  ThreadPool::setThreads(0);
  setenv("VD_NUM_THREADS", "3", 1);
  EXPECT_EQ(ThreadPool::threads(), 3);
  setenv("VD_NUM_THREADS", "lots", 1);  // unreadable: the cores
  int cores = ThreadPool::threads();
  // The core count depends on the machine, so the test checks only the range from 1 to the cap of
  // 16.
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, 16);
  unsetenv("VD_NUM_THREADS");
}

TEST(ThreadPoolTest, StartedBatchesRunWhileTheCallerWorks) {
  for (int size : {1, 4}) {
    ThreadPool::setThreads(size);
    // The task refers to this vector, so it is declared before the batch and outlives it.
    std::vector<std::atomic<int>> hits(300);
    auto batch = ThreadPool::shared().start(300, [&](int i) { ++hits[i]; });
    batch->wait();
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    // The error does not come out of start; it is held until wait throws it.
    auto failing = ThreadPool::shared().start(50, [](int i) {
      if (i == 3) throw Vandrel::Exception("chunk 3");
    });
    EXPECT_THROW(failing->wait(), Vandrel::Exception);
    failing->wait();  // the error is reported once
    // Declared outside the inner block because the dropped batch still uses it while its
    // destructor waits; without that wait the count could fall short of 20.
    std::atomic<int> later{0};
    {
      auto dropped = ThreadPool::shared().start(20, [&](int) { ++later; });
    }  // waits when dropped
    EXPECT_EQ(later.load(), 20);
  }
  ThreadPool::setThreads(0);
}
