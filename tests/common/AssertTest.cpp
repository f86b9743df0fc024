/*
 * Checks the text of an assertion report and where each display mode sends it. Hooks replace the
 * debug output and the dialog, so a test picks the button in advance and then looks at the
 * recorded lines and the dialog count. The fixture installs the hooks and clears the records
 * around every test that uses it.
 */
#include <vandrel/common/Assert.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/Console.h"

using namespace Vandrel;
namespace platform = Vandrel::platform;

namespace {

std::vector<std::string> debugLines;
// SetUp does not reset this, so a test that opens the dialog sets it first.
platform::DialogChoice nextChoice = platform::DialogChoice::Ignore;
int dialogsShown = 0;

void recordOutput(const std::string& s) { debugLines.push_back(s); }
platform::DialogChoice fakeDialog(const std::string&, const std::string&) {
  ++dialogsShown;
  return nextChoice;
}

const std::string kSep = "\n--------------------------------------\n";

class AssertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    debugLines.clear();
    dialogsShown = 0;
    platform::setDebugOutputHook(recordOutput);
    platform::setDialogHook(fakeDialog);
  }
  // The hooks are global; without this they would stay active in later tests.
  void TearDown() override {
    platform::setDebugOutputHook(nullptr);
    platform::setDialogHook(nullptr);
  }
};

TEST_F(AssertTest, MessageJoinsTextsAndLine) {
  EXPECT_EQ(Assert("a", "b", 12).what(), "a\nb\nLine: 12");
  EXPECT_EQ(Assert("x", "y", -3).what(), "x\ny\nLine: -3");
}

TEST_F(AssertTest, DebugOutputWritesTheReportOnce) {
  Assert::display("X", "T", Assert::DebugOutput);
  ASSERT_EQ(debugLines.size(), 1u);
  EXPECT_EQ(debugLines[0], kSep + "T\nX" + kSep);
  // The cast selects the narrow overload. A null text is reported as empty, so the title and its
  // newline remain.
  Assert::display(static_cast<const char*>(nullptr), "T", Assert::DebugOutput);
  EXPECT_EQ(debugLines.back(), kSep + "T\n" + kSep);
}

TEST_F(AssertTest, StandardErrorAndUnknownModes) {
  testing::internal::CaptureStderr();
  Assert("a", "b", 1).display(Assert::StandardError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kSep + "Assertion failure!\na\nb\nLine: 1" + kSep);
  testing::internal::CaptureStderr();
  // 3 is no known mode: none of the three outputs may receive anything.
  Assert::display("X", "T", static_cast<Assert::DisplayMode>(3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(debugLines.empty());
  EXPECT_EQ(dialogsShown, 0);
}

TEST_F(AssertTest, DialogChoices) {
  struct Case {
    platform::DialogChoice choice;
    std::size_t outputs;
  } cases[] = {
      {platform::DialogChoice::Ignore, 0},
      {platform::DialogChoice::Retry, 1},  // no debugger attached: the break is skipped
      {platform::DialogChoice::NoPrompt, 1},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the size belongs to this choice alone. dialogsShown keeps counting and
    // reaches 3, one for each case.
    debugLines.clear();
    nextChoice = c.choice;
    Assert::display("X", "T", Assert::Dialog);
    EXPECT_EQ(debugLines.size(), c.outputs);
    if (c.outputs) {
      EXPECT_EQ(debugLines[0], kSep + "T\nX" + kSep);
    }
  }
  EXPECT_EQ(dialogsShown, 3);
}

// Returning from the handler lets execution go on after the raised signal.
void ignoreAbort(int) {}

TEST_F(AssertTest, AbortThatSurvivesTheSignalWritesTheReport) {
  auto previous = std::signal(SIGABRT, ignoreAbort);
  nextChoice = platform::DialogChoice::Abort;
  Assert::display("X", "T", Assert::Dialog);
  // Restored before the assertion, which may leave the test early.
  std::signal(SIGABRT, previous);
  ASSERT_EQ(debugLines.size(), 1u);
}

TEST_F(AssertTest, WideTextsAreReportedAsUtf8) {
  // Covers UTF-8 lengths of one to four bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC, and the
  // surrogate pair D83D DE00 combines to U+1F600, written F0 9F 98 80.
  const unsigned short text[] = {'h', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  const unsigned short title[] = {'T', 0};
  Assert::display(text, title, Assert::DebugOutput);
  ASSERT_EQ(debugLines.size(), 1u);
  EXPECT_EQ(debugLines[0], kSep + "T\nh\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + kSep);
}

TEST(AssertDeathTest, AbortRaisesTheSignal) {
  platform::setDialogHook([](const std::string&, const std::string&) { return platform::DialogChoice::Abort; });
  // The statement runs in a child process, so this process survives and can remove the hook
  // afterwards.
  EXPECT_DEATH(Assert::display("X", "T", Assert::Dialog), "");
  platform::setDialogHook(nullptr);
}

}  // namespace
