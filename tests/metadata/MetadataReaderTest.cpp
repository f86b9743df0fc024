/*
 * Checks what a store of elements answers when it is searched, iterated, compared, copied and
 * printed. Elements enter a ZolvarMetadata through storeOf() and are then observed through its
 * MetadataReader base. The expectations build on one rule: elements are sorted by key, and those
 * with the same key stay in insertion order. Printing tests compare the exact text caught from
 * standard output.
 */
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/metadata/ZolvarMetadata.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ExpectThrow.h"

using namespace Vandrel;
using E = MetadataElement;

namespace {

// The cell has to be set, as an element with an unset cell compares unequal even to itself.
E single(const char* key, long v) {
  E e(key);
  *e = v;
  return e;
}

ZolvarMetadata storeOf(const std::vector<E>& elements) {
  ZolvarMetadata z;
  z.insert(elements.data(), elements.data() + elements.size());
  return z;
}

// For prints that return: an exception would skip GetCapturedStdout and leave the capture open, so
// the test of a throwing print captures by hand.
std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

std::vector<long> valuesInOrder(const MetadataReader& r) {
  std::vector<long> v;
  // The first * gives the element, the second its cell, which must convert to long.
  for (auto it = r.begin(); it != r.end(); ++it) v.push_back(static_cast<long>(**it));
  return v;
}

TEST(MetadataReader, KeepsKeyOrderAndInsertionOrderWithinAKey) {
  const ZolvarMetadata z = storeOf({single("B", 3), single("A", 1), single("A", 2)});
  EXPECT_EQ(z.size(), 3);
  EXPECT_FALSE(z.empty());
  EXPECT_EQ(valuesInOrder(z), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(z.getKeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(printed([&] { z.printKeys(); }), "A\nB\n");
}

TEST(MetadataReader, Lookups) {
  const ZolvarMetadata z = storeOf({single("B", 3), single("A", 1), single("A", 2), single("AB", 4)});
  // Sorted, the store is A 1, A 2, AB 4, B 3. n counts on from the first match across key borders,
  // so "A" with 2 gives 4 and with 3 gives 3; past the end the empty element comes back, and a
  // negative n acts as 0.
  const struct {
    const char* key;
    int n;
    long value;  // 0: the empty element
  } cases[] = {
      {"A", 0, 1},  {"A", 1, 2}, {"A", 2, 4},  {"A", 3, 3}, {"A", 4, 0}, {"A", 1000, 0},
      {"A", -5, 1}, {"B", 0, 3}, {"AA", 0, 0}, {"C", 0, 0}, {"", 0, 0},  {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const E& e = z.getValue(c.key, c.n);
    if (c.value == 0) {
      EXPECT_TRUE(e.empty()) << (c.key ? c.key : "null") << " " << c.n;
    } else {
      EXPECT_EQ(static_cast<long>(*e), c.value) << c.key << " " << c.n;
    }
  }
  EXPECT_EQ(static_cast<long>(*z.getValue("A")), 1);
  EXPECT_TRUE(z.keyExists("AB"));
  EXPECT_FALSE(z.keyExists("C"));
  EXPECT_EQ(static_cast<long>(**z.find("B")), 3);
  EXPECT_TRUE(z.find("C") == z.end());
  EXPECT_TRUE(z.find(nullptr) == z.end());
}

TEST(MetadataReader, IteratorsMoveBothWays) {
  const ZolvarMetadata z = storeOf({single("A", 1), single("B", 2), single("C", 3)});
  MetadataReader::const_iterator it = z.begin();
  const MetadataReader::const_iterator before = it++;
  EXPECT_EQ(static_cast<long>(**before), 1);
  EXPECT_EQ(static_cast<long>(**it), 2);
  EXPECT_EQ(static_cast<long>(**(++it)), 3);
  EXPECT_TRUE(++it == z.end());
  // it stands at the end here, so the step back lands on "C" with 3.
  const MetadataReader::const_iterator last = --it;
  EXPECT_EQ(static_cast<long>(**(it--)), 3);
  EXPECT_EQ(static_cast<long>(**it), 2);
  EXPECT_EQ(static_cast<long>(**last), 3);  // a copy does not follow the original
  MetadataReader::const_iterator assigned = z.begin();
  assigned = last;
  EXPECT_TRUE(assigned == last);
  EXPECT_TRUE(assigned != it);
}

TEST(MetadataReader, Includes) {
  const ZolvarMetadata abe = storeOf({single("A", 1), single("B", 1), single("E", 1)});
  // Inclusion looks at keys alone: other values and repeated keys do not matter. The missing keys
  // lie in a gap (D), past the last key (F) and before the first (0), so the search misses in
  // three different places.
  const struct {
    std::vector<E> other;
    bool included;
  } cases[] = {
      {{single("A", 9), single("A", 8), single("E", 7)}, true},
      {{single("D", 1)}, false},
      {{}, true},
      {{single("A", 1), single("F", 1)}, false},
      {{single("0", 1)}, false},
      {{single("E", 1), single("E", 1)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(abe.includes(storeOf(c.other)), c.included) << c.other.size();
  EXPECT_FALSE(storeOf({}).includes(abe));
  EXPECT_TRUE(MetadataReader().includes(MetadataReader()));
}

TEST(MetadataReader, EqualityFollowsElementEquality) {
  const ZolvarMetadata a = storeOf({single("A", 1), single("B", 2)});
  EXPECT_TRUE(a == storeOf({single("B", 2), single("A", 1)}));
  EXPECT_FALSE(a == storeOf({single("A", 1), single("B", 3)}));
  EXPECT_FALSE(a == storeOf({single("A", 1)}));
  // The store holds one element whose cell is unset, so even comparing it with itself is false.
  const ZolvarMetadata unset = storeOf({E("A")});
  EXPECT_FALSE(unset == unset);
}

TEST(MetadataReader, CopiesAreDeepAndDefaultReadersAreEmpty) {
  ZolvarMetadata z = storeOf({single("A", 1)});
  const MetadataReader plain(z);
  ZolvarMetadata copy(z);
  // &more and &more + 1 form a range of one element. Inserting it into z twice adds it twice,
  // which gives 3.
  const E more = single("B", 2);
  copy.insert(&more, &more + 1);
  z.insert(&more, &more + 1);
  z.insert(&more, &more + 1);
  EXPECT_EQ(plain.size(), 1);
  EXPECT_EQ(copy.size(), 2);
  EXPECT_EQ(z.size(), 3);
  MetadataReader assigned;
  assigned = z;
  MetadataReader& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned.size(), 3);

  const MetadataReader none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0);
  EXPECT_TRUE(none.getValue("A").empty());
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_TRUE(none.getKeys().empty());
  EXPECT_TRUE(z.includes(none));
  const MetadataReader noneCopy(none);
  EXPECT_TRUE(noneCopy == none);
  EXPECT_EQ(printed([&] { none.printMetadata(); }), "");
}

TEST(MetadataReader, ZolvarStoreStaysFillableAfterAssignmentThroughItsBase) {
  const E a = single("A", 1), b = single("B", 2);
  const ZolvarMetadata filled = storeOf({a});
  const struct {
    MetadataReader source;
    int size;  // after inserting "B"
  } cases[] = {{MetadataReader(), 1}, {MetadataReader(filled), 2}};
  for (const auto& c : cases) {
    ZolvarMetadata z;
    MetadataReader& base = z;
    base = c.source;  // installs no store, or a plain one
    // The insert has to work on whatever the assignment left behind: 0 + 1 elements from the empty
    // source, 1 + 1 from the filled one.
    z.insert(&b, &b + 1);
    EXPECT_EQ(z.size(), c.size);
    EXPECT_EQ(static_cast<long>(*z.getValue("B")), 2);
    // Drops "B" again, so the copy and the assignment below start from 0 or 1 element, which is
    // size - 1.
    base = c.source;
    const ZolvarMetadata copy(z);
    ZolvarMetadata assigned;
    assigned = z;
    EXPECT_EQ(copy.size(), c.size - 1);
    EXPECT_EQ(assigned.size(), c.size - 1);
  }
}

TEST(MetadataReader, PrintProperties) {
  E shorts(std::string("S"), 4);
  for (auto& cell : shorts[0]) cell = static_cast<short>(1);
  // One set cell is enough for the printed type; the sizes print as width, then height, here
  // [2][3].
  E table("T", E::TABLE, 2, 3);
  *table = 1.5;
  E unset(std::string("U"), 2);
  const ZolvarMetadata z =
      storeOf({shorts, table, single("L", 1), E(std::string("X"), "text"), unset, E("F", E::SINGLE_VALUE, 1, 1)});
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"S", "Key: S --- Value Type: signed short [4]\n"}, {"T", "Key: T --- Value Type: double [2][3]\n"},
      {"L", "Key: L --- Value Type: signed long\n"},      {"X", "Key: X --- Value Type: ascii string [0]\n"},
      {"U", "Key: U --- Value Type: Unknown [2]\n"},      {"missing", "Key: missing --- No Properties Available\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed([&] { z.printProperties(c.key); }), c.expected);
}

TEST(MetadataReader, PrintMetadata) {
  E twelve(std::string("IMAGE::COUNTS"), 12);
  // Gives 238 to 249. Twelve values also need a second output line, since one line takes ten.
  for (int i = 0; i < 12; ++i) twelve[0][static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 250 - 12);
  E version(std::string("IMAGE::COMPRESSION_VERSION"), 3);
  version[0][0] = 2l;
  version[0][1] = 1l;
  version[0][2] = 0l;
  E chars(std::string("C"), 2);
  chars[0][0] = 'x';
  chars[0][1] = static_cast<char>('y');
  E floats("F", 2, 2);
  floats[0][0] = 0.5f;
  floats[0][1] = 3.0f;
  E mixed(std::string("M"), 2);  // an unsigned short row may hold bytes
  mixed[0][0] = static_cast<unsigned short>(7);
  mixed[0][1] = static_cast<unsigned char>(8);
  // Inserted out of order, printed by key. Of the 2 by 2 table only the first row appears, with
  // its width as the count; a text counts 0 because its width is 0; the unset "Z" ends after its
  // count, without a type line. Unsigned chars print as numbers, chars as characters.
  const ZolvarMetadata z = storeOf({version, twelve, chars, E(std::string("A"), "some text"), floats, E("Z"), mixed});
  EXPECT_EQ(printed([&] { z.printMetadata(); }),
            "Key: A\n\t--- 0 Value(s): some text\n\t--- Type: ascii string\n\n"
            "Key: C\n\t--- 2 Value(s): \n\t Values( 0 to 1 ):  x y \n\t--- Type: signed char\n\n"
            "Key: F\n\t--- 2 Value(s): \n\t Values( 0 to 1 ):  0.5 3 \n\t--- Type: float\n\n"
            "Key: IMAGE::COMPRESSION_VERSION\n\t--- 3 Value(s): \n\t Values( 0 to 2 ):  2 1 0 \n"
            "\t--- Type: signed long\n\n"
            "Key: IMAGE::COUNTS\n\t--- 12 Value(s): \n\t Values( 0 to 9 ):  238 239 240 241 242 243 244 245 246 "
            "247 \n\t Values( 10 to 11 ):  248 249 \n\t--- Type: unsigned char\n\n"
            "Key: M\n\t--- 2 Value(s): \n\t Values( 0 to 1 ):  7 8 \n\t--- Type: unsigned short\n\n"
            "Key: Z\n\t--- 1 Value(s): \n");
}

TEST(MetadataReader, PrintMetadataStopsAtACellOfAnotherFamily) {
  E bad(std::string("B"), 3);
  bad[0][0] = 1l;
  // The first cell settles the conversion for the row as signed long, which an unsigned long
  // refuses. What was printed before, the 1, stays in the output, and the third cell is not
  // reached.
  bad[0][1] = 2ul;
  bad[0][2] = 3l;
  const ZolvarMetadata z = storeOf({bad});
  testing::internal::CaptureStdout();
  EXPECT_THROW_MSG(z.printMetadata(), Exception, "Bad cast in metadata");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Key: B\n\t--- 3 Value(s): \n\t Values( 0 to 2 ):  1 ");
}

}  // namespace
