#pragma once
// The process-wide pool of worker threads that decoders and encoders share.

#include <functional>
#include <memory>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Its size comes from setThreads (the application), else the environment variable
/// VD_NUM_THREADS (1 to 256), else the machine's cores capped at 16. The calling thread always
/// works too, so nested use cannot deadlock and a size of 1 means no worker threads at all.
class VD_SUPPORT_API ThreadPool {
 public:
  /// The process's pool, started on first use.
  static ThreadPool& shared();

  /// Threads that work on one parallelFor, the caller included.
  static int threads();
  /// Sets the size (clamped to 1..256); 0 returns to the default. Safe while work runs: the new
  /// size applies to later calls.
  static void setThreads(int n);
  /// What the size is without setThreads: VD_NUM_THREADS, else the cores capped at 16.
  static int defaultThreads();

  /// Runs fn(0) ... fn(count - 1), each once, on at most maxThreads threads (0: threads()), and
  /// returns when all have ended. The first exception thrown by fn is rethrown here once all
  /// others have ended; indices not yet started are then skipped.
  void parallelFor(int count, const std::function<void(int)>& fn, int maxThreads = 0);

  /// Work started with start(): indices run on the workers while the caller does something else.
  class VD_SUPPORT_API Batch {
   public:
    /// Runs the indices no worker has taken yet on the calling thread, waits for the others, and
    /// rethrows the first exception (once).
    void wait();
    /// Runs one index no thread has taken yet on the calling thread; false when none is left. For a
    /// caller that waits for particular indices without blocking the pool.
    bool help();
    /// Waits without rethrowing.
    ~Batch();

    struct Job;

   private:
    friend class ThreadPool;
    std::shared_ptr<Job> job;
    ThreadPool* pool = nullptr;
  };

  /// Starts fn(0) ... fn(count - 1) on at most maxThreads workers (0: threads()) and returns at
  /// once; with a size of 1 nothing runs until wait(). fn is kept until the batch ends.
  std::unique_ptr<Batch> start(int count, std::function<void(int)> fn, int maxThreads = 0);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  ThreadPool();
  ~ThreadPool();
  struct State;
  State* state;
};

}  // namespace Support
}  // namespace Vandrel
