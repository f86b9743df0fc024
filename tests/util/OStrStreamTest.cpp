#include <vandrel/util/OStrStream.h>
#include <vandrel/vd_common.h>

// The buffer's members (compiled without the deprecation warning, tests/CMakeLists.txt); that the
// header alone warns nothing is checked by compiling util/includes/OStrStreamInclude.cpp.
#include <strstream>

#include <gtest/gtest.h>

#include <cstring>
#include <ios>
#include <string>

using namespace Vandrel;

namespace {

TEST(OStrStream, DynamicBufferTerminatedOnlyByAWrittenZero) {
  OStrStream s;
  static_cast<std::ostream&>(s) << "abc" << std::ends;
  EXPECT_EQ(s.pcount(), 4);
  EXPECT_STREQ(s.str(), "abc");  // frozen now; the stream still releases it
  OStrStream numbers;
  std::ostream& out = numbers;
  out << 12 << ' ' << 3.5;
  EXPECT_EQ(numbers.pcount(), 6);
  EXPECT_EQ(std::string(numbers.str(), numbers.pcount()), "12 3.5");
  EXPECT_EQ(numbers.rdbuf(), out.rdbuf());
  EXPECT_EQ(numbers.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::out), 6);
  EXPECT_EQ(numbers.rdbuf()->pcount(), 6);
}

TEST(OStrStream, CallersBufferIsBoundedAndAppendStartsAtItsText) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  OStrStream s(buffer, 4, std::ios::out);
  std::ostream& out = s;
  out << "abcdef";
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(s.pcount(), 4);
  EXPECT_EQ(std::string(buffer, 8), "abcdxxxx");
  EXPECT_EQ(s.str(), buffer);

  char text[16] = "ab";
  OStrStream appending(text, sizeof text, std::ios::out | std::ios::app);
  static_cast<std::ostream&>(appending) << "cd" << std::ends;
  EXPECT_STREQ(text, "abcd");
}

}  // namespace
