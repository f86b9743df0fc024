/*
 * Exercises registry reads served from a directory tree, where root keys and keys are directories
 * and values are files. The fixture builds such a tree in a temporary directory and points
 * WinUtils at it; the tests then read by a root handle and a list of names whose last entry is the
 * value. Failures are compared with the formatted message for the path as far as the name that
 * could not be followed. The last test skips the tree and feeds bytes straight to the decoders.
 */
#include <vandrel/common/Exception.h>
#include <vandrel/util/WinUtils.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/MessageFormat.h"
#include "support/ExpectThrow.h"
#include "support/TempDir.h"
#include "util/RegistryValue.h"

using namespace Vandrel;

namespace {

class WinUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string vendor = dir.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Vendor";
    std::filesystem::create_directories(vendor + "/Sub");
    std::filesystem::create_directories(dir.path() + "/HKEY_CLASSES_ROOT");
    dir.write("HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/Name", "Viewer\n");
    dir.write("HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/Count", " 42\n");
    dir.write("HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/Word", "abc");
    // One byte over the limit, and made of digits, so that its size alone makes the read fail.
    dir.write("HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/Huge", std::string(registry::kMaxValueBytes + 1, '7'));
    dir.write("HKEY_LOCAL_MACHINE/Top", "at the root");
    // Sits beside the root directories, where a name of .. from HKEY_LOCAL_MACHINE would lead if
    // it were followed.
    dir.write("secret", "outside the roots");
    WinUtils::setRegistryDirectory(dir.path());
  }
  // The directory is a static setting that outlives the fixture object, so it is reset before dir
  // is destroyed and later tests do not inherit it.
  void TearDown() override { WinUtils::setRegistryDirectory(""); }

  static void read(HKEY root, std::vector<const char*> names, bool number = false) {
    if (number)
      WinUtils::extractRegistryULong(root, names.data(), static_cast<unsigned long>(names.size()));
    else
      WinUtils::extractRegistryText(root, names.data(), static_cast<unsigned long>(names.size()));
  }
  static std::string expected(const char* path) { return formatMessage(VD_MSG_REGISTRY, path); }

  vdtest::TempDir dir;
};

TEST_F(WinUtilsTest, ReadsTextsAndNumbersIgnoringTheCaseOfNames) {
  const char* name[] = {"SOFTWARE", "Vendor", "Name"};
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, name, 3), "Viewer");
  const char* folded[] = {"software", "VENDOR", "nAME"};
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, folded, 3), "Viewer");
  const char* count[] = {"SOFTWARE", "Vendor", "Count"};
  EXPECT_EQ(WinUtils::extractRegistryULong(HKEY_LOCAL_MACHINE, count, 3), 42ul);
  // The text read keeps the leading space that the number read skips; only the line end is
  // dropped.
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, count, 3), " 42");
  const char* top[] = {"Top"};
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, top, 1), "at the root");
}

TEST_F(WinUtilsTest, BackslashesInAKeyNameSeparateNestedKeys) {
  const char* joined[] = {"SOFTWARE\\vendor", "Name"};
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, joined, 2), "Viewer");
  // Each part must name a key of its own: no empty part, and no way up the tree.
  for (const char* key : {"SOFTWARE\\Missing", "\\SOFTWARE\\Vendor", "SOFTWARE\\Vendor\\", "SOFTWARE\\\\Vendor",
                          "SOFTWARE\\Vendor\\Sub\\..\\.."}) {
    SCOPED_TRACE(key);
    // The whole joined name appears in the message even when just one part is at fault:
    // SOFTWARE\Missing is reported in full although SOFTWARE exists.
    EXPECT_THROW_MSG(read(HKEY_LOCAL_MACHINE, {key, "Name"}), Exception,
                     expected((std::string("HKEY_LOCAL_MACHINE\\") + key).c_str()));
  }
}

