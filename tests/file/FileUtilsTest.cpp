/*
 * Runs the file operations on real files in a temporary directory and checks both the returned
 * value and what is on disk afterwards. Failures come back in different ways: -1 from renaming,
 * moving and deleting, a numeric code from copying, creating and listing directories, null from
 * opening, and exceptions from streams, sizes and temporary names. Call counters and a fault hook
 * in the platform layer show what the disk cannot; both are shared state, so tests reset them.
 * Temporary names draw on a counter shared by the whole process, so tests compare numbers with
 * each other or use up the counter in a child process.
 */
#include <vandrel/file/FileUtils.h>

#include <vandrel/common/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "support/ExpectThrow.h"
#include "support/TempDir.h"

using namespace Vandrel;
using ::testing::HasSubstr;

namespace {

// Sorted because the order in which a directory lists its entries is not defined. Duplicates stay
// visible.
std::vector<std::string> paths(const std::vector<FileSpecification>& specs) {
  std::vector<std::string> out;
  for (const FileSpecification& f : specs) out.push_back(f.c_str());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileUtils, DirectoriesAndExistence) {
  vdtest::TempDir tmp;
  const std::string file = tmp.write("f.txt", "abc");
  EXPECT_TRUE(FileUtils::isDirectory(FileSpecification(tmp.path())));
  EXPECT_FALSE(FileUtils::isDirectory(FileSpecification(file)));
  EXPECT_FALSE(FileUtils::isDirectory(FileSpecification(tmp.file("missing"))));
  EXPECT_TRUE(FileUtils::fileExists(FileSpecification(file)));
  EXPECT_FALSE(FileUtils::fileExists(FileSpecification(tmp.file("missing"))));
  EXPECT_FALSE(FileUtils::fileExists(FileSpecification(tmp.path())));  // a directory is no file
  EXPECT_TRUE(FileUtils::emptySpec(FileSpecification()));
  // A named pipe with no writer can be opened, and asking must not wait for a writer.
  const std::string pipe = tmp.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_TRUE(FileUtils::fileExists(FileSpecification(pipe)));

  // The counts checked below start from zero here. An unset path has to be answered without trying
  // to open anything.
  platform::resetFileCallCounts();
  EXPECT_FALSE(FileUtils::fileExists(FileSpecification()));
  EXPECT_EQ(platform::fileCallCounts().open, 0u);

  // An existing directory counts as success, and the counter shows that no attempt to create it
  // was made.
  EXPECT_EQ(FileUtils::createDirectory(FileSpecification(tmp.path())), FileUtils::SUCCESS);
  EXPECT_EQ(platform::fileCallCounts().makeDirectory, 0u);
  EXPECT_EQ(FileUtils::createDirectory(FileSpecification(tmp.file("new"))), FileUtils::SUCCESS);
  EXPECT_TRUE(FileUtils::isDirectory(FileSpecification(tmp.file("new"))));
  // Missing parents are not created along the way, so this fails; the next call fails because a
  // plain file already has the name.
  EXPECT_EQ(FileUtils::createDirectory(FileSpecification(tmp.file("no/parent"))), 142001u);
  EXPECT_EQ(FileUtils::createDirectory(FileSpecification(file)), 142001u);
}

TEST(FileUtils, OpenAndStream) {
  vdtest::TempDir tmp;
  const FileSpecification f(tmp.write("f.bin", "hello"));
  FILE* file = FileUtils::openFile(f, "rb");
  ASSERT_NE(file, nullptr);
  char buf[8] = {};
  // Eight bytes are asked for and five come back, so the whole file was read and nothing more.
  EXPECT_EQ(std::fread(buf, 1, 8, file), 5u);
  std::fclose(file);
  EXPECT_EQ(FileUtils::openFile(FileSpecification(tmp.file("missing")), "rb"), nullptr);
  // On some systems fopen opens a directory for reading and fails only at the first read, so the
  // null result cannot be left to fopen alone.
  EXPECT_EQ(FileUtils::openFile(FileSpecification(tmp.path()), "rb"), nullptr);
  EXPECT_EQ(FileUtils::openFile(f, nullptr), nullptr);

  // The caller owns the returned stream; deleting it also closes the file.
  std::unique_ptr<std::ifstream> in(FileUtils::newFileStream(f, std::ios::binary));
  std::string word;
  *in >> word;
  EXPECT_EQ(word, "hello");
  for (const std::string& bad : {tmp.file("missing"), tmp.path()})
    EXPECT_IO_ERROR(delete FileUtils::newFileStream(FileSpecification(bad), 0), ReadError, HasSubstr(bad));
}

TEST(FileUtils, RenameMoveAndDelete) {
  vdtest::TempDir tmp;
  const FileSpecification x(tmp.write("x.tif", "x"));
  // The file stays in its own directory: the given "/other/" is ignored and y.tif appears beside
  // the old name.
  EXPECT_EQ(FileUtils::renameFile(x, "/other/y.tif"), 0);  // only the name part counts
  EXPECT_FALSE(FileUtils::fileExists(x));
  EXPECT_EQ(vdtest::readFile(tmp.file("y.tif")), "x");

  // Neither renaming nor moving replaces an existing file.
  tmp.write("z.tif", "z");
  // The POSIX rename call silently replaces an existing target, so the refusal has to come from a
  // check before it.
  EXPECT_EQ(FileUtils::renameFile(FileSpecification(tmp.file("y.tif")), "z.tif"), -1);
  EXPECT_EQ(FileUtils::moveFile(FileSpecification(tmp.file("y.tif")), FileSpecification(tmp.file("z.tif"))), -1);
  EXPECT_EQ(vdtest::readFile(tmp.file("z.tif")), "z");
  EXPECT_EQ(FileUtils::moveFile(FileSpecification(tmp.file("y.tif")), FileSpecification(tmp.file("w.tif"))), 0);
  EXPECT_EQ(vdtest::readFile(tmp.file("w.tif")), "x");
  EXPECT_EQ(FileUtils::moveFile(FileSpecification(tmp.file("gone")), FileSpecification(tmp.file("v"))), -1);

  EXPECT_EQ(FileUtils::deleteFile(FileSpecification(tmp.file("w.tif"))), 0);
  EXPECT_FALSE(FileUtils::fileExists(FileSpecification(tmp.file("w.tif"))));
  // deleteFile() reports a failure on stderr as well as by its result. The capture must be ended
  // before the text can be checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(FileUtils::deleteFile(FileSpecification(tmp.file("w.tif"))), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(tmp.file("w.tif")), std::string::npos) << err;
}

TEST(FileUtils, CopyFile) {
  vdtest::TempDir tmp;
  // The zero byte in the middle needs the explicit length 3. A copy that treated the contents as a
  // C string would stop after "a".
  const FileSpecification src(tmp.write("src", std::string("a\0b", 3)));
  const FileSpecification dst(tmp.file("dst"));
  ::chmod(src.c_str(), 0640);
  EXPECT_EQ(FileUtils::copyFile(src, dst, false), 0u);
  EXPECT_EQ(vdtest::readFile(dst.c_str()), std::string("a\0b", 3));
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // The target takes over the permission bits of the source. The mask removes the file type bits
  // that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  tmp.write("dst", "keep");
  // Without leave to overwrite, an existing target is refused and its contents stay as they were.
  EXPECT_EQ(FileUtils::copyFile(src, dst, false), 142001u);
  EXPECT_EQ(vdtest::readFile(dst.c_str()), "keep");
  EXPECT_EQ(FileUtils::copyFile(src, dst, true), 0u);
  EXPECT_EQ(vdtest::readFile(dst.c_str()), std::string("a\0b", 3));

  // Opening the target with truncation would empty the source before its first byte was read, so
  // the two must be compared beforehand.
  EXPECT_EQ(FileUtils::copyFile(src, src, true), 142001u);  // never truncates the source
  EXPECT_EQ(vdtest::readFile(src.c_str()), std::string("a\0b", 3));
  EXPECT_EQ(FileUtils::copyFile(FileSpecification(tmp.file("missing")), dst, true), 142001u);
  // A directory as source is refused, and no empty target is left behind.
  EXPECT_EQ(FileUtils::copyFile(FileSpecification(tmp.path()), FileSpecification(tmp.file("d2")), true), 142001u);
  EXPECT_FALSE(FileUtils::fileExists(FileSpecification(tmp.file("d2"))));
  EXPECT_EQ(FileUtils::copyFile(src, FileSpecification(tmp.file("no/dir")), true), 142001u);
}

// The hook is told only which point has been reached, so the point chosen to fail is kept here and
// must be set before the hook is installed.
platform::FaultPoint failingPoint;
bool failAtPoint(platform::FaultPoint point) { return point == failingPoint; }

// Faults injected below the copy, so they happen for any user, root included.
TEST(FileUtils, CopyReportsFailingWritesAndClosesAndRemovesTheNewTarget) {
  vdtest::TempDir tmp;
  const FileSpecification src(tmp.write("src", std::string(100000, 'x')));
  const FileSpecification dst(tmp.file("dst"));
  // Buffered data may reach the disk only at closing, so a failing close counts as a failed copy
  // too. The second round relies on the first having removed the target: with overwriting off, a
  // leftover file would make the copy fail for another reason.
  for (const platform::FaultPoint point : {platform::FaultPoint::WriteFile, platform::FaultPoint::CloseFile}) {
    failingPoint = point;
    platform::setFaultHook(failAtPoint);
    const unsigned long result = FileUtils::copyFile(src, dst, false);
    // Taken out before the checks, so that fileExists() and later tests run without faults.
    platform::setFaultHook(nullptr);
    EXPECT_EQ(result, 142001u);
    EXPECT_FALSE(FileUtils::fileExists(dst));
  }
}

TEST(FileUtils, FileSize) {
  vdtest::TempDir tmp;
  EXPECT_EQ(FileUtils::getFileSize(FileSpecification(tmp.write("f", std::string(1000, 'x')))), 1000u);
  EXPECT_EQ(FileUtils::getFileSize(FileSpecification(tmp.write("e", ""))), 0u);
  // Zero is the valid size of an empty file, so a missing file has to be reported by an exception.
  EXPECT_IO_ERROR(FileUtils::getFileSize(FileSpecification(tmp.file("missing"))), OpenError, HasSubstr("missing"));
}

TEST(FileUtils, GetContentsAppendsFilesAndSubdirectories) {
  vdtest::TempDir tmp;
  tmp.write("f.txt", "");
  tmp.write("g", "");
  ASSERT_EQ(FileUtils::createDirectory(FileSpecification(tmp.file("s"))), 0u);
  std::vector<FileSpecification> files{FileSpecification("kept")}, dirs;
  EXPECT_EQ(FileUtils::getContents(FileSpecification(tmp.path()), files, dirs), 0u);
  // The entry that was in the vector beforehand survives, so a caller who wants only new results
  // must clear both vectors first.
  EXPECT_EQ(paths(files), (std::vector<std::string>{tmp.file("f.txt"), tmp.file("g"), "kept"}));
  // Directories come back with a trailing '/', files without one.
  EXPECT_EQ(paths(dirs), (std::vector<std::string>{tmp.file("s") + "/"}));

  // A directory given with its trailing separator joins without doubling it.
  files.clear();
  dirs.clear();
  EXPECT_EQ(FileUtils::getContents(FileSpecification(tmp.file("s") + "/"), files, dirs), 0u);
  EXPECT_TRUE(files.empty());
  // On POSIX systems even an empty directory lists "." and "..", so the empty result shows that
  // both are left out.
  EXPECT_TRUE(dirs.empty());

  EXPECT_EQ(FileUtils::getContents(FileSpecification(tmp.file("f.txt")), files, dirs), 143010u);
  EXPECT_EQ(FileUtils::getContents(FileSpecification(tmp.file("missing")), files, dirs), 143010u);
}

TEST(FileUtils, TemporaryNamesCountUpAndAreNotCreated) {
  vdtest::TempDir tmp;
  const FileSpecification dir(tmp.path());
  const FileSpecification first = FileUtils::createTempFileSpec(&dir);
  const std::string prefix = tmp.path() + "/tmp";
  ASSERT_EQ(first.getName().rfind("tmp", 0), 0u) << first.c_str();
  // The name is "tmp" and a number, whose value depends on how many names were drawn before. If
  // the first name is tmp7, the test creates tmp9, and the next two calls must give tmp8 and
  // tmp10.
  const int n = std::stoi(first.getName().substr(3));
  EXPECT_FALSE(FileUtils::fileExists(first));
  // The counter moves on whether or not the name was used, and skips existing files.
  tmp.write("tmp" + std::to_string(n + 2), "");
  EXPECT_STREQ(FileUtils::createTempFileSpec(&dir).c_str(), (prefix + std::to_string(n + 1)).c_str());
  EXPECT_STREQ(FileUtils::createTempFileSpec(&dir).c_str(), (prefix + std::to_string(n + 3)).c_str());

  const FileSpecification notDir(tmp.write("plain", ""));
  EXPECT_THROW_MSG(FileUtils::createTempFileSpec(&notDir), Exception, HasSubstr(notDir.c_str()));

  // Without a directory the name is placed in the current one.
  const FileSpecification here = FileUtils::createTempFileSpec(nullptr);
  EXPECT_EQ(std::string(here.c_str()).rfind("./tmp", 0), 0u) << here.c_str();
  EXPECT_FALSE(FileUtils::fileExists(here));
}

TEST(FileUtils, ConcurrentTemporaryNamesDiffer) {
  vdtest::TempDir tmp;
  const FileSpecification dir(tmp.path());
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own list, and the outer vector is not resized while they
      // run, so no lock is needed here. The threads share just the name counter under test.
      for (int k = 0; k < kEach; ++k) names[t].push_back(FileUtils::createTempFileSpec(&dir).c_str());
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  // The set drops repeated names, so fewer than 4 * 50 = 200 entries would mean that a name was
  // given out twice.
  for (const auto& list : names) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(FileUtils, TemporaryNamesRunOutForGood) {
  vdtest::TempDir tmp;
  const FileSpecification dir(tmp.path());
  // In a child process, so that the used-up counter does not reach the other tests.
  EXPECT_EXIT(
      {
        std::string last;
        int calls = 0;
        try {
          // At most 65537 calls are made, one more than there are numbers from 0 to 65535. A
          // counter that never ran out would therefore leave the loop and exit with 2.
          for (; calls <= 65536; ++calls) last = FileUtils::createTempFileSpec(&dir).c_str();
        } catch (const Exception& e) {
          // The second call shows that the counter does not start again at 0 once it is used up.
          const bool again = [&] {
            try {
              FileUtils::createTempFileSpec(&dir);
              return false;
            } catch (const Exception&) {
              return true;
            }
          }();
          const bool named = std::string(e.what()).find(tmp.path()) != std::string::npos;
          // The exit code is all that reaches the parent: 0 if the last good name was tmp65535,
          // the message names the directory and the second call threw as well, otherwise 1.
          std::exit(again && named && last == tmp.path() + "/tmp65535" ? 0 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FileUtils, UniqueNames) {
  vdtest::TempDir tmp;
  FileSpecification tif(tmp.file("a.tif"));
  // A free name comes back unchanged and is not created. Once taken, the number goes in front of
  // the suffix and rises until a free name is found.
  EXPECT_STREQ(FileUtils::createUniqueFileSpec(tif).c_str(), tif.c_str());
  tmp.write("a.tif", "");
  EXPECT_STREQ(FileUtils::createUniqueFileSpec(tif).c_str(), tmp.file("a_1.tif").c_str());
  tmp.write("a_1.tif", "");
  EXPECT_STREQ(FileUtils::createUniqueFileSpec(tif).c_str(), tmp.file("a_2.tif").c_str());
  FileSpecification bare(tmp.write("a", ""));
  // Without a suffix the dot is still added, so "a" becomes "a_1.".
  EXPECT_STREQ(FileUtils::createUniqueFileSpec(bare).c_str(), tmp.file("a_1.").c_str());
}

}  // namespace
