#include "BlockCache.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Vandrel::Support::BlockCache;

namespace {

BlockCache::Block block(size_t n, uint8_t value) { return std::make_shared<const std::vector<uint8_t>>(n, value); }

TEST(BlockCache, EvictsLeastRecentlyUsedButNeverPinned) {
  BlockCache cache(3 * 100);
  cache.insert(0, block(100, 0), true);
  for (uint64_t i = 1; i <= 3; ++i) cache.insert(i, block(100, static_cast<uint8_t>(i)), false);
  EXPECT_EQ(cache.cachedBytes(), 300u);
  ASSERT_TRUE(cache.find(1));  // 1 is now the most recent, 2 the oldest
  cache.insert(4, block(100, 4), false);
  EXPECT_FALSE(cache.find(2));
  EXPECT_TRUE(cache.find(1) && cache.find(3) && cache.find(4));
  for (uint64_t i = 5; i < 20; ++i) cache.insert(i, block(100, 5), false);
  EXPECT_EQ(cache.find(0)->at(0), 0);
  EXPECT_EQ(cache.cachedBytes(), 300u);
  // An ordinary block that becomes part of the header is pinned from then on.
  cache.insert(19, block(100, 9), true);
  for (uint64_t i = 20; i < 30; ++i) cache.insert(i, block(100, 5), false);
  EXPECT_TRUE(cache.find(19));
}

TEST(BlockCache, ClaimsAreExclusiveUntilInsertedOrReleased) {
  BlockCache cache(1000);
  std::vector<BlockCache::Block> found;
  std::vector<uint64_t> claimed, pending;
  cache.lookup({1, 2, 3}, found, claimed, pending);
  EXPECT_EQ(claimed, (std::vector<uint64_t>{1, 2, 3}));
  std::vector<uint64_t> claimed2, pending2;
  cache.lookup({2, 4}, found, claimed2, pending2);
  EXPECT_EQ(claimed2, (std::vector<uint64_t>{4}));
  EXPECT_EQ(pending2, (std::vector<uint64_t>{2}));
  EXPECT_TRUE(cache.claimMissing({1, 2, 3, 4, 5, 6}, 1) == (std::vector<uint64_t>{5}));
  cache.insert(2, block(10, 2), false);
  cache.release({1, 3});
  const std::vector<BlockCache::Block> got = cache.wait({1, 2});
  EXPECT_FALSE(got[0]);  // its fetch failed
  EXPECT_EQ(got[1]->at(0), 2);
}

TEST(BlockCache, ConcurrentReadersFetchEachBlockOnce) {
  BlockCache cache(1 << 20);
  std::atomic<int> fetches{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (uint64_t first = 0; first < 64; first += 4) {
        std::vector<uint64_t> want;
        for (uint64_t i = first; i < first + 8; ++i) want.push_back(i);
        std::vector<BlockCache::Block> found;
        std::vector<uint64_t> claimed, pending;
        cache.lookup(want, found, claimed, pending);
        for (uint64_t i : claimed) {
          ++fetches;
          cache.insert(i, block(16, static_cast<uint8_t>(i)), false);
        }
        for (const BlockCache::Block& b : cache.wait(pending))
          if (!b) ++wrong;
        for (size_t k = 0; k < want.size(); ++k)
          if (found[k] && found[k]->at(0) != static_cast<uint8_t>(want[k])) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fetches, 68);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
