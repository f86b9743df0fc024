#include <vandrel/support/HttpByteSource.h>

#include <chrono>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vandrel/support/Cancel.h>
#include <vandrel/support/ThreadPool.h>

#include "support/ExpectThrow.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Support;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr size_t kKiB = 1024;

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Quick to give up, so that the fault cases take a fraction of a second.
// A header of one block, so that the 300 KiB file has room for growing it and for prefetches.
HttpOptions fastOptions() {
  HttpOptions o;
  o.headerSize = 16 * kKiB;
  o.maxRetries = 2;
  o.retryDelayMs = 10;
  o.connectTimeoutMs = 1000;
  o.stallTimeoutMs = 1000;
  return o;
}

std::string readRange(ByteSource& s, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  out.resize(s.readAt(offset, out.data(), n));
  return out;
}

class HttpByteSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "127.0.0.1", 1);  // a proxy of the machine must not see the test server
    setenv("NO_PROXY", "127.0.0.1", 1);
    file = pattern(300 * kKiB + 123, 7);
    dir.write("data.bin", file);
    small = pattern(40 * kKiB, 9);
    dir.write("small.bin", small);
    dir.write("empty.bin", "");
    server = std::make_unique<vdtest::HttpTestServer>(dir.path());
  }

  vdtest::TempDir dir;
  std::string file, small;
  std::unique_ptr<vdtest::HttpTestServer> server;
};

TEST_F(HttpByteSourceTest, OpensWithOneRequestAndReadsTheFilesBytes) {
  HttpByteSource s(server->url("data.bin"), fastOptions());
  EXPECT_EQ(server->stats().requests, 1u);
  EXPECT_EQ(s.size(), file.size());
  EXPECT_FALSE(s.isLocal());
  const struct {
    uint64_t offset;
    size_t n;
  } cases[] = {{0, 8},
               {100, 16 * kKiB},
               {16 * kKiB - 3, 7},
               {200 * kKiB, 50 * kKiB},
               {file.size() - 10, 10},
               {file.size() - 10, 100},
               {0, file.size()}};
  for (const auto& c : cases) {
    const size_t expected = std::min<size_t>(c.n, file.size() - c.offset);
    EXPECT_EQ(readRange(s, c.offset, c.n), file.substr(c.offset, expected)) << c.offset << " " << c.n;
  }
  EXPECT_EQ(readRange(s, file.size(), 10), "");
  EXPECT_EQ(readRange(s, file.size() + 5000, 10), "");
  // Everything is cached now: reading again asks nothing more.
  const uint64_t before = server->stats().requests;
  EXPECT_EQ(readRange(s, 1000, 250 * kKiB), file.substr(1000, 250 * kKiB));
  EXPECT_EQ(server->stats().requests, before);
  EXPECT_EQ(s.stats().requests, before);
}

TEST_F(HttpByteSourceTest, HeaderGrowsOnceInOneRequest) {
  HttpByteSource s(server->url("data.bin"), fastOptions());
  // The directories run on past the first 16 KiB: one request brings the grown header.
  EXPECT_EQ(readRange(s, 16 * kKiB - 10, 100), file.substr(16 * kKiB - 10, 100));
  EXPECT_EQ(server->stats().requests, 2u);
  EXPECT_EQ(readRange(s, 100 * kKiB, 4), file.substr(100 * kKiB, 4));
  EXPECT_EQ(readRange(s, 250 * kKiB, 6 * kKiB), file.substr(250 * kKiB, 6 * kKiB));
  EXPECT_EQ(server->stats().requests, 2u);
  // Past the grown header, reads fetch blocks.
  EXPECT_EQ(readRange(s, 290 * kKiB, 4), file.substr(290 * kKiB, 4));
  EXPECT_EQ(server->stats().requests, 3u);
}

