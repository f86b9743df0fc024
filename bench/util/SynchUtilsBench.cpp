// Uncontended locking and counting, against copying a cache line.
#include <benchmark/benchmark.h>

#include <cstring>

#include <vandrel/util/SynchUtils.h>
#include <vandrel/util/VDCriticalSection.h>
#include <vandrel/util/VDMutex.h>

using namespace Vandrel;

namespace {

// Measures one atomic increment and one lock and unlock pair against a 64-byte copy, each on a
// local object made before the loop, so that construction stays untimed and no other thread
// competes for it.
void BM_Memcpy64(benchmark::State& state) {  // baseline
  char from[64] = {1}, to[64];
  for (auto _ : state) {
    // Makes the compiler assume the source may have changed, so the copy cannot be moved out of
    // the loop.
    benchmark::DoNotOptimize(from);
    std::memcpy(to, from, sizeof to);
    benchmark::DoNotOptimize(to);
  }
}
BENCHMARK(BM_Memcpy64);

void BM_AtomicIncrement(benchmark::State& state) {
  long counter = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SynchUtils::atomicIncrement(counter));
}
BENCHMARK(BM_AtomicIncrement);

void BM_CriticalSectionEnterExit(benchmark::State& state) {
  VDCriticalSection section;
  for (auto _ : state) {
    section.enterCritical();
    section.exitCritical();
  }
}
BENCHMARK(BM_CriticalSectionEnterExit);

void BM_MutexLockUnlock(benchmark::State& state) {
  VDMutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

}  // namespace
