/*
 * Pins the rules of one metadata value: the conversions its type allows, what an assignment leaves
 * in its number, when two values are equal, and its bytes in a stream. For conversions, convert()
 * tries eight numeric targets and notes a refusal as NaN, which expectSame() then reads as a
 * required refusal. For streams, saved() writes and VD_loadFrom reads back in the same byte order.
 */
#include <vandrel/metadata/MetadataValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

using namespace Vandrel;
using V = MetadataValue;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string saved(const V& v, Endian order) {
  std::ostringstream out;
  VD_saveTo(out, v, order);
  return out.str();
}

// Each conversion as a double, or NaN when it throws "Bad cast in metadata".
struct Conversions {
  // A double holds every float and 32-bit integer exactly, so one field type records all eight
  // results without loss.
  double uc, us, ul, c, s, l, f, d;
};

double attempt(const std::function<double()>& convert) {
  try {
    return convert();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Bad cast in metadata");
    return std::nan("");
  }
}

Conversions convert(const V& v) {
  // The inner cast picks the conversion under test and the outer one just widens its result. The
  // order must match the fields of Conversions.
  return {attempt([&] { return static_cast<double>(static_cast<unsigned char>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<unsigned short>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<unsigned long>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<char>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<short>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<long>(v)); }),
          attempt([&] { return static_cast<double>(static_cast<float>(v)); }),
          attempt([&] { return static_cast<double>(v); })};
}

void expectSame(double actual, double expected, const char* what, int row) {
  // NaN is unequal to itself, so a refusal needs isnan on both sides.
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << " of case " << row << " gave " << actual;
  else
    EXPECT_EQ(actual, expected) << what << " of case " << row;
}

TEST(MetadataValue, ConversionsStayWithinTheirFamily) {
  const double no = std::nan("");
  // A value converts to its own type and to wider ones of the same signedness; integers also go to
  // float and double, a float to double, a double to nothing else, a text to no number. As a
  // float, 4294967295 rounds to 4294967296. The lowest 32-bit long is written as a subtraction
  // because its magnitude does not fit a 32-bit long.
  const struct {
    V value;
    V::tagType type;
    Conversions expected;
  } cases[] = {
      {V(), V::TYPE_UNKNOWN, {no, no, no, no, no, no, no, no}},
      {V(static_cast<unsigned char>(200)), V::TYPE_BYTE, {200, 200, 200, no, no, no, 200, 200}},
      {V(static_cast<unsigned short>(65535)), V::TYPE_SHORT, {no, 65535, 65535, no, no, no, 65535, 65535}},
      {V(4294967295ul), V::TYPE_LONG, {no, no, 4294967295.0, no, no, no, 4294967296.0, 4294967295.0}},
      {V(static_cast<char>(-1)), V::TYPE_SBYTE, {no, no, no, -1, -1, -1, -1, -1}},
      {V(static_cast<short>(-2)), V::TYPE_SSHORT, {no, no, no, no, -2, -2, -2, -2}},
      {V(-2147483647l - 1), V::TYPE_SLONG, {no, no, no, no, no, -2147483648.0, -2147483648.0, -2147483648.0}},
      {V(0.25f), V::TYPE_FLOAT, {no, no, no, no, no, no, 0.25, 0.25}},
      {V(1.5), V::TYPE_DOUBLE, {no, no, no, no, no, no, no, 1.5}},
      {V("x"), V::TYPE_ASCII, {no, no, no, no, no, no, no, no}},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type(), c.type) << row;
    const Conversions got = convert(c.value);
    expectSame(got.uc, c.expected.uc, "unsigned char", row);
    expectSame(got.us, c.expected.us, "unsigned short", row);
    expectSame(got.ul, c.expected.ul, "unsigned long", row);
    expectSame(got.c, c.expected.c, "char", row);
    expectSame(got.s, c.expected.s, "short", row);
    expectSame(got.l, c.expected.l, "long", row);
    expectSame(got.f, c.expected.f, "float", row);
    expectSame(got.d, c.expected.d, "double", row);
    ++row;
  }
}

TEST(MetadataValue, TextsAndTheirConversion) {
  const V null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.type(), V::TYPE_ASCII);
  EXPECT_STREQ(static_cast<const char*>(null), "");
  EXPECT_STREQ(static_cast<const char*>(V("abc")), "abc");
  EXPECT_THROW((void)static_cast<const char*>(V(1.0)), Exception);
  EXPECT_THROW((void)static_cast<const char*>(V()), Exception);
  // A value's own text, short or long, assigned back to it.
  for (const char* t : {"abc", "a text longer than any short-string buffer holds"}) {
    V own(t);
    // The source is the very text being replaced, so it has to be copied before that storage is
    // changed or released.
    own = static_cast<const char*>(own);
    EXPECT_STREQ(static_cast<const char*>(own), t);
  }
}

