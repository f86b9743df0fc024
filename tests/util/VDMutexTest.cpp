#include <vandrel/common/Exception.h>
#include <vandrel/util/SynchUtils.h>
#include <vandrel/util/VDMutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/ThreadTestSupport.h"

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

TEST(VDMutex, OwnerRelocksAndOthersWaitForTheLastUnlock) {
  VDMutex mutex;
  mutex.lock();
  mutex.lock();
  mutex.unlock();
  std::atomic<bool> got{false};
  std::thread other([copy = mutex, &got]() mutable {
    copy.lock();
    got = true;
    copy.unlock();
  });
  vdtest::pause();
  EXPECT_FALSE(got);  // still held once
  mutex.unlock();
  other.join();
  EXPECT_TRUE(got);
}

TEST(VDMutex, ConcurrentCopiesExcludeEachOther) {
  VDMutex mutex;
  long counter = 0;  // plain: a lost exclusion shows as a lost count or a data race
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = mutex, &counter]() mutable {
      for (int i = 0; i < 2000; ++i) {
        copy.lock();
        ++counter;
        copy.unlock();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(VDMutex, UnlockByAnotherThreadFailsAndKeepsTheMutex) {
  VDMutex mutex;
  mutex.lock();
  std::thread([&] { EXPECT_THROW_MSG(mutex.unlock(), Exception, "Could not unlock mutex"); }).join();
  mutex.unlock();  // still held by this thread, and still open
  EXPECT_THROW_MSG(mutex.unlock(), Exception, "Could not unlock mutex");
}

TEST(VDMutex, AbandonedByItsOwnerGoesToTheNextThread) {
  VDMutex mutex;
  std::thread([copy = mutex]() mutable { copy.lock(); }).join();  // ends holding it
  mutex.lock();
  mutex.unlock();
}

TEST(SynchUtils, MutexHandleErrors) {
  EXPECT_THROW_MSG(SynchUtils::lockMutex(nullptr), Exception, "Could not lock mutex");
  EXPECT_THROW_MSG(SynchUtils::unlockMutex(nullptr), Exception, "Could not unlock mutex");
  EXPECT_THROW_MSG(SynchUtils::closeMutex(nullptr), Exception, "Could not close mutex");
}

TEST(SynchUtils, MutexOutlivesItsLastHandleWhileAThreadHoldsIt) {
  void* handle = SynchUtils::makeMutex();
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    SynchUtils::lockMutex(handle);
    holding = true;
    while (!release) SynchUtils::sleep(1);
    SynchUtils::unlockMutex(handle);  // the record is freed here, not at the close
  });
  ASSERT_TRUE(vdtest::eventually([&] { return holding.load(); }));
  SynchUtils::closeMutex(handle);
  release = true;
  holder.join();
}

TEST(SynchUtils, MutexClosedByItsOwnerIsReleased) {
  // Destroying a locked mutex neither leaks nor leaves anything behind for the thread's exit.
  std::thread([] {
    VDMutex mutex;
    mutex.lock();
    mutex.lock();
  }).join();
}

}  // namespace
