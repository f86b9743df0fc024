/*
 * Tests the atomic counters and the critical section, alone and under four threads. The counters
 * return the value after the change, as a signed number even for an unsigned counter. The section
 * can be entered again by the thread that holds it and is free only after as many exits as enters.
 */
#include <vandrel/util/SynchUtils.h>
#include <vandrel/util/VDCriticalSection.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "util/ThreadTestSupport.h"

using namespace Vandrel;

namespace {

TEST(SynchUtils, AtomicCountersReturnTheNewValue) {
  long s = 0;
  EXPECT_EQ(SynchUtils::atomicIncrement(s), 1);
  EXPECT_EQ(SynchUtils::atomicDecrement(s), 0);
  EXPECT_EQ(SynchUtils::atomicDecrement(s), -1);
  EXPECT_EQ(s, -1);
  unsigned long u = 1;
  EXPECT_EQ(SynchUtils::atomicDecrement(u), 0);
  EXPECT_EQ(SynchUtils::atomicDecrement(u), -1);  // ULONG_MAX, narrowed
  EXPECT_EQ(u, ULONG_MAX);
  EXPECT_EQ(SynchUtils::atomicIncrement(u), 0);
}

TEST(SynchUtils, ConcurrentAtomicCountsAreNotLost) {
  long up = 0;
  // Matches 4 threads times 10000 decrements, so it must end at exactly 0.
  unsigned long down = 40000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        SynchUtils::atomicIncrement(up);
        SynchUtils::atomicDecrement(down);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(up, 40000);
  EXPECT_EQ(down, 0u);
}

TEST(VDCriticalSection, ReentersAndExcludesOtherThreads) {
  VDCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        section.enterCritical();
        section.enterCritical();
        // A plain increment, so only the section keeps counts from being lost.
        ++counter;
        section.exitCritical();
        section.exitCritical();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);

  section.enterCritical();
  section.enterCritical();
  // Two enters and one exit leave the section held once.
  section.exitCritical();
  section.initialize();  // a held lock is not reset
  std::atomic<bool> got{false};
  std::thread other([&] {
    section.enterCritical();
    got = true;
    section.exitCritical();
  });
  // Gives the other thread time to reach enterCritical; got must stay false until the last exit.
  vdtest::pause();
  EXPECT_FALSE(got);
  section.exitCritical();
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