TEST(MetadataValue, EveryAssignmentClearsTheWholeNumber) {
  // -1.0 leaves set bits in the high bytes, which a one-byte assignment alone would not clear.
  V v(-1.0);
  v = static_cast<unsigned char>(7);
  VD_MetadataNumber expected;
  // memcmp sees every byte, so those outside the assigned member have to be zero here too.
  std::memset(&expected, 0, sizeof expected);
  expected.ucharValue = 7;
  EXPECT_EQ(std::memcmp(&v.getValue(), &expected, sizeof expected), 0);
  v = "text";
  std::memset(&expected, 0, sizeof expected);
  EXPECT_EQ(std::memcmp(&v.getValue(), &expected, sizeof expected), 0);
  v = static_cast<short>(-3);
  EXPECT_EQ(v.type(), V::TYPE_SSHORT);
  EXPECT_EQ(v.getValue().shortValue, -3);
  // -3 is 0xFFFD in 16 bits; read through the wider member on a little-endian host, leftovers
  // would show above it.
  EXPECT_EQ(v.getValue().ulongValue, 0xFFFDu);  // upper bytes stay zero
}

TEST(MetadataValue, LongsKeepTheirLow32Bits) {
  // Bit 32 drops out: 0x1FFFFFFFF becomes 0xFFFFFFFF. Below, 0x180000000 becomes 0x80000000, which
  // as a signed 32-bit number is -2147483648.
  EXPECT_EQ(static_cast<unsigned long>(V(0x1FFFFFFFFul)), 0xFFFFFFFFul);
  EXPECT_EQ(static_cast<long>(V(static_cast<long>(0x180000000l))), -2147483648l);
}

TEST(MetadataValue, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Types have to match as well as numbers, so 1.0f and 1.0 differ. A NaN counts as equal to a
  // number, and an unset value equals nothing.
  const struct {
    V a, b;
    bool equal;
  } cases[] = {
      {V(1.0f), V(1.0), false},
      {V(7l), V(7l), true},
      {V(7l), V(7ul), false},
      {V(7l), V(8l), false},
      {V("ab"), V("ab"), true},
      {V("ab"), V("abc"), false},
      {V(nan), V(2.0), true},
      {V(static_cast<char>(-1)), V(static_cast<char>(-1)), true},
      {V(static_cast<unsigned short>(1)), V(static_cast<unsigned short>(2)), false},
      {V(), V(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << "case " << &c - cases;
  const V unset;
  EXPECT_FALSE(unset == unset);
}

TEST(MetadataValue, StreamLayout) {
  // The type code comes first; an unset value writes nothing more. A text's length counts its
  // ending zero and stays big-endian in little-endian output too. Longs take four bytes: -2 gives
  // FF FF FF FE.
  EXPECT_EQ(saved(V(), ENDIAN_BIG), bytes({0x0B}));
  EXPECT_EQ(saved(V("ab"), ENDIAN_LITTLE), bytes({5, 0, 0, 0, 3, 'a', 'b', 0}));
  EXPECT_EQ(saved(V(static_cast<unsigned short>(0x0102)), ENDIAN_LITTLE), bytes({2, 2, 1}));
  EXPECT_EQ(saved(V(static_cast<long>(-2)), ENDIAN_BIG), bytes({10, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(saved(V(1.0), ENDIAN_BIG), bytes({7, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(saved(V(static_cast<char>(-1)), ENDIAN_BIG), bytes({8, 0xFF}));
}

TEST(MetadataValue, RoundTripsEveryTypeInBothOrders) {
  const V values[] = {V(static_cast<unsigned char>(200)),
                      V(static_cast<unsigned short>(60000)),
                      V(4000000000ul),
                      V("a text"),
                      V(-2.5f),
                      V(1e300),
                      V(static_cast<char>(-100)),
                      V(static_cast<short>(-30000)),
                      V(-2000000000l),
                      V("")};
  for (Endian order : {ENDIAN_BIG, ENDIAN_LITTLE})
    for (const V& v : values) {
      std::istringstream in(saved(v, order));
      // Starts as a double of another value, so that a load which changes nothing is noticed.
      V back(3.0);
      VD_loadFrom(in, &back, order);
      EXPECT_TRUE(back == v) << "type " << v.type() << " order " << order;
      // Nothing may be left over, or the next value in a stream would be read from the wrong
      // place.
      EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
}

TEST(MetadataValue, ReadingLeavesTheValueOnUnsetTypesAndFailures) {
  for (int type : {4, 11, 0, 12, 0x80}) {
    // Only the type code may be consumed: tellg() gives 1 and "rest" is still there for the
    // caller.
    std::istringstream in(std::string(1, static_cast<char>(type)) + "rest");
    V v(5l);
    VD_loadFrom(in, &v, ENDIAN_BIG);
    EXPECT_EQ(v.type(), V::TYPE_SLONG) << type;
    EXPECT_EQ(static_cast<long>(v), 5) << type;
    EXPECT_EQ(in.tellg(), 1) << type;
  }
  // A payload cut short: IOException, the value as it was.
  for (const std::string& cut : {bytes({3, 0, 0, 1}), bytes({5, 0, 0, 0, 9, 'a'}), bytes({7})}) {
    std::istringstream in(cut);
    V v(5l);
    EXPECT_THROW(VD_loadFrom(in, &v, ENDIAN_BIG), IOException);
    EXPECT_EQ(static_cast<long>(v), 5);
  }
}

}  // namespace
