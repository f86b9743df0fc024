/*
 * Tests string helpers that come in a narrow form and a form for 16-bit units, often by giving
 * both the same input and expecting matching results. The helper w builds wide text from literals,
 * and sign reduces comparison results to -1, 0 or 1. Null input, embedded zeros and units without
 * a narrow form get cases of their own.
 */
#include <vandrel/util/StringUtils.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace Vandrel;

namespace {

using SU = StringUtils;

// Wide text from a UTF-16 literal, unit for unit.
VDWString w(const char16_t* s) {
  // Units are copied one by one up to the terminating zero, which is left out, so a literal cannot
  // carry an embedded zero; tests that need one list the units instead.
  VDWString out;
  for (; *s != 0; ++s) out.push_back(static_cast<unsigned short>(*s));
  return out;
}

int sign(int v) { return (v > 0) - (v < 0); }

// cmp and ncmp must return exactly -1, 0 or 1 for narrow text, while for wide text only the sign
// counts. With n = 2, "abc" and "abd" are equal, and with n = 0 so are "a" and the empty text.
TEST(StringUtils, NarrowComparisonsGiveExactSignsAndWideMatchTheirSign) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    unsigned int n;
    int cmp;
    int ncmp;
  } cases[] = {
      {u"abc", u"abc", 3, 0, 0}, {u"abc", u"abd", 2, -1, 0}, {u"abd", u"abc", 3, 1, 1},  {u"ab", u"abc", 5, -1, -1},
      {u"", u"", 1, 0, 0},       {u"a", u"", 0, 1, 0},       {u"\u00e9", u"z", 1, 1, 1},  // unsigned comparison: 0xE9
                                                                                          // sorts after 'z'
  };
  for (const Case& c : cases) {
    const std::string na = SU::tostr(w(c.a)), nb = SU::tostr(w(c.b));
    EXPECT_EQ(SU::cmp(na.c_str(), nb.c_str()), c.cmp) << na << " " << nb;
    EXPECT_EQ(SU::ncmp(na.c_str(), nb.c_str(), c.n), c.ncmp) << na << " " << nb;
    EXPECT_EQ(sign(SU::cmp(w(c.a).c_str(), w(c.b).c_str())), c.cmp) << na << " " << nb;
    EXPECT_EQ(sign(SU::ncmp(w(c.a).c_str(), w(c.b).c_str(), c.n)), c.ncmp) << na << " " << nb;
  }
  // A unit above 0x7FFF compares as a large unsigned value.
  EXPECT_GT(SU::cmp(w(u"\uffff").c_str(), w(u"a").c_str()), 0);
}

