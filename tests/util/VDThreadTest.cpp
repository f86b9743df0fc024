/*
 * Starts real threads that wait on a Gate the test controls, so that done(), copies and
 * destruction can be observed while the routine is known to be running. The routine publishes its
 * thread identifier, polls open and sets finished last. The final test makes platform creation
 * fail through a fault hook and checks which exception results.
 */
#include <vandrel/common/Exception.h>
#include <vandrel/util/SynchUtils.h>
#include <vandrel/util/VDCriticalSection.h>
#include <vandrel/util/VDMutex.h>
#include <vandrel/util/VDThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/Threads.h"
#include "util/ThreadTestSupport.h"

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> finished{false};
  // 0 means the routine has not stored its identifier yet.
  std::atomic<unsigned long> threadId{0};
};

unsigned long waitAtGate(void* p) {
  Gate* gate = static_cast<Gate*>(p);
  gate->threadId = SynchUtils::getCurrentThreadID();
  while (!gate->open) SynchUtils::sleep(1);
  gate->finished = true;
  return 0;
}

TEST(VDThread, DoneOnlyAfterTheRoutineReturns) {
  Gate gate;
  VDThread thread(waitAtGate, &gate);
  // The identifier is known at once and is the one the thread sees for itself.
  EXPECT_NE(thread.getID(), 0u);
  EXPECT_NE(thread.getID(), SynchUtils::getCurrentThreadID());
  EXPECT_TRUE(vdtest::eventually([&] { return gate.threadId != 0; }));
  EXPECT_EQ(gate.threadId, thread.getID());
  vdtest::pause();
  EXPECT_FALSE(thread.done());
  gate.open = true;
  EXPECT_TRUE(vdtest::eventually([&] { return thread.done(); }));
  EXPECT_TRUE(gate.finished);
}

TEST(VDThread, CopiesOutliveTheOriginalAndDestroyingStopsNothing) {
  Gate gate;
  // std::optional lets the test destroy the original with reset() while its thread still waits at
  // the gate.
  std::optional<VDThread> original(std::in_place, waitAtGate, &gate);
  VDThread copy(*original);
  Gate other;
  other.open = true;
  VDThread assigned(waitAtGate, &other);
  EXPECT_TRUE(vdtest::eventually([&] { return assigned.done(); }));
  // assigned was already done here, so its later false shows that assignment switched it to the
  // gate's thread.
  assigned = copy;
  EXPECT_EQ(assigned.getID(), original->getID());
  original.reset();
  EXPECT_FALSE(copy.done());
  EXPECT_FALSE(assigned.done());
  gate.open = true;
  EXPECT_TRUE(vdtest::eventually([&] { return copy.done() && assigned.done(); }));
  EXPECT_TRUE(gate.finished);
}

bool failPoint(platform::FaultPoint) { return true; }

TEST(VDThread, FailedPlatformCreationsThrow) {
  platform::setFaultHook(failPoint);
  EXPECT_THROW_MSG(VDThread t(waitAtGate, nullptr), Exception, "Could not create thread");
  EXPECT_THROW_MSG(VDMutex m, Exception, "Could not create mutex");
  EXPECT_THROW_MSG(SynchUtils::makeMutex(), Exception, "Could not create mutex");
  EXPECT_THROW(VDCriticalSection c, OutOfMemoryException);
  // The hook stays set until cleared, and would make creation fail in tests that run later in the
  // process.
  platform::setFaultHook(nullptr);
}

}  // namespace