TEST_F(HttpByteSourceTest, PrefetchMergesNeighboursAndFetchesFarRangesApart) {
  HttpOptions o = fastOptions();
  o.grownHeaderSize = 16 * kKiB;  // no growth: every request here is the prefetch's
  o.mergeGap = 16 * kKiB;
  HttpByteSource s(server->url("data.bin"), o);
  server->reset();
  // Two close ranges (one block between them) and two far ones: three requests.
  // The prefetch runs on while the caller goes on; the reads wait for its blocks.
  s.prefetch({{40 * kKiB, 10 * kKiB}, {66 * kKiB, 4 * kKiB}, {150 * kKiB, 20 * kKiB}, {280 * kKiB, 1 * kKiB}});
  EXPECT_EQ(readRange(s, 40 * kKiB, 10 * kKiB), file.substr(40 * kKiB, 10 * kKiB));
  EXPECT_EQ(readRange(s, 66 * kKiB, 4 * kKiB), file.substr(66 * kKiB, 4 * kKiB));
  EXPECT_EQ(readRange(s, 150 * kKiB, 20 * kKiB), file.substr(150 * kKiB, 20 * kKiB));
  EXPECT_EQ(readRange(s, 280 * kKiB, 1 * kKiB), file.substr(280 * kKiB, 1 * kKiB));
  EXPECT_EQ(server->stats().requests, 3u);
  // Blocks 2-4 merged (48 KiB), 9-10, and 17: 6 blocks of 16 KiB, no more.
  EXPECT_EQ(server->stats().bytes, 6 * 16 * kKiB);
  // Cached blocks are not fetched again.
  s.prefetch({{40 * kKiB, 10 * kKiB}});
  EXPECT_EQ(server->stats().requests, 3u);
}

// The blocks of a prefetch's first request are read while its second one is still awaited: a
// decoder starts on the first row of tiles while the next rows are on their way.
TEST_F(HttpByteSourceTest, PrefetchedBlocksAreReadableAsTheirRequestLands) {
  HttpOptions o = fastOptions();
  o.grownHeaderSize = 16 * kKiB;
  o.maxConnections = 1;  // the two requests go out one after the other
  o.stallTimeoutMs = 60000;
  HttpByteSource s(server->url("data.bin"), o);
  server->reset();
  server->fault("pass", 1);
  server->fault("stall", 1, "3");
  s.prefetch({{40 * kKiB, 10 * kKiB}, {200 * kKiB, 10 * kKiB}});
  EXPECT_EQ(readRange(s, 40 * kKiB, 10 * kKiB), file.substr(40 * kKiB, 10 * kKiB));
  // Blocks 2 and 3 came; the second request's have not been sent yet.
  EXPECT_EQ(server->stats().bytes, 32 * kKiB);
  EXPECT_EQ(readRange(s, 200 * kKiB, 10 * kKiB), file.substr(200 * kKiB, 10 * kKiB));
  EXPECT_EQ(server->stats().requests, 2u);
}

TEST_F(HttpByteSourceTest, KeepsConnectionsAlive) {
  HttpOptions o = fastOptions();
  o.cacheSize = 16 * kKiB;  // every read below misses
  HttpByteSource s(server->url("data.bin"), o);
  for (int i = 0; i < 20; ++i) {
    const uint64_t offset = (i % 2 ? 260 : 280) * kKiB;
    ASSERT_EQ(readRange(s, offset, 100), file.substr(offset, 100));
  }
  EXPECT_EQ(server->stats().requests, 21u);
  EXPECT_LE(server->stats().connections, 2u);
}

