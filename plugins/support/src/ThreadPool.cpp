// A fixed set of workers that claim indices of shared jobs; callers claim indices of their own
// jobs as well.

#include <vandrel/support/ThreadPool.h>

#include <vandrel/support/Cancel.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vandrel {
namespace Support {

struct ThreadPool::Batch::Job {
  std::function<void(int)> fn;
  std::function<bool()> cancel;  // the starting thread's, for long waits inside fn on workers
  int count = 0;
  int helpersWanted = 0;  // workers that may still join
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable finished;
  int running = 0;  // threads inside run(), guarded by lock
  std::exception_ptr error;

  // Claims and runs indices until none are left.
  // Claims and runs one index; false when none is left.
  bool runOne() {
    // next may run past count, as a thread that finds nothing left still adds one. After a
    // failure, a claimed index is dropped without being run.
    int i = next.fetch_add(1);
    if (i >= count || failed.load()) return false;
    try {
      fn(i);
    } catch (...) {
      std::lock_guard<std::mutex> g(lock);
      // Only the first exception is kept; wait() rethrows it.
      if (!error) error = std::current_exception();
      failed = true;
    }
    return true;
  }

  void run() {
    while (runOne()) {
    }
  }
};

namespace {
using Job = ThreadPool::Batch::Job;
// 0 lets defaultThreads() decide.
std::atomic<int> requestedThreads{0};
}  // namespace

struct ThreadPool::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;
  std::vector<std::thread> workers;
  bool stopping = false;

  void work() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      wake.wait(g, [&] { return stopping || !jobs.empty(); });
      if (stopping) return;
      std::shared_ptr<Job> job = jobs.front();
      if (--job->helpersWanted <= 0) jobs.pop_front();
      g.unlock();
      {
        std::lock_guard<std::mutex> jg(job->lock);
        ++job->running;
      }
      {
        CancelScope scope(job->cancel);
        job->run();
      }
      {
        std::lock_guard<std::mutex> jg(job->lock);
        --job->running;
      }
      job->finished.notify_all();
      g.lock();
    }
  }

  // Grows the worker set to n - 1 threads (the caller is the n-th).
  void ensure(int n) {
    std::lock_guard<std::mutex> g(lock);
    while (static_cast<int>(workers.size()) < n - 1) workers.emplace_back([this] { work(); });
  }
};

ThreadPool::ThreadPool() : state(new State) {}

ThreadPool::~ThreadPool() {
  {
    // Set under the lock, so no worker can miss the flag between its check and its sleep.
    std::lock_guard<std::mutex> g(state->lock);
    state->stopping = true;
  }
  state->wake.notify_all();
  for (std::thread& t : state->workers) t.join();
  delete state;
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool;
  return pool;
}

int ThreadPool::defaultThreads() {
  if (const char* env = std::getenv("VD_NUM_THREADS")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // "8" gives 8; "8x", "0" and "300" are ignored, and the core count decides, held between 1 and
    // 16.
    if (end != env && *end == '\0' && v >= 1 && v <= 256) return static_cast<int>(v);
  }
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::min(16u, std::max(1u, cores)));
}

int ThreadPool::threads() {
  int n = requestedThreads.load();
  return n > 0 ? n : defaultThreads();
}

void ThreadPool::setThreads(int n) { requestedThreads = n <= 0 ? 0 : std::min(n, 256); }

void ThreadPool::parallelFor(int count, const std::function<void(int)>& fn, int maxThreads) {
  if (count <= 0) return;
  // With count 100, maxThreads 4 and threads() 8, n is 4: three helpers and the caller.
  const int n = std::min(count, maxThreads > 0 ? std::min(maxThreads, threads()) : threads());
  if (n <= 1) {
    for (int i = 0; i < count; ++i) fn(i);
    return;
  }
  // The caller works too, so n - 1 workers suffice.
  start(
      count, [&fn](int i) { fn(i); }, n - 1)
      ->wait();
}

std::unique_ptr<ThreadPool::Batch> ThreadPool::start(int count, std::function<void(int)> fn, int maxThreads) {
  auto batch = std::unique_ptr<Batch>(new Batch);
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  job->cancel = CancelScope::current();
  job->count = std::max(0, count);
  batch->job = job;
  batch->pool = this;
  const int workers = std::min(job->count, maxThreads > 0 ? maxThreads : threads());
  const int helpers = threads() <= 1 ? 0 : workers;
  if (helpers <= 0) return batch;
  state->ensure(helpers + 1);
  job->helpersWanted = helpers;
  {
    std::lock_guard<std::mutex> g(state->lock);
    state->jobs.push_back(job);
  }
  for (int i = 0; i < helpers; ++i) state->wake.notify_one();
  return batch;
}

void ThreadPool::Batch::wait() {
  if (!job) return;
  // Moving the job out makes a second wait(), or the destructor after it, return at once.
  std::shared_ptr<Job> j = std::move(job);
  j->run();
  {
    // Workers that have not picked the job up yet no longer may.
    std::lock_guard<std::mutex> g(pool->state->lock);
    auto it = std::find(pool->state->jobs.begin(), pool->state->jobs.end(), j);
    if (it != pool->state->jobs.end()) pool->state->jobs.erase(it);
  }
  std::unique_lock<std::mutex> g(j->lock);
  // A worker that took the job but has not yet raised running is not waited for. It will not call
  // fn: by now the indices are used up or failed is set, so its runOne() returns false.
  j->finished.wait(g, [&] { return j->running == 0; });
  if (j->error) std::rethrow_exception(j->error);
}

// Runs at most one index on the calling thread. False means nothing was left to claim or a call
// failed, not that the other threads have finished; an exception from fn is kept for wait().
bool ThreadPool::Batch::help() {
  if (!job) return false;
  {
    std::lock_guard<std::mutex> g(job->lock);
    ++job->running;
  }
  const bool ran = job->runOne();
  {
    std::lock_guard<std::mutex> g(job->lock);
    --job->running;
  }
  job->finished.notify_all();
  return ran;
}

// A destructor must not throw, so an error is lost here unless wait() was called before.
ThreadPool::Batch::~Batch() {
  try {
    wait();
  } catch (...) {
  }
}

}  // namespace Support
}  // namespace Vandrel
