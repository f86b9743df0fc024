// Failed allocations inside the HTTP source's network callbacks: they come out of the read as
// std::bad_alloc, never through curl's C frames, and leave no block claimed for ever.
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <vandrel/support/HttpByteSource.h>

#include "support/HttpTestServer.h"
#include "support/TempDir.h"

namespace {
// Allocations of at least this many bytes fail on the thread that set it; 0 lets all through.
thread_local size_t failFrom = 0;
}  // namespace

// The test binary's allocator: plain malloc, with the failure above. (GCC takes the free() inside
// a replaced operator delete for a mismatch once it inlines them.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  if (failFrom != 0 && n >= failFrom) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace Vandrel::Support;

namespace {

struct FailLargeAllocations {
  explicit FailLargeAllocations(size_t bytes) { failFrom = bytes; }
  ~FailLargeAllocations() { failFrom = 0; }
};

TEST(HttpAllocationFailure, ReadsAndPrefetchesFailCleanlyAndReleaseTheirBlocks) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir dir;
  const std::string file(1024 * 1024, 'v');
  dir.write("data.bin", file);
  vdtest::HttpTestServer server(dir.path());
  HttpOptions o;
  o.blockSize = 64 * 1024;
  o.mergeGap = 0;
  HttpByteSource s(server.url("data.bin"), o);
  // The body of a 256 KiB request is reserved whole by the body callback: that allocation fails.
  const uint64_t offsets[] = {256 * 1024, 512 * 1024};
  for (int prefetch = 0; prefetch < 2; ++prefetch) {
    const uint64_t at = offsets[prefetch];
    {
      std::string buf(256 * 1024, '\0');
      FailLargeAllocations fail(200 * 1024);
      if (prefetch) {
        try {
          s.prefetch({{at, 256 * 1024}});
        } catch (const std::bad_alloc&) {
        }
      } else {
        EXPECT_THROW(s.readAt(at, &buf[0], buf.size()), std::bad_alloc);
      }
    }
    // A reader of those blocks would wait for ever for a claim nobody releases.
    auto read = std::async(std::launch::async, [&] {
      std::string buf(256 * 1024, '\0');
      buf.resize(s.readAt(at, &buf[0], buf.size()));
      return buf;
    });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "a read waits for blocks a failed " << (prefetch ? "prefetch" : "read") << " claimed";
      std::_Exit(1);  // the waiting thread cannot be joined
    }
    EXPECT_EQ(read.get(), file.substr(at, 256 * 1024));
  }
}

}  // namespace
