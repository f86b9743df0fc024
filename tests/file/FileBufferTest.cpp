/*
 * Drives a read-only stream buffer over real files and compares what it delivers with known bytes.
 * The counters in platform::fileCallCounts show whether a request was met from the in-memory block
 * or reached the file: small reads fill the block, large ones bypass it, and seeks inside it only
 * move the position. Later tests replay random operations against a simple model and cover failed
 * opens, failed allocation, refused writes and a file cut short while open.
 */
#include <vandrel/file/FileBuffer.h>

#include <vandrel/common/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <new>
#include <ostream>
#include <random>
#include <string>

#include "platform/Files.h"
#include "support/ExpectThrow.h"
#include "support/TempDir.h"

using namespace Vandrel;

// Array allocations of this many bytes fail while it is not 0: how the tests make a buffer's block
// unobtainable. The replacement serves the whole test program. Clang's sanitizer runtimes link
// their own allocation operators statically, so there the test is skipped.
static std::atomic<std::size_t> failingArraySize{0};

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The __has_feature calls sit in an inner #if because a preprocessor lacking that operator could
// not parse them, even after a defined() test on the same line.
#define VD_RUNTIME_OWNS_NEW 1
#endif
#endif

#if !defined(VD_RUNTIME_OWNS_NEW)
void* operator new[](std::size_t n) {
  // Zero means disarmed, so the n != 0 test keeps empty arrays from failing then.
  if (n != 0 && n == failingArraySize.load()) throw std::bad_alloc();
  // malloc(0) may return null, which would be mistaken for exhaustion, so at least one byte is
  // requested.
  if (void* p = std::malloc(n > 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both the plain and the sized delete must
// hand it to free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using Pos = std::streamoff;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Neighbours differ by 7, or by 8 where i / 256 steps. Without that term the pattern would
  // repeat every 256 bytes, and data read from a wrong block could still match: byte 0 is 0, but
  // byte 256 is 1.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// A 1000-byte file whose bytes all differ from their neighbours, read through a fresh buffer.
class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = pattern(1000);
    path = tmp.write("data.bin", bytes);
    buf.open(FileSpecification(path), 0);
    // Resetting after the open leaves only the calls made by the test itself in the counts.
    platform::resetFileCallCounts();
  }

  std::string read(std::streamsize n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    // The string shrinks to the count sgetn reports, so a short read shows up as a shorter result.
    out.resize(static_cast<std::size_t>(buf.sgetn(&out[0], n)));
    return out;
  }
  uint64_t reads() const { return platform::fileCallCounts().read; }
  uint64_t seeks() const { return platform::fileCallCounts().seek; }

  // Members are destroyed in reverse order, so buf goes before the directory that holds its file.
  vdtest::TempDir tmp;
  std::string bytes;
  std::string path;
  FileBuffer buf;
};

TEST_F(FileBufferTest, SmallReadsAreServedFromOneBlock) {
  EXPECT_EQ(read(10), bytes.substr(0, 10));
  EXPECT_EQ(reads(), 1u);
  // The first read filled a block of 128 bytes and used 10 of them.
  EXPECT_EQ(buf.in_avail(), 118);
  EXPECT_EQ(read(100), bytes.substr(10, 100));
  EXPECT_EQ(reads(), 1u);
  // A read across the block's end takes the rest and refills once.
  EXPECT_EQ(read(30), bytes.substr(110, 30));
  // 18 bytes were left in the block; the other 12 come from the next one.
  EXPECT_EQ(reads(), 2u);
}

TEST_F(FileBufferTest, LargeReadGoesStraightToTheCaller) {
  EXPECT_EQ(read(500), bytes.substr(0, 500));
  EXPECT_EQ(reads(), 1u);
  // 500 bytes exceed the block, so they went to the caller in one call and nothing was buffered.
  // The following small read therefore needs a second call.
  EXPECT_EQ(buf.in_avail(), 0);
  EXPECT_EQ(read(10), bytes.substr(500, 10));
  EXPECT_EQ(reads(), 2u);
}

TEST_F(FileBufferTest, SeeksInsideTheBlockDoNotTouchTheFile) {
  read(10);
  EXPECT_EQ(Pos(buf.pubseekpos(5)), 5);
  // 5 + 100 = 105 is still within the bytes 0 to 127 held in memory, so no file seek is due.
  EXPECT_EQ(Pos(buf.pubseekoff(100, std::ios_base::cur)), 105);
  EXPECT_EQ(Pos(buf.pubseekoff(0, std::ios_base::cur)), 105);
  EXPECT_EQ(seeks(), 0u);
  EXPECT_EQ(read(3), bytes.substr(105, 3));
  EXPECT_EQ(reads(), 1u);

  EXPECT_EQ(Pos(buf.pubseekpos(600)), 600);
  EXPECT_EQ(seeks(), 1u);
  EXPECT_EQ(read(2), bytes.substr(600, 2));
  EXPECT_EQ(reads(), 2u);
  // 128 bytes were loaded and 2 consumed.
  EXPECT_EQ(buf.in_avail(), 126);  // the block was refilled from 600
}

TEST_F(FileBufferTest, SeeksFromTheEnd) {
  EXPECT_EQ(Pos(buf.pubseekoff(-1, std::ios_base::end)), 999);
  // Only the last byte is left, so the request for five returns one.
  EXPECT_EQ(read(5), bytes.substr(999));
  // Landing on the current position from the end keeps reading there, not at the end.
  EXPECT_EQ(Pos(buf.pubseekpos(0)), 0);
  read(10);
  EXPECT_EQ(Pos(buf.pubseekoff(-990, std::ios_base::end)), 10);
  EXPECT_EQ(read(4), bytes.substr(10, 4));
  // A target inside the block is served from it.
  const uint64_t before = reads();
  // 1000 - 998 = 2, which the block starting at 0 still covers.
  EXPECT_EQ(Pos(buf.pubseekoff(-998, std::ios_base::end)), 2);
  EXPECT_EQ(read(4), bytes.substr(2, 4));
  EXPECT_EQ(reads(), before);
}

TEST_F(FileBufferTest, BackwardSeekAfterADirectReadGivesTheFileBytes) {
  read(10);
  EXPECT_EQ(read(318), bytes.substr(10, 318));  // 118 from the block, 200 straight from the file
  EXPECT_EQ(Pos(buf.pubseekoff(0, std::ios_base::cur)), 328);
  // The direct read moved the file position to 328 while the block's bytes came from the start of
  // the file. Stepping back to 323 must not be taken as a move within that old block.
  EXPECT_EQ(Pos(buf.pubseekoff(-5, std::ios_base::cur)), 323);
  EXPECT_EQ(read(10), bytes.substr(323, 10));
}

TEST_F(FileBufferTest, EndOfFile) {
  EXPECT_EQ(read(2000), bytes);
  EXPECT_EQ(read(1), "");
  EXPECT_EQ(buf.sbumpc(), std::char_traits<char>::eof());
  EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
  // Seeking past the end succeeds; only the reads that follow come back empty.
  EXPECT_EQ(Pos(buf.pubseekpos(5000)), 5000);  // beyond the end: reads give nothing
  EXPECT_EQ(read(10), "");
}

TEST_F(FileBufferTest, InvalidSeeksReportMinusOne) {
  EXPECT_EQ(Pos(buf.pubseekoff(-1, std::ios_base::beg)), -1);
  EXPECT_EQ(Pos(buf.pubseekoff(-2000, std::ios_base::end)), -1);
  // Adding the file size of 1000 to the largest offset would overflow, so the sum has to be ruled
  // out before it is formed.
  EXPECT_EQ(Pos(buf.pubseekoff(std::numeric_limits<std::streamoff>::max(), std::ios_base::end)), -1);
  EXPECT_EQ(Pos(buf.pubseekoff(std::numeric_limits<std::streamoff>::min(), std::ios_base::cur)), -1);
  EXPECT_EQ(read(3), bytes.substr(0, 3));  // the position is unchanged
}

TEST_F(FileBufferTest, IstreamPeeksAndLinesSeeTheFileBytes) {
  const std::string text = "first line\nsecond line that is longer than one block of sixteen\nend";
  FileBuffer lines(FileSpecification(tmp.write("lines.txt", text)), 0);
  // With 16-byte blocks the second line spans several refills, so getline has to join its pieces
  // across them.
  lines.setBufferSize(16);
  std::istream in(&lines);
  EXPECT_EQ(in.peek(), 'f');
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "first line");
  std::getline(in, line);
  EXPECT_EQ(line, "second line that is longer than one block of sixteen");
  std::string word;
  in >> word;
  EXPECT_EQ(word, "end");
  EXPECT_TRUE(in.eof());
  in.clear();
  // Offset 6 is the 'l' of "line", behind the current block, so this also tests going back after
  // the end was reached.
  in.seekg(6);
  EXPECT_EQ(in.tellg(), 6);
  in >> word;
  EXPECT_EQ(word, "line");
  EXPECT_EQ(in.get(), '\n');
}