TEST(StringUtils, SearchesInBothWidths) {
  const char* s = "abcabc";
  const VDWString ws = w(u"abcabc");
  EXPECT_EQ(SU::len(s), 6);
  EXPECT_EQ(SU::len(ws.c_str()), 6);
  EXPECT_EQ(SU::str(s, "ca"), s + 2);
  EXPECT_EQ(SU::str(ws.c_str(), w(u"ca").c_str()), ws.c_str() + 2);
  // An empty needle matches at the start; a needle longer than the text finds nothing, even when
  // the whole text matches its beginning.
  EXPECT_EQ(SU::str(ws.c_str(), w(u"").c_str()), ws.c_str());
  EXPECT_EQ(SU::str(ws.c_str(), w(u"cab!").c_str()), nullptr);
  EXPECT_EQ(SU::str(ws.c_str(), w(u"abcabcd").c_str()), nullptr);
  EXPECT_EQ(SU::chr(s, 'b'), s + 1);
  EXPECT_EQ(SU::chr(ws.c_str(), 'b'), ws.c_str() + 1);
  // 0x10000 + 'b' is 0x10062, which cut to 16 bits is 0x62, the code of 'b'.
  EXPECT_EQ(SU::chr(ws.c_str(), 0x10000 + 'b'), ws.c_str() + 1);  // low 16 bits
  // Searching for zero finds the terminator itself, just past the 6 units.
  EXPECT_EQ(SU::chr(ws.c_str(), 0), ws.c_str() + 6);
  EXPECT_EQ(SU::chr(ws.c_str(), 'z'), nullptr);
  EXPECT_EQ(SU::rchr(s, 'b'), s + 4);
  EXPECT_EQ(SU::rchr(ws.c_str(), 'b'), ws.c_str() + 4);
  EXPECT_EQ(SU::rchr(ws.c_str(), 'z'), nullptr);
  EXPECT_EQ(SU::spn(ws.c_str(), w(u"ba").c_str()), 2u);
  EXPECT_EQ(SU::cspn(ws.c_str(), w(u"c").c_str()), 2u);
  EXPECT_EQ(SU::cspn(ws.c_str(), w(u"xyz").c_str()), 6u);
  EXPECT_EQ(SU::pbrk(ws.c_str(), w(u"xc").c_str()), ws.c_str() + 2);
  EXPECT_EQ(SU::pbrk(ws.c_str(), w(u"xy").c_str()), nullptr);
  // Only the agreement of the two forms is tested, because the order itself may depend on the
  // locale.
  EXPECT_EQ(SU::coll(w(u"a").c_str(), w(u"b").c_str()) < 0, SU::coll("a", "b") < 0);
}

TEST(StringUtils, CopyAndAppendWriteExactlyTheUnitsTheySay) {
  unsigned short d[8];
  const VDWString ab = w(u"ab"), abcd = w(u"abcd");
  // 0x7777 marks untouched units, so one write too many shows up.
  std::fill(d, d + 8, 0x7777);
  // Text shorter than n is padded with zeros up to n.
  SU::ncpy(d, ab.c_str(), 4);
  EXPECT_EQ(VDWString(d, d + 5), (VDWString{'a', 'b', 0, 0, 0x7777}));
  std::fill(d, d + 8, 0x7777);
  SU::ncpy(d, abcd.c_str(), 2);
  EXPECT_EQ(VDWString(d, d + 3), (VDWString{'a', 'b', 0x7777}));  // no terminator
  SU::cpy(d, ab.c_str());
  SU::cat(d, ab.c_str());
  EXPECT_EQ(VDWString(d), w(u"abab"));
  // Unlike ncpy, ncat adds a terminator after the 2 units it takes, and the comparison below
  // relies on it.
  SU::ncat(d, abcd.c_str(), 2);
  EXPECT_EQ(VDWString(d), w(u"ababab"));

  char n[8];
  std::memset(n, 'x', sizeof n);
  SU::ncpy(n, "ab", 4);
  EXPECT_EQ(std::string(n, 5), std::string("ab\0\0x", 5));
  std::memset(n, 'x', sizeof n);
  SU::ncpy(n, "abcd", 2);
  EXPECT_EQ(std::string(n, 3), "abx");
  SU::cpy(n, "ab");
  SU::ncat(n, "cdef", 2);
  EXPECT_STREQ(n, "abcd");
}

TEST(StringUtils, NumbersToAndFromText) {
  const int values[] = {-42, 0, 7, INT_MAX, INT_MIN};
  const char* texts[] = {"-42", "0", "7", "2147483647", "-2147483648"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(SU::itoa(values[i]), texts[i]);
    // Starts filled so that appending instead of replacing would show.
    std::string s = "old";
    SU::itoa(values[i], s);
    EXPECT_EQ(s, texts[i]);
    VDWString ws = w(u"old");
    SU::itoa(values[i], ws);
    EXPECT_EQ(ws, SU::towcs(texts[i]));
  }
  // Parsing skips leading blanks and stops at the first character that does not fit: in "2.5e1"
  // atol stops at the point and gives 2, while atod reads on to 25. Text without a number gives 0,
  // and a value too large for long gives LONG_MAX.
  struct Case {
    const char* text;
    long l;
    double d;
  } cases[] = {
      {"  12abc", 12, 12.0},
      {"abc", 0, 0.0},
      {"", 0, 0.0},
      {"-7", -7, -7.0},
      {"2.5e1", 2, 25.0},
      {"+3x", 3, 3.0},
      {"99999999999999999999999", LONG_MAX, 1e23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SU::atol(std::string(c.text)), c.l) << c.text;
    EXPECT_EQ(SU::atol(SU::towcs(c.text)), c.l) << c.text;
    EXPECT_DOUBLE_EQ(SU::atod(std::string(c.text)), c.d) << c.text;
    EXPECT_DOUBLE_EQ(SU::atod(SU::towcs(c.text)), c.d) << c.text;
  }
}

