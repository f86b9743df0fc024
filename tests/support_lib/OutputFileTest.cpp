#include <vandrel/support/OutputFile.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

#include "support/TempDir.h"

using namespace Vandrel;
using Vandrel::Support::OutputFile;
namespace fs = std::filesystem;

namespace {

// The order of a directory listing is unspecified, which does not matter to these tests because
// they expect a single name.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The mask drops the file type bits from st_mode and keeps the permission bits, so the result
// compares directly with values such as 0640.
mode_t modeOf(const std::string& path) {
  struct stat s;
  EXPECT_EQ(::stat(path.c_str(), &s), 0);
  return s.st_mode & 07777;
}

}  // namespace

TEST(OutputFile, AppearsUnderItsNameOnlyAtCommit) {
  vdtest::TempDir dir;
  const std::string target = dir.file("out.bin");
  OutputFile out{FileSpecification(target)};
  // The temporary file has to share the target's folder because a rename works only within one
  // file system.
  EXPECT_EQ(fs::path(out.temporaryPath()).parent_path(), fs::path(dir.path()));
  out.write("abc", 3);
  // Mixes the two ways of writing: both must reach the same file in call order, and commit must
  // also bring out what stdio still buffers, or "def" would be missing.
  std::fputs("def", out.stream());
  EXPECT_FALSE(fs::exists(target));
  out.commit();
  EXPECT_EQ(vdtest::readFile(target), "abcdef");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(out.stream(), nullptr);
}

TEST(OutputFile, WithoutCommitTheOldFileStaysAndNothingIsLeft) {
  vdtest::TempDir dir;
  const std::string target = dir.write("out.bin", "old");
  {
    // The inner block ends without a commit, so the destructor has to remove the temporary file
    // and leave "old" alone.
    OutputFile out{FileSpecification(target)};
    out.write("new bytes", 9);
  }
  EXPECT_EQ(vdtest::readFile(target), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});

  OutputFile out{FileSpecification(target)};
  out.write("x", 1);
  out.discard();
  // A second discard does nothing, while write and commit after a discard throw. The temporary
  // path can still be asked for, which the next check relies on.
  out.discard();
  EXPECT_FALSE(fs::exists(out.temporaryPath()));
  EXPECT_THROW(out.write("x", 1), IOException);
  EXPECT_THROW(out.commit(), IOException);
  EXPECT_EQ(vdtest::readFile(target), "old");
}

// Stopped during its last steps (a signal while the data is synced): the old file stays, nothing
// is left, and the interrupt reaches the caller instead of a success.
TEST(OutputFile, ACommitStoppedByTheThreadsCancelScopeLeavesTheOldFile) {
  vdtest::TempDir dir;
  const std::string target = dir.write("out.bin", "old");
  OutputFile out{FileSpecification(target)};
  out.write("new bytes", 9);
  {
    Support::CancelScope stop([] { return true; });
    EXPECT_THROW(out.commit(), Interrupt);
  }
  EXPECT_EQ(vdtest::readFile(target), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, ReplacesTheOldFileKeepingItsPermissions) {
  vdtest::TempDir dir;
  const std::string target = dir.write("out.bin", "old");
  // 0640 differs from the 0644 that a new file gets under mask 022, so the check can tell kept
  // permissions from default ones.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  OutputFile out{FileSpecification(target)};
  out.write("new", 3);
  out.commit();
  EXPECT_EQ(vdtest::readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_THROW(out.commit(), IOException);

  // A new file gets the usual permissions, not the private ones of a temporary file.
  const mode_t mask = ::umask(022);
  // With mask 022, the usual 0666 becomes 0644. The mask belongs to the whole process, so it is
  // put back as soon as the commit is done.
  OutputFile fresh{FileSpecification(dir.file("fresh.bin"))};
  fresh.commit();
  ::umask(mask);
  EXPECT_EQ(modeOf(dir.file("fresh.bin")), 0644u);
}

TEST(OutputFile, FailuresAreIOExceptionsNamingTheTarget) {
  vdtest::TempDir dir;
  const std::string missing = dir.file("no/such/folder/out.bin");
  try {
    OutputFile out{FileSpecification(missing)};
    FAIL() << "no exception";
  } catch (const IOException& e) {
    EXPECT_EQ(e.type(), OpenError);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }

  // A folder in the way: the rename fails, the folder stays and the temporary file goes.
  const std::string folder = dir.file("taken");
  fs::create_directory(folder);
  fs::create_directory(folder + "/inside");
  OutputFile out{FileSpecification(folder)};
  out.write("x", 1);
  try {
    out.commit();
    FAIL() << "no exception";
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(folder + "/inside"));
  // The object is still alive here, so it is the failed commit that removed the temporary file,
  // not the destructor.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
}

// What a killed run left (its temporary file, named with its process number) is removed by the
// next write of that target; the files of running processes and of other targets stay.
TEST(OutputFile, RemovesLeftoversOfKilledRuns) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // its number now names no process
  vdtest::TempDir dir;
  const std::string dead = ".out.bin.vdpart-" + std::to_string(child) + ".a1b2c3";
  const std::string alive = ".out.bin.vdpart-1.d4e5f6";
  const std::string other = ".other.bin.vdpart-" + std::to_string(child) + ".a1b2c3";
  for (const std::string& name : {dead, alive, other}) dir.write(name, "partial");
  OutputFile out{FileSpecification(dir.file("out.bin"))};
  out.write("abc", 3);
  out.commit();
  std::vector<std::string> names = entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{other, alive, "out.bin"}));
}