TEST_F(FileBufferTest, SetBufferSizeKeepsThePosition) {
  read(10);
  // The 118 unread bytes of the old block are given up, yet the next read must still start at 10.
  buf.setBufferSize(4);
  EXPECT_EQ(Pos(buf.pubseekoff(0, std::ios_base::cur)), 10);
  platform::resetFileCallCounts();
  EXPECT_EQ(read(3), bytes.substr(10, 3));
  EXPECT_EQ(buf.in_avail(), 1);
  EXPECT_EQ(read(4), bytes.substr(13, 4));  // a read of a whole block goes straight to the file
  EXPECT_EQ(reads(), 2u);
  buf.setBufferSize(0);  // taken as one byte
  // The position is 13 + 4 = 17. sgetc does not advance, so the read below begins at the same
  // byte; the cast matches the non-negative value sgetc returns for bytes above 127.
  EXPECT_EQ(buf.sgetc(), static_cast<unsigned char>(bytes[17]));
  EXPECT_EQ(read(2), bytes.substr(17, 2));
}

TEST(FileBuffer, RandomReadsAndSeeksMatchTheFile) {
  vdtest::TempDir tmp;
  const std::string bytes = pattern(5000);
  const std::string path = tmp.write("r.bin", bytes);
  // The fixed seed makes a failing step repeat on the next run.
  std::mt19937 random(12345);
  for (unsigned long blockSize : {1ul, 7ul, 128ul, 1000ul}) {
    FileBuffer buf(FileSpecification(path), 0);
    buf.setBufferSize(blockSize);
    Pos pos = 0;
    for (int step = 0; step < 3000; ++step) {
      // Values 0 to 2 read, 3 peeks, and 4 and 5 seek.
      const int op = static_cast<int>(random() % 6);
      if (op < 3) {
        // Operation 2 asks for up to 2000 bytes, more than the largest block, so both the buffered
        // and the direct path are taken.
        const std::streamsize n = std::uniform_int_distribution<int>(0, op == 2 ? 2000 : 200)(random);
        std::string got(static_cast<std::size_t>(n), '\0');
        got.resize(static_cast<std::size_t>(buf.sgetn(&got[0], n)));
        // pos can lie beyond the file, where substr would throw instead of giving an empty string.
        const std::string want = pos < 5000 ? bytes.substr(static_cast<std::size_t>(pos), n) : "";
        ASSERT_EQ(got, want) << "block " << blockSize << " step " << step << " at " << pos;
        pos += static_cast<Pos>(got.size());
      } else if (op == 3) {
        const int c = buf.sgetc();
        ASSERT_EQ(c, pos < 5000 ? static_cast<unsigned char>(bytes[pos]) : std::char_traits<char>::eof());
      } else {
        const std::ios_base::seekdir way =
            op == 4 ? std::ios_base::cur : (random() % 2 ? std::ios_base::beg : std::ios_base::end);
        // Targets from the start fall in 2200 to 2800 and those from the end in 4500 to 5100, so
        // some land past the end of the file.
        const Pos off = std::uniform_int_distribution<int>(-300, 300)(random) + (way == std::ios_base::beg   ? 2500
                                                                                 : way == std::ios_base::end ? -200
                                                                                                             : 0);
        const Pos target = (way == std::ios_base::beg ? 0 : way == std::ios_base::cur ? pos : 5000) + off;
        const Pos got = buf.pubseekoff(off, way);
        ASSERT_EQ(got, target >= 0 ? target : -1) << "block " << blockSize << " step " << step;
        // A refused seek returns -1 and must leave the position alone, so the model keeps its old
        // pos.
        if (got >= 0) pos = got;
      }
    }
  }
}