TEST(StringUtils, CaseMappingAndCaseInsensitiveComparison) {
  EXPECT_EQ(SU::toUpper("a1-b"), "A1-B");
  EXPECT_EQ(SU::toLower("MiXeD.TIF"), "mixed.tif");
  EXPECT_EQ(SU::toLower(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(SU::toUpper(static_cast<const unsigned short*>(nullptr)), VDWString());
  EXPECT_EQ(SU::toUpper(w(u"a1-b").c_str()), w(u"A1-B"));
  EXPECT_EQ(SU::toLower(w(u"ABC").c_str()), w(u"abc"));

  // "a_" against "aB" settles which way case is folded: '_' is 0x5F, below 'b' (0x62) but above
  // 'B' (0x42), so -1 requires folding to lower case.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"a_", "aB", -1}, {"IMG.JPG", "img.jpg", 0}, {"abc", "abd", -1}, {"b", "A", 1},
      {"ab", "a", 1},    {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(SU::compare_no_case(c.a, c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(SU::compare_no_case(std::string(c.a), std::string(c.b))), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(SU::compare_no_case(SU::towcs(c.a).c_str(), SU::towcs(c.b).c_str())), c.sign) << c.a;
    EXPECT_EQ(sign(SU::compare_no_case(SU::towcs(c.a), SU::towcs(c.b))), c.sign) << c.a << " " << c.b;
  }
  // The string-object forms stop at an embedded zero.
  EXPECT_EQ(SU::compare_no_case(std::string("ab\0x", 4), std::string("AB\0y", 4)), 0);
  EXPECT_EQ(SU::compare_no_case(VDWString{'a', 0, 'x'}, VDWString{'A', 0, 'y'}), 0);
}

TEST(StringUtils, WidthConversions) {
  EXPECT_EQ(SU::towcs("abc"), (VDWString{0x61, 0x62, 0x63}));
  EXPECT_EQ(SU::tostr(SU::towcs("abc")), "abc");
  EXPECT_EQ(SU::towcs(static_cast<const char*>(nullptr)), VDWString());
  EXPECT_EQ(SU::tostr(static_cast<const unsigned short*>(nullptr)), "");
  EXPECT_EQ(SU::towcs(std::string("a\0b", 3)), w(u"a"));
  EXPECT_EQ(SU::tostr(VDWString{'a', 0, 'b'}), "a");
  // Bytes above 0x7F map to the units of the same value and back.
  EXPECT_EQ(SU::towcs("\xe9"), VDWString{0xE9});
  EXPECT_EQ(SU::tostr(VDWString{0xE9}), "\xe9");
  // A unit with no narrow form becomes a zero byte, which ends the text.
  EXPECT_EQ(SU::tostr(w(u"ab\u4e2dcd")), "ab");
  // A std::string passed to tostr keeps its embedded zero, whereas the conversions between widths
  // above end there.
  EXPECT_EQ(SU::tostr(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(SU::tovdstr(w(u"xy")), "xy");
  EXPECT_EQ(SU::tovdstr("xy"), "xy");
  EXPECT_EQ(SU::towcs(w(u"\u4e2d").c_str()), w(u"\u4e2d"));
}

}  // namespace
