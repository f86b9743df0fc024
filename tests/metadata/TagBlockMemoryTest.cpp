// Peak memory of reading crafted tag blocks and converting them into elements, measured in a child
// process so that the test's own heap does not count.
#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/PyxonMetadata.h>
#include <vandrel/metadata/TagMetadata.h>

#include <gtest/gtest.h>

#include "support/ScopedMetadataHandle.h"
#include "support/TempDir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

using namespace Vandrel;

namespace {

std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string record(const std::string& key, uint32_t type, uint32_t count, const std::string& payload) {
  return u32(static_cast<uint32_t>(key.size() + 16)) + key + '\0' + u32(type) + u32(count) + u32(1) + u32(count) +
         payload;
}

std::string block(const std::string& records) {
  const std::string one("\0\1", 2);
  return std::string("\xFF\xD1\0\1\0\0", 6) + record("IMAGE::SOM", TYPE_SHORT, 1, one) + records +
         record("IMAGE::EOM", TYPE_SHORT, 1, one) + "\xFF\xD2";
}

/// A file of the main format whose first directory entry locates `bytes`.
std::string imageFile(const std::string& bytes) {
  return std::string(27, 'h') + "\xFF\xD0" + u32(27 + 12) + "rest.." + bytes;
}

/// `records` records of `count` texts: all empty but the last, of `count` characters. Every value
/// of a record is stored as a copy of its last text, so each record asks for about count^2 bytes.
std::string amplifier(int records, uint32_t count) {
  std::string r;
  for (int i = 0; i < records; ++i)
    r += record("TEXTS" + std::to_string(i), TYPE_ASCII, count,
                std::string(count - 1, '\0') + std::string(count, 'x') + '\0');
  return block(r);
}

// The address sanitizer keeps freed blocks resident for a while and adds its shadow: its peaks are
// up to twice those of a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlack = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSlack = 2;
#else
constexpr long kSlack = 1;
#endif
#else
constexpr long kSlack = 1;
#endif

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

/// How far the resident peak rises while `work` runs, in MiB, or -1 when the system cannot say.
long peakGrowthMiB(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    {
      std::ofstream reset("/proc/self/clear_refs");  // "5" brings the peak down to the present size
      reset << "5";
    }
    const long before = statusKiB("VmHWM:");
    work();
    const long peak = statusKiB("VmHWM:");
    const long grown = before < 0 || peak < 0 ? -1 : (peak - before) / 1024;
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long grown = -1;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 100000;  // the work itself failed
  std::printf("resident peak grew by %ld MiB\n", grown);
  return grown;
}

int readBlock(const std::string& bytes) {
  vdtest::ScopedMetadataHandle h;
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  const int r = Mread_metadata(&h, f);
  std::fclose(f);
  return r;
}

class TagBlockMemory : public testing::Test {
 protected:
  void SetUp() override {
    if (peakGrowthMiB([] {}) < 0) GTEST_SKIP() << "no resident peak to read";
  }
  vdtest::TempDir dir;
};

// A 260 KiB block of 16 such records once took 1 GiB: the bound now holds for the whole block, so
// the first record is stored (64 MiB of copies) and the second refused.
TEST_F(TagBlockMemory, AmplifyingRecordsAreBoundedForTheWholeBlock) {
  const std::string bytes = amplifier(16, 8000);
  ASSERT_LT(bytes.size(), 300u * 1024);
  EXPECT_EQ(readBlock(amplifier(1, 8000)), MSUCCESS);
  EXPECT_EQ(readBlock(bytes), MFAIL);
  const long grown = peakGrowthMiB([&] { readBlock(bytes); });
  EXPECT_LT(grown, 100 * kSlack) << "MiB";  // 979 MiB before the bound held for the whole block
  const std::string path = dir.write("amplifier.pyx", imageFile(amplifier(1, 8000)));
  const long converted = peakGrowthMiB([&] {
    const PyxonMetadata m{FileSpecification(path), 0};
    if (m.size() != 1) _exit(2);
  });
  EXPECT_LT(converted, 128 * kSlack) << "MiB";  // 184 MiB when the handle and the elements both held it
}

// A million texts in one record of about 1 MiB: each text is released as its cell takes it, and
// the cells are built once, not built and copied.
TEST_F(TagBlockMemory, ManyTextsConvertAtAFewTimesTheirStorage) {
  const uint32_t count = 1000000;
  const std::string path = dir.write(
      "texts.pyx", imageFile(block(record("TEXTS", TYPE_ASCII, count, std::string(count - 1, '\0') + "x" + '\0'))));
  const long converted = peakGrowthMiB([&] {
    const PyxonMetadata m{FileSpecification(path), 0};
    if (m.size() != 1 || m.getValue("TEXTS").getDimensions().getWidth() != static_cast<int>(count)) _exit(2);
  });
  EXPECT_LT(converted, 130 * kSlack) << "MiB";  // 158 MiB with the texts held twice
}

}  // namespace