TEST(FileBuffer, OpenFailuresAndReadingWithoutAFile) {
  vdtest::TempDir tmp;
  // A directory has to be refused at open time just like a missing file.
  for (const std::string& bad : {tmp.file("missing"), tmp.path()})
    EXPECT_IO_ERROR(FileBuffer b(FileSpecification(bad), 0), OpenError, ::testing::HasSubstr(bad));
  const std::string locked = tmp.write("locked", "x");
  ::chmod(locked.c_str(), 0);
  if (::access(locked.c_str(), R_OK) != 0) {  // root reads anything
    FileBuffer b;
    EXPECT_THROW(b.open(FileSpecification(locked), 0), IOException);
    EXPECT_FALSE(b.isOpen());
  }

  FileBuffer none;
  EXPECT_FALSE(none.isOpen());
  char c;
  // Without a file, a bulk read throws, whereas a seek reports -1 and a peek reports end of file.
  EXPECT_THROW(none.sgetn(&c, 1), IOException);
  EXPECT_EQ(Pos(none.pubseekpos(0)), -1);
  EXPECT_EQ(none.sgetc(), std::char_traits<char>::eof());
  std::istream in(&none);
  in.read(&c, 1);
  // istream::read catches the buffer's exception and records it as badbit, so stream users see a
  // failure and not a plain end of file.
  EXPECT_TRUE(in.bad());

  FileBuffer b(FileSpecification(tmp.write("f", "abc")), 0);
  EXPECT_TRUE(b.isOpen());
  b.close();
  EXPECT_FALSE(b.isOpen());
  // A second close is allowed and leaves the buffer closed.
  b.close();
  EXPECT_THROW(b.sgetn(&c, 1), IOException);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted too, but equally in both calls, so comparing two
  // results stays valid.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FileBuffer, AConstructorThatCannotGetItsBlockLeavesNoFileOpen) {
#if defined(VD_RUNTIME_OWNS_NEW)
  GTEST_SKIP() << "the sanitizer's runtime owns the allocation operators";
#endif
  vdtest::TempDir tmp;
  const FileSpecification f(tmp.write("f", "abc"));
  const std::size_t before = openDescriptors();
  // The failure is armed just before the constructor and disarmed right after it, so that other
  // arrays of the same size are not hit. No destructor runs for an object whose constructor
  // throws, so the descriptor count shows whether a file was left open.
  failingArraySize = FileBuffer::DEFAULT_BUFFER_SIZE;
  EXPECT_THROW(FileBuffer b(f, 0), std::bad_alloc);
  failingArraySize = 0;
  EXPECT_EQ(openDescriptors(), before);
}

