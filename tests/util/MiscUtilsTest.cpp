/*
 * Checks the hex conversions in both directions and the version text. bin2hex writes two digits
 * per byte and hex2bin reads them back pair by pair, both into memory the caller has sized.
 * Version strings are compared with the message texts and with literal results.
 */
#include <vandrel/util/MiscUtils.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "common/MessageFormat.h"

using namespace Vandrel;

namespace {

TEST(MiscUtils, Bin2HexWritesTwoUpperCaseDigitsPerByte) {
  const unsigned char two[] = {0x0A, 0xFF};
  char out[5] = "????";
  MiscUtils::bin2hex(two, two + 2, out);
  EXPECT_STREQ(out, "0AFF");  // and no terminator of its own: out[4] was already zero
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  std::string hex(512, '?'), expected;
  MiscUtils::bin2hex(all, all + 256, hex.data());
  char pair[3];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(pair, sizeof pair, "%.2X", i);
    expected += pair;
  }
  EXPECT_EQ(hex, expected);
}

TEST(MiscUtils, Hex2BinReadsWholePairs) {
  // An odd last digit is dropped: "abc" gives only 0xAB. A pair is read up to its first non-digit,
  // so "zz1zz1" splits into zz, 1z, z1 and gives 0, 1, 0.
  struct Case {
    std::string text;
    std::vector<int> bytes;
  } cases[] = {
      {"0aFF", {0x0A, 0xFF}}, {"", {}}, {"7", {}}, {"abc", {0xAB}}, {"zz1zz1", {0, 1, 0}}, {"09fA", {0x09, 0xFA}},
  };
  for (const Case& c : cases) {
    // One spare byte of 0xEE shows a write beyond the pairs, and gives the cases with no bytes a
    // real buffer too.
    std::vector<unsigned char> out(c.bytes.size() + 1, 0xEE);
    MiscUtils::hex2bin(c.text.data(), c.text.data() + c.text.size(), out.data());
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
    EXPECT_EQ(out.back(), 0xEE) << c.text << ": wrote past its pairs";
  }
}

TEST(MiscUtils, VersionStringsFromTheMessageTexts) {
  EXPECT_EQ(MiscUtils::makeVersionString(1, 2, 3), formatMessage(VD_MSG_VERSION_THREE, 1ul, 2ul, 3ul));
  EXPECT_EQ(MiscUtils::makeVersionString(10, 0), formatMessage(VD_MSG_VERSION_TWO, 10ul, 0ul));
  EXPECT_EQ(MiscUtils::makeVersionString(1, 2, 3), "1.2.3");
  const std::string big = std::to_string(ULONG_MAX);
  EXPECT_EQ(MiscUtils::makeVersionString(ULONG_MAX, ULONG_MAX, ULONG_MAX), big + "." + big + "." + big);
}

}  // namespace
