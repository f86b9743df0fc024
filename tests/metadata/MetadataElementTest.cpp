/*
 * Pins how an element gets its shape from its constructor, how it indexes and compares its cells,
 * and which bytes it has in a stream. The shape tests walk tables of cases and also ask for what
 * has to be refused, such as a row past the last. The stream tests write through saved() and read
 * with VD_loadFrom in the same byte order, while bytes() spells out expected layouts and damaged
 * input by number.
 */
#include <vandrel/metadata/MetadataElement.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using namespace Vandrel;
using E = MetadataElement;

namespace {

// Appends one char at a time so that zero bytes stay in the string; values above 127, such as
// 0xFF, keep their bit pattern in the cast.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string saved(const E& e, Endian order) {
  std::ostringstream out;
  VD_saveTo(out, e, order);
  return out.str();
}

TEST(MetadataElement, ShapesAreCheckedBeforeCellsExist) {
  const std::string single =
      InvalidArgumentException("Single value MetadataElement must have width, height == 1").what();
  const std::string array = InvalidArgumentException("Array MetadataElement must have width > 1, height==1").what();
  const std::string table = InvalidArgumentException("Table MetadataElement must have width > 1, height > 1 ").what();
  const std::string illegal = InvalidArgumentException("Illegal dimensionality specified for MetadataElement").what();
  const std::string negative = "Error construction a dimension object: Cannot have negative dimensions";
  const struct {
    std::function<E()> make;
    std::string invalidArgument;  // empty: a GeometryException with `negative`
  } cases[] = {
      {[] { return E("K", 1, 1); }, table},
      {[] { return E("K", 5, 1); }, table},
      {[] { return E(std::string("K"), 1); }, array},
      {[] { return E("K", E::SINGLE_VALUE, 2, 1); }, single},
      {[] { return E("K", E::ARRAY, 3, 2); }, array},
      {[] { return E("K", static_cast<E::Dimensionality>(4), 1, 1); }, illegal},
      {[] { return E("K", static_cast<E::Dimensionality>(0), 2, 2); }, illegal},
      {[] { return E(std::string("K"), -1); }, ""},
      {[] { return E("K", E::ARRAY, 3, -1); }, ""},
  };
  // A negative size is reported ahead of a wrong shape: E::ARRAY with 3 by -1 also breaks height
  // == 1, yet must give the dimension error.
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "no exception for " << c.invalidArgument;
    } catch (const GeometryException& e) {
      EXPECT_TRUE(c.invalidArgument.empty()) << e.what();
      EXPECT_EQ(e.what(), negative);
    } catch (const InvalidArgumentException& e) {
      EXPECT_EQ(e.what(), c.invalidArgument);
    }
  }
}

TEST(MetadataElement, ConstructorsGiveTheirShape) {
  // width and height are what the element reports, rows and cells what indexing finds. A 3 by 4
  // table has 4 rows of 3 cells, so the first index runs over the height; a text reports 0 by 0
  // and still has one row with one cell.
  const struct {
    E e;
    E::Dimensionality d;
    int width, height;
    std::size_t rows, cells;
  } cases[] = {
      {E(), E::SINGLE_VALUE, 0, 0, 0, 0},
      {E("K"), E::SINGLE_VALUE, 1, 1, 1, 1},
      {E(std::string("K"), 3), E::ARRAY, 3, 1, 1, 3},
      {E("K", 2, 2), E::TABLE, 2, 2, 2, 2},
      {E("K", E::TABLE, 3, 4), E::TABLE, 3, 4, 4, 3},
      {E(std::string("K"), "text"), E::ARRAY, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.getDimensionality(), c.d);
    EXPECT_EQ(c.e.getDimensions(), _dimension<int>(c.width, c.height));
    if (c.rows == 0) {
      EXPECT_THROW(c.e[0], InvalidArgumentException);
      continue;
    }
    for (std::size_t r = 0; r < c.rows; ++r) EXPECT_EQ(c.e[static_cast<int>(r)].size(), c.cells);
    EXPECT_THROW(c.e[static_cast<int>(c.rows)], InvalidArgumentException);
    EXPECT_THROW(c.e[-1], InvalidArgumentException);
  }
  const E text(std::string("K"), "text");
  EXPECT_EQ(text.type(), MetadataValue::TYPE_ASCII);
  EXPECT_STREQ(static_cast<const char*>(*text), "text");
  EXPECT_EQ(E("K", 2, 2)[1][1].type(), MetadataValue::TYPE_UNKNOWN);
}

