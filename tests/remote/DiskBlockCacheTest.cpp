#include "DiskBlockCache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <vandrel/support/HttpByteSource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ExpectThrow.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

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

std::string readAll(ByteSource& s) {
  std::string out(static_cast<size_t>(s.size()), '\0');
  out.resize(s.readAt(0, out.data(), out.size()));
  return out;
}

uint64_t folderBytes(const std::string& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename() != "state") total += e.file_size();
  return total;
}

class DiskBlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    unsetenv("VD_CACHE_DIR");
    unsetenv("VD_CACHE_MAX_AGE");
    file = pattern(300 * kKiB + 5, 3);
    served.write("data.bin", file);
    server = std::make_unique<vdtest::HttpTestServer>(served.path());
  }

  HttpOptions options() const {
    HttpOptions o;
    o.maxRetries = 0;
    o.cacheDir = cache.file("blocks");
    return o;
  }

  vdtest::TempDir served, cache;
  std::string file;
  std::unique_ptr<vdtest::HttpTestServer> server;
};

TEST_F(DiskBlockCacheTest, ALaterReaderFetchesOnlyTheOpeningAndAChangedObjectIsFetchedAgain) {
  {
    HttpByteSource first(server->url("data.bin"), options());
    EXPECT_EQ(readAll(first), file);
    EXPECT_EQ(first.stats().diskHits, 0u);
  }
  server->reset();
  {
    HttpByteSource second(server->url("data.bin"), options());
    EXPECT_EQ(readAll(second), file);
    EXPECT_EQ(server->stats().requests, 1u);  // the opening, which tells the ETag
    EXPECT_GT(second.stats().diskHits, 0u);
  }
  server->change();
  server->reset();
  HttpByteSource changed(server->url("data.bin"), options());
  EXPECT_EQ(readAll(changed), file);
  EXPECT_EQ(changed.stats().diskHits, 0u);
  EXPECT_GT(server->stats().requests, 1u);
}

// With a maximum age, an object checked recently opens from the folder: no request at all. A
// change on the server is seen at the first block the folder lacks, and the next reader asks the
// server again.
TEST_F(DiskBlockCacheTest, ARecentlyCheckedObjectOpensWithoutARequest) {
  HttpOptions o = options();
  o.headerSize = 16 * kKiB;
  o.grownHeaderSize = 16 * kKiB;
  o.cacheMaxAge = 3600;
  {
    HttpByteSource first(server->url("data.bin"), o);
    std::string part(100 * kKiB, '\0');
    first.readAt(0, part.data(), part.size());
  }
  server->reset();
  {
    HttpByteSource second(server->url("data.bin"), o);
    EXPECT_EQ(second.size(), file.size());
    std::string part(100 * kKiB, '\0');
    EXPECT_EQ(second.readAt(0, part.data(), part.size()), part.size());
    EXPECT_EQ(part, file.substr(0, part.size()));
    EXPECT_EQ(server->stats().requests, 0u);
  }
  server->change();
  {
    HttpByteSource trusting(server->url("data.bin"), o);
    EXPECT_EQ(server->stats().requests, 0u);
    char b[10];
    EXPECT_IO_ERROR(trusting.readAt(200 * kKiB, b, sizeof b), ReadError, HasSubstr("changed"));
  }
  server->reset();
  HttpByteSource asking(server->url("data.bin"), o);
  EXPECT_EQ(readAll(asking), file);
  EXPECT_EQ(asking.stats().diskHits, 0u);
  EXPECT_GT(server->stats().requests, 0u);
}

TEST_F(DiskBlockCacheTest, FilesArePrivateAndAFolderOpenToOthersIsRefused) {
  {
    HttpByteSource s(server->url("data.bin"), options());
    readAll(s);
  }
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(cache.file("blocks"))) {
    struct stat st;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
    files += e.is_regular_file();
  }
  EXPECT_GT(files, 10);
  chmod(cache.file("blocks/vd-blocks").c_str(), 0755);
  EXPECT_IO_ERROR(HttpByteSource(server->url("data.bin"), options()), OpenError, HasSubstr("closed to others"));
}

TEST_F(DiskBlockCacheTest, StaysWithinItsBoundAndDamagedBlocksAreFetchedAgain) {
  HttpOptions o = options();
  o.cacheDirSize = 64 * kKiB;
  {
    HttpByteSource s(server->url("data.bin"), o);
    EXPECT_EQ(readAll(s), file);
  }
  EXPECT_LE(folderBytes(cache.file("blocks")), o.cacheDirSize);
  EXPECT_GT(folderBytes(cache.file("blocks")), 0u);

  // Every block file cut short: each is refused and the bytes come from the server.
  {
    HttpByteSource s(server->url("data.bin"), options());
    readAll(s);
  }
  for (const auto& e : fs::recursive_directory_iterator(cache.file("blocks")))
    if (e.is_regular_file() && e.path().filename() != "state") fs::resize_file(e.path(), e.file_size() - 1);
  HttpByteSource damaged(server->url("data.bin"), options());
  EXPECT_EQ(readAll(damaged), file);
  EXPECT_EQ(damaged.stats().diskHits, 0u);
}

TEST_F(DiskBlockCacheTest, ReadersFillingAtOnceLeaveWholeBlocks) {
  std::vector<std::thread> readers;
  std::vector<std::string> got(4);
  for (size_t t = 0; t < got.size(); ++t)
    readers.emplace_back([&, t] {
      HttpByteSource s(server->url("data.bin"), options());
      got[t] = readAll(s);
    });
  for (auto& r : readers) r.join();
  for (const std::string& g : got) EXPECT_EQ(g, file);
  server->reset();
  HttpByteSource later(server->url("data.bin"), options());
  EXPECT_EQ(readAll(later), file);
  EXPECT_EQ(server->stats().requests, 1u);
}

TEST(DiskBlockCache, CountsAcrossInstancesAndEvictsTheLeastRecentlyUsed) {
  vdtest::TempDir dir;
  DiskBlockCache a(dir.path(), 10 * kKiB), b(dir.path(), 10 * kKiB);
  const std::vector<uint8_t> block(2 * kKiB, 7);
  a.store("aa00", 0, block.data(), block.size());
  b.store("aa00", 1, block.data(), block.size());
  EXPECT_EQ(a.countedBytes(), 2 * (block.size() + 16));
  std::vector<uint8_t> out;
  // Block 0 is used again, later than block 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(b.load("aa00", 0, block.size(), out));
  EXPECT_EQ(out, block);
  EXPECT_FALSE(b.load("aa00", 0, block.size() + 1, out));  // another length is another block
  a.evict(block.size() + 16);
  EXPECT_TRUE(a.load("aa00", 0, block.size(), out));
  EXPECT_FALSE(a.load("aa00", 1, block.size(), out));
  EXPECT_EQ(b.countedBytes(), block.size() + 16);
}

}  // namespace
