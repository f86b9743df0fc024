// Tile cache bounds and ownership, the limits gate and error capture.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/support/ErrorLog.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/TileCache.h>

using namespace Vandrel::Support;

namespace {

// Fills the tile with v, so a test can tell from one byte which tile came back.
TileCache::Tile tile(size_t n, uint8_t v) { return std::make_shared<const TileCache::Bytes>(n, v); }

// A va_list can only be made inside a variadic function, so this wrapper turns ordinary arguments
// into the module, format and va_list form that libtiff passes to its error handlers.
void addFormatted(ErrorLog& log, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log.addv("TIFFReadTile", fmt, args);
  va_end(args);
}

}  // namespace

TEST(TileCacheTest, DropsLeastRecentlyUsedBeyondCapacity) {
  TileCache cache;
  // Capacity counts bytes, so three tiles of 100 fill it. After the find below, the order from
  // oldest is a's tile 2, b's tile 1, a's tile 1; the fourth insert therefore drops a's tile 2.
  cache.setCapacity(300);
  uint64_t a = TileCache::newOwner(), b = TileCache::newOwner();
  EXPECT_NE(a, b);
  cache.insert(a, 0, 1, tile(100, 1));
  cache.insert(a, 0, 2, tile(100, 2));
  cache.insert(b, 0, 1, tile(100, 3));
  ASSERT_TRUE(cache.find(a, 0, 1));  // now most recent
  cache.insert(a, 1, 1, tile(100, 4));
  EXPECT_FALSE(cache.find(a, 0, 2));
  // Both owners have an entry under 0, 1. Getting 3 and not 1 shows that the owner is part of the
  // key.
  EXPECT_EQ((*cache.find(b, 0, 1))[0], 3);
  EXPECT_EQ(cache.size(), 300u);
  TileCache::Tile held = cache.find(a, 1, 1);
  cache.forget(a);
  EXPECT_FALSE(cache.find(a, 0, 1));
  EXPECT_TRUE(cache.find(b, 0, 1));
  EXPECT_EQ(held->size(), 100u);         // still valid after it left
  cache.insert(b, 0, 9, tile(1000, 0));  // larger than the whole cache: not kept
  EXPECT_FALSE(cache.find(b, 0, 9));
  // Lowering the capacity evicts at once, without waiting for the next insert.
  cache.setCapacity(0);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(LimitsTest, GateRefusesOverflowAndExcess) {
  EXPECT_EQ(Limits::multiply(1 << 20, 1 << 20, "tile"), uint64_t(1) << 40);
  // The product is 2^80, which would wrap to 0 in 64 bits and then pass any limit, so it has to
  // throw.
  EXPECT_THROW(Limits::multiply(uint64_t(1) << 40, uint64_t(1) << 40, "tile"), Vandrel::Exception);
  // The limits are shared by the process, so they are saved here and put back at the end. The
  // limit of 10 makes 11 the smallest size refused.
  Limits saved = Limits::get();
  Limits raised = saved;
  raised.maxChunkBytes = 10;
  Limits::set(raised);
  try {
    Limits::check(11, Limits::get().maxChunkBytes, "tile 3");
    FAIL();
  } catch (const Vandrel::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "tile 3 too large: 11 bytes (limit 10)");
  }
  Limits::set(saved);
  EXPECT_EQ(Limits::get().maxChunkBytes, saved.maxChunkBytes);
}

TEST(ErrorLogTest, KeepsTheLastMessagesBounded) {
  ErrorLog log;
  EXPECT_EQ(log.annotate("bad tile"), "bad tile");
  addFormatted(log, "%s %d", "tile", 7);
  EXPECT_EQ(log.text(), "TIFFReadTile: tile 7");
  // Adds about 40,000 characters, while the text must stay below 16 * 402 = 6432. The first
  // message must be gone and the last one present, so the oldest leave first.
  for (int i = 0; i < 40; ++i) log.add("m" + std::to_string(i) + std::string(1000, 'x'));
  std::string t = log.text();
  EXPECT_EQ(t.find("tile 7"), std::string::npos);
  EXPECT_NE(t.find("m39"), std::string::npos);
  EXPECT_LT(t.size(), 16u * 402);
  // With an empty log, annotate returned its text unchanged; now it appends the kept messages in
  // brackets.
  EXPECT_EQ(log.annotate("bad").substr(0, 6), "bad (m");
  log.clear();
  EXPECT_TRUE(log.empty());
}