// Emptiness goes by the key, so E("K") is not empty although its cell is unset. On the default
// element type() still answers and a comparison is false, while reaching for the value throws.
TEST(MetadataElement, EmptyMeansAnEmptyKey) {
  const E none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.type(), MetadataValue::TYPE_UNKNOWN);
  EXPECT_THROW(*none, InvalidArgumentException);
  EXPECT_THROW(none.getMetadataValue(), InvalidArgumentException);
  EXPECT_FALSE(none == MetadataValue(1l));
  EXPECT_FALSE(E("K").empty());
}

TEST(MetadataElement, EqualOnlyOnceEveryCellIsSetAlike) {
  E a("K"), b("K");
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == a);
  *a = 5l;
  *b = 5l;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == MetadataValue(5l));
  EXPECT_FALSE(a == MetadataValue(5ul));
  *b = 6l;
  EXPECT_TRUE(a != b);
  E c("L");
  *c = 5l;
  EXPECT_FALSE(a == c);  // keys differ
  E copy(a);
  *a = 7l;
  EXPECT_EQ(static_cast<long>(*copy), 5);  // deep copy
}

TEST(MetadataElement, StreamLayout) {
  E e("K");
  *e = static_cast<unsigned char>(7);
  // In order: the row count, the cell count of the row, the cell as type code 1 and value 7, the
  // key length 2 for 'K' and its ending zero, the dimensionality byte, width and height. The key
  // length stays big-endian in both orders; the other counts follow the chosen one.
  EXPECT_EQ(saved(e, ENDIAN_BIG), bytes({0, 0, 0, 1, 0, 0, 0, 1, 1, 7, 0, 0, 0, 2, 'K', 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(saved(e, ENDIAN_LITTLE),
            bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 0, 0, 0, 2, 'K', 0, 1, 1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(MetadataElement, TableRoundTripsInBothOrders) {
  E t("TABLE", 3, 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) t[r][static_cast<std::size_t>(c)] = static_cast<long>(10 * r + c);
  t[1][2] = "last";
  for (Endian order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
    std::istringstream in(saved(t, order));
    E back;
    VD_loadFrom(in, &back, order);
    EXPECT_TRUE(back == t);
    EXPECT_EQ(static_cast<long>(back[1][0]), 10);
    EXPECT_EQ(back.getKey(), "TABLE");
  }
}

// Each count is only a claim until the bytes arrive. Reserving storage from one such as 0x7FFFFFFF
// could end in an allocation error where IOException is expected.
TEST(MetadataElement, DamagedStreamsFailWithoutHugeAllocations) {
  const std::string cases[] = {
      bytes({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 1, 7}),    // two billion rows, one present
      bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 11, 11}),  // four billion cells, two present
      bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 'K'}),     // key count far beyond the bytes
      bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0}),          // cut inside the dimensions
  };
  for (const std::string& c : cases) {
    std::istringstream in(c);
    E e;
    EXPECT_THROW(VD_loadFrom(in, &e, ENDIAN_BIG), IOException);
  }
  // What is read is taken as stored, unchecked: a dimensionality byte of 9, a width past the cells.
  std::istringstream in(bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1}));
  E e;
  // No rows, a key of just its ending zero, then 9, width 5 and height 1. With no cell to ask,
  // type() gives TYPE_UNKNOWN.
  VD_loadFrom(in, &e, ENDIAN_BIG);
  EXPECT_EQ(static_cast<int>(e.getDimensionality()), 9);
  EXPECT_EQ(e.getDimensions().getWidth(), 5);
  EXPECT_EQ(e.type(), MetadataValue::TYPE_UNKNOWN);
}

}  // namespace
