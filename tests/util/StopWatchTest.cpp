/*
 * Checks a stopwatch that adds up its runs in milliseconds. The fixture puts a fake clock in place
 * of the real one through a platform hook, so elapsed times come out exact; the last test leaves
 * the hook alone and measures real processor time.
 */
#include <vandrel/util/StopWatch.h>

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "platform/Clock.h"

using namespace Vandrel;

namespace {

long fakeTicks = 0;
long fakeClock() { return fakeTicks; }

// The clock moves only when a test says so, in the runtime's own ticks.
class StopWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeTicks = 0;
    platform::setClockHook(fakeClock);
  }
  // Without this the fake clock would stay in force for tests outside the fixture.
  void TearDown() override { platform::setClockHook(nullptr); }
  // Multiplies before dividing to stay exact in whole ticks: at 1000000 ticks per second, 250 ms
  // become 250000.
  static void advanceMs(long ms) { fakeTicks += ms * static_cast<long>(CLOCKS_PER_SEC) / 1000; }
};

TEST_F(StopWatchTest, RunsAccumulateInMilliseconds) {
  StopWatch w;
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.getElapsed(), 0.0);
  advanceMs(100);
  EXPECT_EQ(w.getElapsed(), 0.0);  // not started
  w.start();
  advanceMs(250);
  EXPECT_EQ(w.getElapsed(), 250.0);
  w.stop();
  advanceMs(1000);  // stopped: does not count
  w.start();
  advanceMs(1500);
  EXPECT_EQ(w.getElapsed(), 1750.0);
  w.stop();
  EXPECT_EQ(w.getElapsed(), 1750.0);
  EXPECT_DOUBLE_EQ(w.getSeconds(), 1.75);
  w.reset();
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.getElapsed(), 0.0);
}

TEST_F(StopWatchTest, StartedAtConstructionAndCopiedWhileRunning) {
  StopWatch w(true);
  EXPECT_TRUE(w.isRunning());
  advanceMs(40);
  StopWatch copy(w);
  advanceMs(2);
  EXPECT_EQ(copy.getElapsed(), 42.0);
  w.stop();
  StopWatch assigned;
  assigned = w;
  advanceMs(100);
  EXPECT_FALSE(assigned.isRunning());
  EXPECT_EQ(assigned.getElapsed(), 42.0);
}

TEST_F(StopWatchTest, RunAcrossTheWrapOfTheMillisecondCount) {
  // The run ends 5 ms past 2^32, where a 32-bit count has wrapped to 5; the difference taken
  // modulo 2^32 is still 10.
  fakeTicks = static_cast<long>((4294967296LL - 5) * CLOCKS_PER_SEC / 1000);  // 5 ms before 2^32 ms
  StopWatch w(true);
  advanceMs(10);
  EXPECT_EQ(w.getElapsed(), 10.0);
}

TEST(StopWatch, MeasuresProcessorTime) {
  StopWatch w(true);
  volatile double sink = 0;
  const std::clock_t until = std::clock() + CLOCKS_PER_SEC / 50;  // burn 20 ms of processor time
  while (std::clock() < until) sink = sink + 1;
  w.stop();
  // Allows 5 ms less than the 20 burned, for coarse clock steps.
  EXPECT_GE(w.getElapsed(), 15.0);
}

}  // namespace
