/*
 * Builds Pyxon image files byte by byte in memory, writes them to a temporary directory and checks
 * which metadata elements come out of them. The helpers nest: big-endian integers make up records,
 * a block wraps records between its start and end tags, and a file puts a directory in front of
 * its blocks. The tests pick a directory entry by index and look at keys, shapes and values, then
 * at damaged input, files that cannot be opened and copying.
 */
#include <vandrel/metadata/PyxonMetadata.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"

using namespace Vandrel;
using E = MetadataElement;

namespace {

std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length field counts the key without its terminating NUL, three 4-byte fields and the
// dimensions, but not the payload: "IMAGE::WIDTH" with one dimension gives 12 + 12 + 4 = 28.
std::string record(const std::string& key, uint32_t type, const std::vector<uint32_t>& dims, const std::string& payload,
                   uint32_t numValues) {
  std::string r = u32(static_cast<uint32_t>(key.size() + 12 + 4 * dims.size())) + key + '\0' + u32(type) +
                  u32(numValues) + u32(static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) r += u32(d);
  return r + payload;
}

std::string record(const std::string& key, uint32_t type, const std::vector<uint32_t>& dims,
                   const std::string& payload) {
  // Starting at 1 makes a record without dimensions hold one value, while a dimension of 0 makes
  // the count 0.
  uint32_t n = 1;
  for (uint32_t d : dims) n *= d;
  return record(key, type, dims, payload, n);
}

std::string block(const std::string& records) {
  // The explicit lengths keep the NUL bytes, at which a plain literal would end.
  return std::string("\xFF\xD1\0\1\0\0", 6) + record("IMAGE::SOM", 2, {1}, std::string("\0\1", 2)) + records +
         record("IMAGE::EOM", 2, {1}, std::string("\0\1", 2)) + "\xFF\xD2";
}

/// A file in the main format: the 27-byte header, `entries` directory entries (those listed in
/// `blocks` locate the block given), then the blocks.
std::string imageFile(int entries, const std::vector<std::pair<int, std::string>>& blocks) {
  std::string file(27, 'h');
  std::string tail;
  // Offsets count from the start of the file, so with two entries the first block lies at 27 + 24
  // = 51.
  const uint32_t dataStart = static_cast<uint32_t>(27 + 12 * entries);
  std::vector<std::string> dir(static_cast<std::size_t>(entries), std::string(12, '\0'));
  for (const auto& [entry, bytes] : blocks) {
    // Marker, offset and filler take 2 + 4 + 6 = 12 bytes, the size of an entry. Entries not
    // listed stay zero and so carry no marker.
    dir[static_cast<std::size_t>(entry)] = "\xFF\xD0" + u32(dataStart + static_cast<uint32_t>(tail.size())) + "rest..";
    tail += bytes;
  }
  for (const std::string& d : dir) file += d;
  return file + tail;
}

// Shifting the copied bits, rather than copying bytes out, gives the high byte first whatever the
// host's order.
std::string be(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return u32(static_cast<uint32_t>(bits >> 32)) + u32(static_cast<uint32_t>(bits));
}

class PyxonMetadataTest : public testing::Test {
 protected:
  PyxonMetadata open(const std::string& bytes, int index = 0) {
    return PyxonMetadata(FileSpecification(dir.write("image.pyx", bytes)), index);
  }
  vdtest::TempDir dir;
};

TEST_F(PyxonMetadataTest, ConvertsTheTagsBetweenStartAndEnd) {
  const PyxonMetadata m = open(imageFile(2, {{0, block(record("IMAGE::WIDTH", 3, {1}, u32(512)) +
                                                       record("IMAGE::XY_ORIGIN", 7, {2}, be(100.5) + be(-3)))}}));
  EXPECT_EQ(m.getKeys(), (std::vector<std::string>{"IMAGE::WIDTH", "IMAGE::XY_ORIGIN"}));
  const E& width = m.getValue("IMAGE::WIDTH");
  EXPECT_EQ(width.getDimensionality(), E::SINGLE_VALUE);
  EXPECT_EQ(static_cast<unsigned long>(*width), 512ul);
  const E& origin = m.getValue("IMAGE::XY_ORIGIN");
  EXPECT_EQ(origin.getDimensionality(), E::ARRAY);
  EXPECT_EQ(origin.getDimensions(), _dimension<int>(2, 1));
  EXPECT_EQ(static_cast<double>(origin[0][1]), -3.0);
  EXPECT_FALSE(m.keyExists("IMAGE::SOM"));
  EXPECT_FALSE(m.keyExists("IMAGE::EOM"));
}

TEST_F(PyxonMetadataTest, ShapesAndTypesOfTheCells) {
  std::string shorts;
  // The values 0 to 5, high byte first. With width 3 the second row starts at value 3, which the
  // loop over the table's cells relies on.
  for (int i = 0; i < 6; ++i) shorts += std::string{'\0', static_cast<char>(i)};
  const PyxonMetadata m = open(imageFile(
      1, {{0, block(record("TABLE", 9, {3, 2}, shorts) + record("ROW", 1, {3, 1}, "abc") +
                    record("SB", 8, {1}, "\xFF") + record("NODIMS", 6, {}, std::string("\x3F\x80\0\0", 4)) +
                    record("TEXT", 5, {2}, std::string("one\0two\0", 8)) + record("RATIONAL", 4, {1}, ""))}}));
  const E& table = m.getValue("TABLE");
  EXPECT_EQ(table.getDimensionality(), E::TABLE);
  EXPECT_EQ(table.getDimensions(), _dimension<int>(3, 2));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<short>(table[1][static_cast<std::size_t>(c)]), 3 + c);
  const E& row = m.getValue("ROW");
  EXPECT_EQ(row.getDimensionality(), E::ARRAY);
  EXPECT_EQ(static_cast<unsigned char>(row[0][2]), 'c');
  EXPECT_EQ(static_cast<char>(*m.getValue("SB")), -1);
  EXPECT_EQ(m.getValue("NODIMS").getDimensionality(), E::SINGLE_VALUE);
  EXPECT_EQ(static_cast<float>(*m.getValue("NODIMS")), 1.0f);
  EXPECT_STREQ(static_cast<const char*>(m.getValue("TEXT")[0][0]), "two");  // copies of the last text
  EXPECT_FALSE(m.keyExists("RATIONAL"));                                    // read, not stored
}