TEST_F(WinUtilsTest, FailuresNameThePathUpToTheFailingPlace) {
  const HKEY unknown = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234));
  // names runs from below the root to the value, and path is the place the message must report. A
  // null or empty name still adds its separator, as in HKEY_LOCAL_MACHINE\SOFTWARE\, and an empty
  // list leaves the root alone.
  struct Case {
    HKEY root;
    std::vector<const char*> names;
    bool number;
    const char* path;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Missing", "Value"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing"},
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Nope"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Nope"},
      {HKEY_LOCAL_MACHINE,
       {"SOFTWARE", "Vendor", "Name", "X"},
       false,
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Name"},  // a value, not a key
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Sub"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub"},  // a key
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Huge"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Huge"},
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Word"}, true, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Word"},
      {HKEY_LOCAL_MACHINE, {"..", "secret"}, false, "HKEY_LOCAL_MACHINE\\.."},
      {HKEY_LOCAL_MACHINE, {"SOFTWARE/Vendor", "Name"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE/Vendor"},
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", ""}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\"},
      {HKEY_LOCAL_MACHINE, {"SOFTWARE", nullptr, "Name"}, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\"},
      {HKEY_LOCAL_MACHINE, {}, false, "HKEY_LOCAL_MACHINE"},
      {HKEY_CLASSES_ROOT, {"Top"}, false, "HKEY_CLASSES_ROOT\\Top"},
      {HKEY_CURRENT_USER, {"SOFTWARE", "V"}, false, "HKEY_CURRENT_USER\\SOFTWARE"},
      {HKEY_USERS, {"V"}, true, "HKEY_USERS\\V"},
      {HKEY_CURRENT_CONFIG, {"V"}, false, "HKEY_CURRENT_CONFIG\\V"},
      {HKEY_DYN_DATA, {"V"}, false, "HKEY_DYN_DATA\\V"},
      {HKEY_PERFORMANCE_DATA, {"V"}, false, "[unknown HKEY]\\V"},
      {unknown, {"SOFTWARE", "Vendor", "Name"}, false, "[unknown HKEY]\\SOFTWARE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THROW_MSG(read(c.root, c.names, c.number), Exception, expected(c.path));
  }
}

TEST_F(WinUtilsTest, DirectoryFromTheEnvironmentWhenNoneIsSet) {
  const char* name[] = {"SOFTWARE", "Vendor", "Name"};
  // A directory set through WinUtils takes precedence over the variable, so the fixture's choice
  // must go before the environment can be tested.
  WinUtils::setRegistryDirectory("");
  ::unsetenv("VD_REGISTRY_DIR");
  EXPECT_EQ(WinUtils::getRegistryDirectory(), "");
  EXPECT_THROW_MSG(read(HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Name"}), Exception,
                   expected("HKEY_LOCAL_MACHINE\\SOFTWARE"));
  ::setenv("VD_REGISTRY_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(WinUtils::extractRegistryText(HKEY_LOCAL_MACHINE, name, 3), "Viewer");
  // This directory lies one level too deep and has no HKEY_LOCAL_MACHINE inside, so the failure
  // shows that the variable, still naming the good tree, is not consulted.
  WinUtils::setRegistryDirectory(dir.file("HKEY_LOCAL_MACHINE"));  // the caller's choice wins
  EXPECT_THROW_MSG(read(HKEY_LOCAL_MACHINE, {"SOFTWARE", "Vendor", "Name"}), Exception,
                   expected("HKEY_LOCAL_MACHINE\\SOFTWARE"));
  ::unsetenv("VD_REGISTRY_DIR");
}

TEST(RegistryValue, DecodesTextsAndNumbers) {
  using std::string_literals::operator""s;
  // At most one line end is removed, LF or CR LF, so abc with two line feeds keeps one. A NUL byte
  // ends the text, so ab, NUL, cd gives ab.
  struct TextCase {
    std::string bytes, text;
  } texts[] = {
      {"", ""},          {"abc", "abc"}, {"abc\n", "abc"},   {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"},
      {"ab\0cd"s, "ab"}, {"\n", ""},     {" a b ", " a b "},
  };
  for (const TextCase& c : texts) EXPECT_EQ(registry::decodeText(c.bytes.data(), c.bytes.size()), c.text);

  // 4294967295 is the largest 32-bit value and is accepted; one more is refused rather than
  // wrapped. Spaces, tabs and line ends around the digits are skipped, but signs, hex, inner
  // spaces and a trailing NUL are refused.
  struct NumberCase {
    std::string bytes;
    bool ok;
    uint32_t value;
  } numbers[] = {
      {"0", true, 0},           {"42", true, 42},
      {" \t42\r\n", true, 42},  {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},           {"  ", false, 0},
      {"-1", false, 0},         {"+1", false, 0},
      {"0x10", false, 0},       {"4 2", false, 0},
      {"42\0"s, false, 0},
  };
  for (const NumberCase& c : numbers) {
    uint32_t v = 0;
    EXPECT_EQ(registry::decodeNumber(c.bytes.data(), c.bytes.size(), v), c.ok) << c.bytes;
    // The value is compared only on success; what a failed decode leaves in v is not pinned down.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.bytes;
    }
  }
}

}  // namespace
