// Decoding on several threads: the shared pool inside one decode, several decodes of one source
// at once, with and without the tile cache; and reading only through a byte source, which is told
// what is about to be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <vandrel/file/URL.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffReaderTestUtil.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace tifftest;

namespace {

Layout planarRgb() {
  Layout l;
  l.samples = 3;
  l.photometric = PHOTOMETRIC_RGB;
  l.planar = PLANARCONFIG_SEPARATE;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  l.tile = 16;
  return l;
}

// Records the ranges it is told of and every read, over bytes in memory.
class RecordingSource : public Support::MemoryByteSource {
 public:
  using MemoryByteSource::MemoryByteSource;
  void prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) override {
    std::lock_guard<std::mutex> g(lock);
    prefetched.insert(prefetched.end(), ranges.begin(), ranges.end());
    ++prefetchCalls;
  }
  size_t readAt(uint64_t offset, void* dst, size_t n) override {
    ++reads;
    return MemoryByteSource::readAt(offset, dst, n);
  }
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> prefetched;
  int prefetchCalls = 0;
  std::atomic<int> reads{0};
};

}  // namespace

TEST(TiffReaderConcurrentTest, ThreadCountsAndCacheGiveTheSamePixels) {
  vdtest::TempDir dir;
  const std::string path = dir.file("p.tif");
  const Layout l = planarRgb();
  writeTiff(path, l, 200, 120, {{2, FILETYPE_REDUCEDIMAGE}});
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  const uint64_t cache = Tiff::tileCacheBytes();
  Tiff::setDecodeThreads(1);
  Tiff::setTileCacheBytes(0);
  const Window one = decode(*source, 0, 3, 5, 190, 110, 40);
  const Window made = decode(*source, 1, 0, 0, 99, 59, 40);
  const Window all = decode(*source, 0, 0, 0, 199, 119, 7);
  Support::ThreadPool::setThreads(6);
  Tiff::setDecodeThreads(0);
  EXPECT_EQ(decode(*source, 0, 3, 5, 190, 110, 40).samples, one.samples);
  // Strips ending on the tiles' last rows (each row of tiles let go before the next is decoded),
  // within them and across several.
  for (int strip : {8, 16, 32, 48}) EXPECT_EQ(decode(*source, 0, 0, 0, 199, 119, strip).samples, all.samples) << strip;
  Tiff::setTileCacheBytes(cache);
  EXPECT_EQ(decode(*source, 0, 3, 5, 190, 110, 40).samples, one.samples);
  EXPECT_EQ(decode(*source, 0, 3, 5, 190, 110, 40).samples, one.samples);  // from the cache
  EXPECT_EQ(decode(*source, 1, 0, 0, 99, 59, 40).samples, made.samples);
  EXPECT_EQ(one.at(10, 10, 1), formula(l, 13, 15, 1, 0));

  // Four decoders of one source at once, each on the shared pool.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (t % 2 == 0 && decode(*source, 0, 3, 5, 190, 110, 40 + t).samples != one.samples) ++wrong;
        if (t % 2 == 1 && decode(*source, 1, 0, 0, 99, 59, 13).samples != made.samples) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  Support::ThreadPool::setThreads(0);
}

TEST(TiffReaderConcurrentTest, ReadsOnlyThroughTheByteSourceAndAnnouncesEachChunk) {
  vdtest::TempDir dir;
  const std::string path = dir.file("remote.tif");
  const Layout l = planarRgb();
  writeTiff(path, l, 100, 64);
  std::vector<uint8_t> bytes = bytesOf(path);
  auto recording = std::make_shared<RecordingSource>(bytes, "http://example.org/remote.tif");
  SmartPointer<ImageSource> source = Tiff::open(recording, URL("http://example.org/remote.tif"));
  EXPECT_EQ(source->getWidth(), 100);
  EXPECT_STREQ(source->getLocation().getHost(), "example.org");
  Tiff::setTileCacheBytes(0);
  // Columns 20..50 of rows 0..31: tile columns 1..3, two rows of tiles, three planes each.
  Window w = decode(*source, 0, 20, 0, 50, 31, 32);
  Tiff::setTileCacheBytes(uint64_t(64) << 20);
  EXPECT_EQ(w.at(0, 0, 2), formula(l, 20, 0, 2, 0));
  // Each chunk is announced once, before it is read: per row of tiles on one thread, all at once
  // when the pool decodes ahead.
  EXPECT_GE(recording->prefetchCalls, 1);
  EXPECT_LE(recording->prefetchCalls, 2);
  ASSERT_EQ(recording->prefetched.size(), 2u * 3u * 3u);
  std::sort(recording->prefetched.begin(), recording->prefetched.end());
  EXPECT_EQ(std::unique(recording->prefetched.begin(), recording->prefetched.end()), recording->prefetched.end());
  for (const auto& r : recording->prefetched) {
    EXPECT_GT(r.second, 0u);
    EXPECT_LE(r.first + r.second, bytes.size());
  }
  EXPECT_GT(recording->reads.load(), 0);
}
