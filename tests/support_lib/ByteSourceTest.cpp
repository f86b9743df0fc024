// Local-file and in-memory byte sources: positional reads, short reads at the end, errors.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/support/MemoryByteSource.h>

#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Support;

namespace {

// Byte i is (7i + 3) mod 256, so byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. Two bytes
// less than 256 apart differ, so a read shifted by a few places shows up.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Runs the same reads against either kind of source. The text must hold at least 30 bytes; with
// 1000, the read of 20 at offset 995 gives 5, and reads at 1000 or far beyond give 0 rather than
// an error. A failed ASSERT leaves only this helper, and the calling test goes on.
void checkReads(ByteSource& src, const std::string& bytes) {
  ASSERT_EQ(src.size(), bytes.size());
  char buf[64];
  EXPECT_EQ(src.readAt(10, buf, 20), 20u);
  EXPECT_EQ(std::string(buf, 20), bytes.substr(10, 20));
  EXPECT_EQ(src.readAt(bytes.size() - 5, buf, 20), 5u);  // short only at the end
  EXPECT_EQ(std::string(buf, 5), bytes.substr(bytes.size() - 5));
  EXPECT_EQ(src.readAt(bytes.size(), buf, 8), 0u);
  EXPECT_EQ(src.readAt(uint64_t(1) << 40, buf, 8), 0u);
  src.prefetch({{0, 4}, {100, 8}});  // a hint only
}

}  // namespace

TEST(ByteSource, FileReadsAtOffsets) {
  vdtest::TempDir dir;
  std::string bytes = pattern(1000);
  FileByteSource src(dir.write("a.bin", bytes));
  checkReads(src, bytes);
  EXPECT_TRUE(src.isLocal());
  EXPECT_EQ(src.name(), dir.file("a.bin"));
}

TEST(ByteSource, MemoryReadsAtOffsets) {
  std::string bytes = pattern(1000);
  MemoryByteSource src(bytes.data(), bytes.size(), "mem");
  checkReads(src, bytes);
  EXPECT_FALSE(src.isLocal());
  EXPECT_EQ(src.name(), "mem");
}

TEST(ByteSource, FileOpenErrorsNameThePath) {
  vdtest::TempDir dir;
  // The second path is the folder itself. POSIX lets a folder be opened for reading, so a
  // successful open alone is not enough for the constructor to accept a path.
  for (const std::string& path : {dir.file("missing.tif"), dir.path()}) {
    try {
      FileByteSource src(path);
      FAIL() << path;
    } catch (const IOException& e) {
      EXPECT_EQ(e.type(), OpenError);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ByteSourceThreads, ConcurrentReadsOfOneFile) {
  vdtest::TempDir dir;
  std::string bytes = pattern(1 << 16);
  FileByteSource src(dir.write("b.bin", bytes));
  std::vector<std::thread> threads;
  // One slot for each thread, so counting mismatches needs no lock; the slots are read only after
  // the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<char> buf(512);
      for (int i = 0; i < 200; ++i) {
        // The offset stays below 65536 - 512 = 65024, so all 512 bytes exist and a short read is
        // an error here. For i = 66 and t = 0, 65802 wraps to 778.
        size_t off = static_cast<size_t>((i * 997 + t * 131) % (bytes.size() - 512));
        if (src.readAt(off, buf.data(), 512) != 512 || std::string(buf.data(), 512) != bytes.substr(off, 512)) ++bad[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}