TEST_F(PyxonMetadataTest, AShapeElementsRejectEndsTheReading) {
  const PyxonMetadata m = open(
      imageFile(1, {{0, block(record("A", 1, {1}, "a") + record("B", 1, {1, 1}, "b") + record("C", 1, {1}, "c"))}}));
  // B's dimensions {1, 1} are refused: A, stored before it, stays, and C after it is never
  // reached.
  EXPECT_EQ(m.getKeys(), std::vector<std::string>{"A"});
  const PyxonMetadata empty = open(imageFile(1, {{0, block(record("Z", 1, {0}, ""))}}));
  EXPECT_TRUE(empty.empty());
}

TEST_F(PyxonMetadataTest, EntriesWithoutABlockGiveAnEmptyStore) {
  const std::string good = block(record("IMAGE::WIDTH", 3, {1}, u32(1)));
  std::string damaged = good;
  // The index adds up to 32, the low byte of the dimension count: block header, length, key with
  // its NUL, type, value count, then three bytes.
  damaged[6 + 4 + 11 + 4 + 4 + 3] = 3;  // the start record now claims three dimensions
  std::string offsetPastEnd = imageFile(1, {{0, good}});
  // Skips the file header and the entry's two marker bytes to overwrite its offset.
  offsetPastEnd.replace(27 + 2, 4, u32(1000000));
  const struct {
    const char* what;
    std::string bytes;
    int index;
  } cases[] = {
      {"empty file", "", 0},
      {"entry without its marker", imageFile(2, {{1, good}}), 0},
      {"index past the directory", imageFile(1, {{0, good}}), 5},
      {"negative index", imageFile(1, {{0, good}}), -3},
      {"offset past the end", offsetPastEnd, 0},
      {"damaged block", imageFile(1, {{0, damaged}}), 0},
      {"block cut short", imageFile(1, {{0, good.substr(0, good.size() - 30)}}), 0},
  };
  // The shortened block loses 30 of the 35 bytes that its end record and end marker take, so even
  // the intact width record before them must not show up.
  for (const auto& c : cases) EXPECT_TRUE(open(c.bytes, c.index).empty()) << c.what;
  EXPECT_EQ(open(imageFile(2, {{1, good}}), 1).size(), 1);
}

TEST_F(PyxonMetadataTest, AFileThatCannotBeOpenedThrows) {
  // Caught by hand because the exception's type is checked too, which EXPECT_THROW does not do.
  try {
    PyxonMetadata m(FileSpecification(dir.file("missing.pyx")), 0);
    ADD_FAILURE() << "no exception";
  } catch (const IOException& e) {
    EXPECT_EQ(e.type(), OpenError);
  }
  EXPECT_THROW(PyxonMetadata(FileSpecification(dir.path()), 0), IOException);
}

TEST_F(PyxonMetadataTest, CopiesAreIndependentStores) {
  PyxonMetadata m = open(imageFile(1, {{0, block(record("A", 1, {1}, "a"))}}));
  // Taken before the assignment below, so storage shared with m would show B and C here.
  const PyxonMetadata copy(m);
  m = open(imageFile(1, {{0, block(record("B", 1, {1}, "b") + record("C", 1, {1}, "c"))}}));
  EXPECT_EQ(copy.getKeys(), std::vector<std::string>{"A"});
  EXPECT_EQ(m.size(), 2);
}

}  // namespace
