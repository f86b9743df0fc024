/*
 * Pins the stored form of scalars, strings and sequences by comparing written streams with literal
 * bytes, then reads them back in both byte orders. A string's count stays big-endian whichever
 * order is asked for, while a sequence's count follows the order of its elements. Short and
 * damaged input must end in an IOException.
 */
#include <vandrel/common/Serializable.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "common/StreamCodec.h"

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

// Taking ints lets callers list values such as 0xFF without a narrowing error, and appending one
// by one keeps embedded zeros.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

template <class T>
std::string saved(T value, Endian order) {
  std::ostringstream out;
  VD_saveTo(out, value, order);
  return out.str();
}

TEST(Serializable, ScalarLayouts) {
  // Neither 0 here nor 7 further down is rejected as an order: both give big-endian bytes.
  const Endian zero = static_cast<Endian>(0);
  EXPECT_EQ(saved<short>(0x0102, ENDIAN_BIG), bytes({1, 2}));
  EXPECT_EQ(saved<short>(0x0102, ENDIAN_LITTLE), bytes({2, 1}));
  EXPECT_EQ(saved<short>(0x0102, zero), bytes({1, 2}));
  // A long takes four bytes in the stream, whatever its size in memory: 258 is 0x00000102.
  EXPECT_EQ(saved<unsigned long>(258, ENDIAN_BIG), bytes({0, 0, 1, 2}));
  EXPECT_EQ(saved<unsigned long>(258, ENDIAN_LITTLE), bytes({2, 1, 0, 0}));
  EXPECT_EQ(saved<long>(-2, ENDIAN_BIG), bytes({0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(saved<int>(0x01020304, static_cast<Endian>(7)), bytes({1, 2, 3, 4}));
  EXPECT_EQ(saved<float>(1.0f, ENDIAN_BIG), bytes({0x3F, 0x80, 0, 0}));
  EXPECT_EQ(saved<double>(1.0, ENDIAN_LITTLE), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // A long double is stored in the eight bytes of a double, so precision beyond a double's does
  // not survive; the 0.5 used in the round trip is exact in both.
  EXPECT_EQ(saved<long double>(1.0L, ENDIAN_BIG), bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(saved<bool>(true, ENDIAN_LITTLE), bytes({1}));
  EXPECT_EQ(saved<char>('a', ENDIAN_LITTLE), "a");
  EXPECT_EQ(saved<unsigned short>(0xFFFE, ENDIAN_LITTLE), bytes({0xFE, 0xFF}));
}

template <class T>
T roundTrip(T value, Endian order) {
  std::istringstream in(saved(value, order));
  T back{};
  VD_loadFrom(in, &back, order);
  return back;
}

TEST(Serializable, ScalarsRoundTripInBothOrders) {
  for (Endian order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
    EXPECT_EQ(roundTrip<long>(-123456, order), -123456);
    // This value is above the signed 32-bit maximum, so widening it through a signed type would
    // change it.
    EXPECT_EQ(roundTrip<unsigned long>(4000000000ul, order), 4000000000ul);
    EXPECT_EQ(roundTrip<int>(std::numeric_limits<int>::min(), order), std::numeric_limits<int>::min());
    EXPECT_EQ(roundTrip<short>(-2, order), -2);
    EXPECT_EQ(roundTrip<unsigned char>(200, order), 200);
    EXPECT_EQ(roundTrip<float>(-3.25f, order), -3.25f);
    EXPECT_EQ(roundTrip<double>(1e300, order), 1e300);
    EXPECT_EQ(roundTrip<long double>(0.5L, order), 0.5L);
  }
}

TEST(Serializable, BoolReadsAnyNonZeroAsTrue) {
  std::istringstream in(bytes({2, 0}));
  bool b = false;
  VD_loadFrom(in, &b, ENDIAN_BIG);
  EXPECT_TRUE(b);
  VD_loadFrom(in, &b, ENDIAN_BIG);
  EXPECT_FALSE(b);
}

TEST(Serializable, ShortReadThrowsAndLeavesTheTarget) {
  // Three bytes are one short of a long. The target may be assigned only after the whole value has
  // arrived, hence the untouched 77.
  std::istringstream in(bytes({1, 2, 3}));
  long target = 77;
  EXPECT_THROW(VD_loadFrom(in, &target, ENDIAN_BIG), IOException);
  EXPECT_EQ(target, 77);
}

TEST(Serializable, ReadFailureWithContextNamesIt) {
  std::istringstream in("");
  EXPECT_IO_ERROR(codec::readScalar<int>(in, "header", ENDIAN_BIG), ReadError,
                  std::string(VD_GetMessageString(VD_MSG_IO_READ)) + " header");
}

TEST(Serializable, WritingToAFailedStreamThrows) {
  std::ostringstream out;
  out.setstate(std::ios::failbit);
  EXPECT_THROW(VD_saveTo(out, 1, ENDIAN_BIG), IOException);
  EXPECT_THROW(codec::writeCountedString(out, "x"), IOException);
}

TEST(Serializable, CountedStrings) {
  for (Endian order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
    std::ostringstream out;
    codec::writeValue(out, std::string("abc"), order);
    // The count is 4 for three characters because it includes the terminating zero.
    EXPECT_EQ(out.str(), bytes({0, 0, 0, 4, 'a', 'b', 'c', 0}));
  }
  std::ostringstream empty;
  codec::writeCountedString(empty, "");
  EXPECT_EQ(empty.str(), bytes({0, 0, 0, 1, 0}));

  // All five counted bytes are consumed although the text stops at the first zero, so the position
  // is 4 + 5 = 9 and the next read would start at 'z'.
  std::istringstream embedded(bytes({0, 0, 0, 5, 'a', 0, 'b', 'c', 0, 'z'}));
  EXPECT_EQ(codec::readCountedString(embedded), "a");
  EXPECT_EQ(embedded.tellg(), 9);
  // With no zero among the counted bytes, all of them belong to the text.
  std::istringstream unterminated(bytes({0, 0, 0, 2, 'x', 'y'}));
  EXPECT_EQ(codec::readCountedString(unterminated), "xy");
  std::istringstream zero(bytes({0, 0, 0, 0, 'q'}));
  EXPECT_EQ(codec::readCountedString(zero), "");
}

TEST(Serializable, DamagedCountsFailOnTheStream) {
  // The count claims about 4 GB and two bytes follow. The failure has to come from the stream
  // running dry, not from reserving the claimed size.
  std::istringstream hugeString(bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}));
  EXPECT_THROW(codec::readCountedString(hugeString), IOException);
  std::istringstream hugeSequence(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}));
  std::vector<int> values;
  EXPECT_THROW(codec::readSequence(hugeSequence, values, ENDIAN_BIG), IOException);
  EXPECT_EQ(values.size(), 1u);  // what could be read was kept
  // The outer and the inner count are both 0x7FFFFFFF, so neither level may trust its count for an
  // allocation.
  std::istringstream nested(bytes({0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  std::vector<std::vector<std::string>> deep;
  EXPECT_THROW(codec::readSequence(nested, deep, ENDIAN_BIG), IOException);
}

TEST(Serializable, Sequences) {
  std::ostringstream emptyOut;
  codec::writeSequence(emptyOut, std::vector<int>{}, ENDIAN_LITTLE);
  EXPECT_EQ(emptyOut.str(), bytes({0, 0, 0, 0}));

  const std::vector<std::vector<short>> nested{{1, 2}, {}, {3}};
  std::ostringstream out;
  codec::writeSequence(out, nested, ENDIAN_LITTLE);
  // Read in fours for counts and twos for shorts: 3 elements; 2 shorts, 1 and 2; 0 shorts; 1
  // short, 3.
  EXPECT_EQ(out.str(), bytes({3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0}));
  std::istringstream in(out.str());
  // The target starts longer than the stream's three elements and holds other values; reading must
  // replace its contents, not append or leave a tail.
  std::vector<std::vector<short>> back{{9, 9, 9}, {9}, {9}, {9}, {9}};
  codec::readSequence(in, back, ENDIAN_LITTLE);
  EXPECT_EQ(back, nested);

  std::ostringstream strings;
  codec::writeSequence(strings, std::vector<std::string>{"a", ""}, ENDIAN_BIG);
  std::istringstream sin(strings.str());
  std::vector<std::string> sback;
  codec::readSequence(sin, sback, ENDIAN_BIG);
  EXPECT_EQ(sback, (std::vector<std::string>{"a", ""}));
}

}  // namespace
