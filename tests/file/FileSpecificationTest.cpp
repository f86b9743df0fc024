/*
 * Fixes the exact text a path object holds after it is built, joined, split, changed or compared.
 * Nearly every check compares the stored characters, so two spellings of the same path count as
 * different. Tables carry the rules for joining, splitting and renaming. The later checks change
 * one object step by step, so each expectation there rests on the changes before it. The last test
 * follows a path into the message of an IOException.
 */
#include <vandrel/file/FileSpecification.h>

#include <vandrel/common/Exception.h>
#include <vandrel/util/StringUtils.h>

#include <gtest/gtest.h>

#include <string>

using namespace Vandrel;

namespace {

// The text an unset path holds. Emptiness goes by this text: a path built from an equal string is
// empty too, while one built from "" is not.
const char* kSentinel = "///:::\\\\\\UNITIALIZED_FILESPEC";

TEST(FileSpecification, EmptyIsTheSentinelAndNothingElse) {
  const FileSpecification none;
  EXPECT_TRUE(none.isEmpty());
  EXPECT_STREQ(none.c_str(), kSentinel);
  EXPECT_FALSE(FileSpecification("").isEmpty());
  EXPECT_FALSE(FileSpecification(static_cast<const char*>(nullptr)).isEmpty());
  EXPECT_STREQ(FileSpecification(static_cast<const char*>(nullptr)).c_str(), "");
  EXPECT_TRUE(FileSpecification(std::string(kSentinel)).isEmpty());
}

TEST(FileSpecification, JoiningParts) {
  // One '/' is added after a non-empty part that does not already end in one. A null or empty
  // middle part adds nothing, but a null last part still leaves the separator: "/data", "sub" and
  // null give "/data/sub/".
  struct Case {
    FileSpecification actual;
    const char* expected;
  } cases[] = {
      {FileSpecification("/data", "img.jpg"), "/data/img.jpg"},
      {FileSpecification("/data/", "img.jpg"), "/data/img.jpg"},
      {FileSpecification("", "img.jpg"), "img.jpg"},
      {FileSpecification(static_cast<const char*>(nullptr), "img.jpg"), "img.jpg"},
      {FileSpecification("/data", static_cast<const char*>(nullptr)), "/data/"},
      {FileSpecification("C:\\data\\", "img.jpg"), "C:\\data\\/img.jpg"},  // only '/' separates
      {FileSpecification("/data", "sub", "img.jpg"), "/data/sub/img.jpg"},
      {FileSpecification("/data", nullptr, "img.jpg"), "/data/img.jpg"},
      {FileSpecification("/data", "", "img.jpg"), "/data/img.jpg"},
      {FileSpecification("/data", "sub", nullptr), "/data/sub/"},
      {FileSpecification("/data", "sub/", "x/"), "/data/sub/x/"},
      {FileSpecification(static_cast<const char*>(nullptr), nullptr, nullptr), ""},
      {FileSpecification(StringUtils::towcs("/data").c_str(), StringUtils::towcs("img.jpg").c_str()), "/data/img.jpg"},
      {FileSpecification(StringUtils::towcs("/d").c_str(), nullptr, StringUtils::towcs("a").c_str()), "/d/a"},
      {FileSpecification(StringUtils::towcs("/d/a.tif").c_str()), "/d/a.tif"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.actual.c_str(), c.expected);
}

TEST(FileSpecification, NameAndSuffix) {
  // The suffix is looked for in the last path part only, so "/x.y/file" has none, and it starts
  // after the last dot, so "/d/a.tar.gz" gives "gz". For the name a trailing '/' is skipped. A dot
  // at the end gives an empty suffix but is still cut off: "/d/a." becomes "/d/a".
  struct Case {
    const char* path;
    const char* name;
    const char* suffix;
    const char* withoutSuffix;
  } cases[] = {
      {"/data/img.jpg", "img.jpg", "jpg", "/data/img"},
      {"/data/", "data", "", "/data/"},
      {"data/", "data", "", "data/"},
      {"img.jpg", "img.jpg", "jpg", "img"},
      {"C:\\data\\img.jpg", "C:\\data\\img.jpg", "jpg", "C:\\data\\img"},
      {"/", "", "", "/"},
      {"/x.y/file", "file", "", "/x.y/file"},
      {"/d/a.tar.gz", "a.tar.gz", "gz", "/d/a.tar"},
      {"/d/a.", "a.", "", "/d/a"},
      {"/d/.profile", ".profile", "profile", "/d/"},
      {"/d/a", "a", "", "/d/a"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const FileSpecification f(c.path);
    EXPECT_EQ(f.getName(), c.name) << c.path;
    EXPECT_EQ(f.getFileName(), c.name) << c.path;
    EXPECT_EQ(f.getSuffix(), c.suffix) << c.path;
    EXPECT_STREQ(f.withoutSuffix().c_str(), c.withoutSuffix) << c.path;
  }
}

TEST(FileSpecification, SetNameAndReplaceSuffix) {
  struct Case {
    FileSpecification start;
    const char* suffix;  // "\1": setName("img.jpg") instead
    const char* expected;
  } cases[] = {
      {FileSpecification("/d/a.tif"), "jpg", "/d/a.jpg"},
      {FileSpecification("/d/a"), "jpg", "/d/a.jpg"},
      {FileSpecification("/d/a.tif"), nullptr, "/d/a"},
      {FileSpecification("/d/a.tif"), "", "/d/a."},
      {FileSpecification("a.b.c"), "x", "a.b.x"},
      {FileSpecification(), "\1", "img.jpg"},
      {FileSpecification("/d/old.tif"), "\1", "/d/img.jpg"},
      {FileSpecification("old.tif"), "\1", "img.jpg"},
      {FileSpecification("/d/"), "\1", "/d/img.jpg"},
  };
  for (Case& c : cases) {
    // Works on a copy so that a failure message can still print the starting path.
    FileSpecification f = c.start;
    // Null must be tested before the first character is read, since it is a case of its own: it
    // drops the suffix with its dot, while "" keeps the dot.
    if (c.suffix != nullptr && c.suffix[0] == '\1')
      f.setName("img.jpg");
    else
      f.replaceSuffix(c.suffix);
    EXPECT_STREQ(f.c_str(), c.expected) << c.start.c_str();
  }
  FileSpecification f("/d/a.tif");
  f.setFileName(nullptr);
  EXPECT_STREQ(f.c_str(), "/d/");
}

TEST(FileSpecification, AccessCompareAndAssign) {
  FileSpecification a("/A.JPG");
  EXPECT_FALSE(a == FileSpecification("/a.jpg"));
  EXPECT_TRUE(a == FileSpecification(std::string("/A.JPG")));
  EXPECT_TRUE(FileSpecification(std::string("x\0y", 3)) == FileSpecification("x"));  // zero-terminated texts
  EXPECT_EQ(a[1], 'A');
  // The text has six characters, so index 6 reads the terminating zero.
  EXPECT_EQ(a[6], '\0');

  // The cast gives access to the stored text itself, so the append changes the path without an
  // assignment.
  static_cast<std::string&>(a) += ".bak";
  EXPECT_STREQ(a.c_str(), "/A.JPG.bak");
  const std::string& view = static_cast<const FileSpecification&>(a);
  EXPECT_EQ(view, "/A.JPG.bak");

  FileSpecification b;
  b = a;
  // The alias makes source and target the same object; the text has to survive that.
  FileSpecification& self = b;
  b = self;
  EXPECT_STREQ(b.c_str(), "/A.JPG.bak");
  b = "/x";
  EXPECT_STREQ(b.c_str(), "/x");
  // A null pointer of either character width stores "", not the text of an unset path.
  b = static_cast<const char*>(nullptr);
  EXPECT_STREQ(b.c_str(), "");
  b = StringUtils::towcs("/w").c_str();
  EXPECT_STREQ(b.c_str(), "/w");
  b = static_cast<const unsigned short*>(nullptr);
  EXPECT_STREQ(b.c_str(), "");
  b = std::string("/s");
  EXPECT_STREQ(b.c_str(), "/s");
}

TEST(FileSpecification, IOExceptionNamesThePath) {
  const std::string io = VD_GetMessageString(VD_MSG_IO);
  const std::string open = VD_GetMessageString(VD_MSG_IO_OPEN);
  const IOException e(FileSpecification("/d/a.tif"), OpenError);
  EXPECT_EQ(std::string(e.what()), io + " " + open + " /d/a.tif");
  EXPECT_EQ(e.type(), OpenError);
  const IOException copy(e);
  EXPECT_EQ(copy.type(), OpenError);
  EXPECT_STREQ(copy.what(), e.what());
}

}  // namespace