// Faults the source recovers from by retrying, with the right bytes in the end.
TEST_F(HttpByteSourceTest, RetriesTransientFaults) {
  const struct {
    const char* kind;
    const char* arg;
  } faults[] = {{"drop", "0"}, {"status", "500"}, {"status", "503"}, {"status", "429"}, {"stall", "3"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(std::string(f.kind) + " " + f.arg);
    server->reset();
    server->fault(f.kind, 1, f.arg);
    HttpByteSource s(server->url("data.bin"), fastOptions());
    EXPECT_EQ(s.size(), file.size());
    EXPECT_EQ(readRange(s, 0, 16 * kKiB), file.substr(0, 16 * kKiB));
    server->fault(f.kind, 1, f.arg);
    EXPECT_EQ(readRange(s, 200 * kKiB, 40 * kKiB), file.substr(200 * kKiB, 40 * kKiB));
    EXPECT_EQ(server->stats().requests, 4u);
    EXPECT_EQ(s.stats().retries, 2u);
  }
}

// Faults that end in an IOException naming the URL, at opening or at a later read.
TEST_F(HttpByteSourceTest, ReportsFaultsItCannotMend) {
  const struct {
    const char* kind;
    int count;
    const char* arg;
    const char* text;
    int attempts;
  } faults[] = {
      {"drop", -1, "0", "the connection dropped after", 3},
      {"status", -1, "503", "HTTP status 503 after 3 attempts", 3},
      {"status", -1, "429", "too many requests (HTTP 429) after 3 attempts", 3},
      {"stall", -1, "1.5", "no data for 1000 ms after 3 attempts", 3},
      {"status", 1, "404", "not found (HTTP 404)", 1},
      {"status", 1, "403", "access denied (HTTP 403)", 1},
      {"status", 1, "401", "authentication required (HTTP 401)", 1},
      {"status", 1, "400", "HTTP status 400", 1},
      {"short", 1, "0", "a short body: 8192 of 16384 bytes", 1},
  };
  const std::string url = server->url("data.bin");
  for (const auto& f : faults) {
    SCOPED_TRACE(f.text);
    server->reset();
    server->fault(f.kind, f.count, f.arg);
    EXPECT_IO_ERROR(HttpByteSource(url, fastOptions()), OpenError, HasSubstr(url + ": " + f.text));
    EXPECT_EQ(server->stats().requests, static_cast<uint64_t>(f.attempts));

    server->reset();
    HttpByteSource s(url, fastOptions());
    server->fault(f.kind, f.count, f.arg);
    char b[100];
    EXPECT_IO_ERROR(s.readAt(200 * kKiB, b, sizeof b), ReadError, HasSubstr(url + ": "));
    EXPECT_EQ(server->stats().requests, 1u + f.attempts);
  }
}

TEST_F(HttpByteSourceTest, NotFoundNamesTheUrl) {
  const std::string url = server->url("missing.tif");
  EXPECT_IO_ERROR(HttpByteSource(url, fastOptions()), OpenError, "Open error. " + url + ": not found (HTTP 404)");
}

TEST_F(HttpByteSourceTest, RefusesAChangedFile) {
  HttpByteSource s(server->url("data.bin"), fastOptions());
  server->change();
  char b[10];
  EXPECT_IO_ERROR(s.readAt(280 * kKiB, b, sizeof b), ReadError,
                  HasSubstr("the file changed on the server between requests"));
  // A new size is a change too, ETag or not.
  dir.write("data.bin", file + "more");
  EXPECT_IO_ERROR(s.readAt(290 * kKiB, b, sizeof b), ReadError, HasSubstr("changed"));
}

TEST_F(HttpByteSourceTest, ServerIgnoringRangesSmallFileIsKeptWhole) {
  server->fault("ignore", -1);
  HttpByteSource s(server->url("small.bin"), fastOptions());
  EXPECT_EQ(s.size(), small.size());
  EXPECT_EQ(readRange(s, 30 * kKiB, 10 * kKiB), small.substr(30 * kKiB, 10 * kKiB));
  EXPECT_EQ(readRange(s, 0, small.size()), small);
  EXPECT_EQ(server->stats().requests, 1u);
}

TEST_F(HttpByteSourceTest, ServerIgnoringRangesLargeFileIsRefusedUndownloaded) {
  HttpOptions o = fastOptions();
  o.maxWholeFileSize = 64 * kKiB;
  server->fault("ignore", -1);
  EXPECT_IO_ERROR(HttpByteSource(server->url("data.bin"), o), OpenError,
                  HasSubstr("the server ignores byte ranges and the file is larger than 65536 bytes"));
  EXPECT_EQ(server->stats().requests, 1u);

  // Also when it starts ignoring them after the opening.
  server->reset();
  HttpByteSource s(server->url("data.bin"), o);
  server->fault("ignore", -1);
  char b[10];
  EXPECT_IO_ERROR(s.readAt(200 * kKiB, b, sizeof b), ReadError, HasSubstr("ignores byte ranges"));
  EXPECT_EQ(s.stats().bytes, 16 * kKiB);
}

TEST_F(HttpByteSourceTest, EmptyFile) {
  HttpByteSource s(server->url("empty.bin"), fastOptions());
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(readRange(s, 0, 10), "");
}

TEST_F(HttpByteSourceTest, CredentialsAreSentButNeverShown) {
  const std::string url =
      "http://reader:s%40cret@127.0.0.1:" + std::to_string(server->port()) + "/data.bin?X-Amz-Signature=abcdef&part=1";
  HttpByteSource s(url, fastOptions());
  EXPECT_EQ(s.size(), file.size());
  EXPECT_EQ(server->lastAuthorization(), "Basic cmVhZGVyOnNAY3JldA==");  // reader:s@cret
  EXPECT_EQ(s.name(), server->url("data.bin?part=1"));
  EXPECT_EQ(s.location().toString(), s.name());

  HttpOptions o = fastOptions();
  o.headers = {"Authorization: Bearer tok3n"};
  const std::string missing =
      "http://reader:s%40cret@127.0.0.1:" + std::to_string(server->port()) + "/nothing.bin?token=tok3n";
  try {
    HttpByteSource bad(missing, o);
    ADD_FAILURE() << "no exception";
  } catch (const IOException& e) {
    const std::string text = e.what();
    EXPECT_THAT(text, HasSubstr(server->url("nothing.bin")));
    EXPECT_THAT(text, Not(HasSubstr("cret")));
    EXPECT_THAT(text, Not(HasSubstr("reader")));
    EXPECT_THAT(text, Not(HasSubstr("tok3n")));
  }
  HttpByteSource withHeader(server->url("data.bin"), o);
  EXPECT_EQ(server->lastAuthorization(), "Bearer tok3n");
  EXPECT_THAT(withHeader.name(), Not(HasSubstr("tok3n")));
}

TEST_F(HttpByteSourceTest, ConnectionFailuresAreReported) {
  HttpOptions o = fastOptions();
  o.maxRetries = 1;
  // TLS towards a plain server fails the handshake; nothing is retried or downgraded.
  EXPECT_IO_ERROR(HttpByteSource("https://127.0.0.1:" + std::to_string(server->port()) + "/data.bin", o), OpenError,
                  HasSubstr("https://127.0.0.1:"));
  EXPECT_THROW(HttpByteSource("ftp://127.0.0.1/data.bin", o), InvalidArgumentException);
  // A port nobody listens on (the server's, once it is gone).
  const std::string url = server->url("data.bin");
  server.reset();
  EXPECT_IO_ERROR(HttpByteSource(url, o), OpenError, HasSubstr(url + ": connection failed"));
}

TEST_F(HttpByteSourceTest, ConcurrentReadsShareOneCache) {
  HttpOptions o = fastOptions();
  o.grownHeaderSize = o.headerSize;  // no growth and no merging over cached blocks: each block
  o.mergeGap = 0;                    // is fetched exactly once
  HttpByteSource s(server->url("data.bin"), o);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      uint32_t x = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < 40; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint64_t offset = (x >> 8) % file.size();
        const size_t n = 1 + (x % (40 * kKiB));
        std::string got(n, '\0');
        got.resize(s.readAt(offset, got.data(), n));
        if (got != file.substr(offset, n)) ++wrong;
        if (i % 10 == 0) s.prefetch({{offset / 2, 20 * kKiB}});
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Each block came once: the threads waited for each other's fetches instead of repeating them.
  EXPECT_LE(server->stats().bytes, file.size());
}

// A stalled server, or a retry waiting out a long Retry-After, gives up as soon as the work is
// stopped, on the reading thread, on the pool's workers it handed reads to, and in the prefetch
// running on behind a read.
TEST_F(HttpByteSourceTest, StopsWaitingWhenCancelled) {
  HttpOptions o = fastOptions();
  o.stallTimeoutMs = 60000;
  o.retryDelayMs = o.maxRetryDelayMs = 60000;
  HttpByteSource s(server->url("data.bin"), o);
  const struct {
    const char* fault;
    const char* arg;
    bool onPool;
    bool prefetched;
  } cases[] = {{"stall", "60", false, false},
               {"stall", "60", true, false},
               {"status", "503", false, false},
               {"stall", "60", false, true}};
  uint64_t offset = 100 * kKiB;
  for (const auto& c : cases) {
    server->fault(c.fault, -1, c.arg);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    {
      CancelScope scope([&] { return stop.load(); });
      auto read = [&](int) { readRange(s, offset, 100); };
      if (c.prefetched) s.prefetch({{offset, 100}});  // returns while the server is silent
      if (c.onPool)
        EXPECT_THROW(ThreadPool::shared().start(1, read)->wait(), Interrupt) << c.fault;
      else
        EXPECT_THROW(read(0), Interrupt) << c.fault;
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.fault;
    server->reset();
    offset += 40 * kKiB;  // a block nobody has fetched
  }
  // Nothing is left claimed: the source reads on as before.
  EXPECT_EQ(readRange(s, 100 * kKiB, 10), file.substr(100 * kKiB, 10));
}

}  // namespace