TEST(FileBuffer, WritingAndPuttingBackFailVisibly) {
  vdtest::TempDir tmp;
  const std::string path = tmp.write("f", "abc");
  FileBuffer b(FileSpecification(path), 0);
  std::ostream out(&b);
  out << "xyz" << std::flush;
  // The refused write must reach the ostream as badbit, and the file must keep its contents.
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(b.sputc('q'), std::char_traits<char>::eof());
  EXPECT_EQ(vdtest::readFile(path), "abc");
  // Nothing has been read yet, so there is no earlier byte in the block to return to.
  EXPECT_EQ(b.sungetc(), std::char_traits<char>::eof());  // nothing to put back
  EXPECT_EQ(b.sbumpc(), 'a');
  EXPECT_EQ(b.sungetc(), 'a');  // inside the block
  EXPECT_EQ(b.sbumpc(), 'a');
}

TEST(FileBuffer, FileThatShrinksGivesShortReads) {
  vdtest::TempDir tmp;
  const std::string bytes = pattern(100000);
  const std::string path = tmp.write("s.bin", bytes);
  FileBuffer b(FileSpecification(path), 0);
  std::string dest(1000, '\0');
  ASSERT_EQ(b.sgetn(&dest[0], 10), 10);
  // The file is cut while the buffer has it open, so the length it had at opening no longer holds.
  ASSERT_EQ(::truncate(path.c_str(), 20000), 0);
  EXPECT_EQ(Pos(b.pubseekpos(50000)), 50000);
  EXPECT_EQ(b.sgetn(&dest[0], 1000), 0);
  EXPECT_EQ(Pos(b.pubseekpos(19990)), 19990);
  // 20000 - 19990 = 10 bytes remain of the 1000 requested.
  EXPECT_EQ(b.sgetn(&dest[0], 1000), 10);  // straight from the file, up to its new end
  EXPECT_EQ(dest.substr(0, 10), bytes.substr(19990, 10));
  // The end is that of the file as it is now: 20000 - 1 = 19999. A length remembered from the open
  // would give 99999.
  EXPECT_EQ(Pos(b.pubseekoff(-1, std::ios_base::end)), 19999);
  EXPECT_EQ(b.sbumpc(), static_cast<unsigned char>(bytes[19999]));
  EXPECT_EQ(b.sbumpc(), std::char_traits<char>::eof());
}

}  // namespace
