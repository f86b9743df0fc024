/*
 * Checks the byte layout of cloud-optimized output in classic and BigTIFF form. parse walks the
 * chain of directories by hand and collects the tile offsets and byte counts of each, which the
 * test then follows through the file from the coarsest level to the finest, carrying the end of
 * the previous block along. Independently of that, libtiff reads the same file back and its pixels
 * are compared with repeated halvings of the formula.
 */
#include <vandrel/tiff/TiffWriter.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TiffWriterFixture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Tiff;

namespace {

// The structure of a little-endian TIFF or BigTIFF file, read by hand.
struct Structure {
  bool big = false;
  std::string bytes;
  std::vector<uint64_t> ifds;
  std::vector<std::vector<uint64_t>> offsets, counts;  // per IFD

  // Builds the value from its highest byte down, so bytes 2B 00 give 43. The uint8_t cast prevents
  // sign extension, and at() throws on an offset beyond the file.
  uint64_t get(uint64_t at, int n) const {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(bytes.at(at + i));
    return v;
  }
  std::vector<uint64_t> values(uint16_t type, uint64_t count, uint64_t field) const {
    const int size = type == 3 ? 2 : type == 4 ? 4 : 8;
    // Values that fit the entry's field sit in it directly; otherwise the field holds their
    // offset. A single 4-byte value is inline in classic TIFF, two are not, while BigTIFF has room
    // for two.
    const uint64_t at = uint64_t(size) * count <= (big ? 8u : 4u) ? field : get(field, big ? 8 : 4);
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < count; ++i) v.push_back(get(at + i * size, size));
    return v;
  }
};

Structure parse(const std::string& path) {
  Structure s;
  std::ifstream in(path, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  s.big = s.get(2, 2) == 43;
  uint64_t ifd = s.get(s.big ? 8 : 4, s.big ? 8 : 4);
  while (ifd != 0) {
    s.ifds.push_back(ifd);
    const uint64_t n = s.get(ifd, s.big ? 8 : 2);
    const uint64_t first = ifd + (s.big ? 8 : 2);
    const int entry = s.big ? 20 : 12;
    // Pushed before the tags are scanned, so both lists keep the same index as ifds even for a
    // directory without tile tags.
    s.offsets.emplace_back();
    s.counts.emplace_back();
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t e = first + i * entry;
      const uint16_t tag = uint16_t(s.get(e, 2)), type = uint16_t(s.get(e + 2, 2));
      const uint64_t count = s.get(e + 4, s.big ? 8 : 4);
      const uint64_t field = e + (s.big ? 12 : 8);
      if (tag == 324) s.offsets.back() = s.values(type, count, field);
      if (tag == 325) s.counts.back() = s.values(type, count, field);
    }
    ifd = s.get(first + n * entry, s.big ? 8 : 4);
  }
  return s;
}

}  // namespace

TEST(TiffWriterCog, IfdsFirstThenLevelsCoarsestFirstEachTileWithLeaderAndTrailer) {
  vdtest::TempDir dir;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffWriteOptions o;
    o.cloudOptimized = true;
    o.tileWidth = o.tileHeight = 32;
    o.compression = TiffCompression::Deflate;
    o.bigTiff = big ? TiffBigTiff::Always : TiffBigTiff::Never;
    const std::string path = dir.file(big ? "big.tif" : "classic.tif");
    TiffWriter writer{FileSpecification(path), o};
    const ImageBufferInfo layout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8);
    writer.setProperties(layout);
    writer.setStripHeight(10);  // any strip height: the writer takes the tile height
    const tifftest::Formula f = tifftest::pattern(ImageBufferInfo::UInt8);
    tifftest::fill(writer, layout, 200, 130, f);

    const Structure s = parse(path);
    EXPECT_EQ(s.big, big);
    ASSERT_EQ(s.ifds.size(), 4u);  // 200 x 130, 100 x 65, 50 x 33, 25 x 17
    const std::string ghost = s.bytes.substr(big ? 16 : 8, 200);
    EXPECT_EQ(ghost.rfind("GDAL_STRUCTURAL_METADATA_SIZE=", 0), 0u);
    const uint64_t ghostSize = std::stoull(ghost.substr(30, 6));
    // The size line is 43 bytes: the 30-character key, six digits and seven more up to its line
    // break. The directory after the block starts on an even offset, as TIFF requires.
    const uint64_t firstIfd = (big ? 16 : 8) + 43 + ghostSize;
    EXPECT_EQ(s.ifds[0], firstIfd + (firstIfd & 1));
    for (const char* item : {"LAYOUT=IFDS_BEFORE_DATA\n", "BLOCK_ORDER=ROW_MAJOR\n", "BLOCK_LEADER=SIZE_AS_UINT4\n",
                             "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n", "KNOWN_INCOMPATIBLE_EDITION=NO\n"})
      EXPECT_NE(ghost.substr(0, 43 + ghostSize).find(item), std::string::npos) << item;

    // Every directory lies before every block; levels run coarsest first, tiles in row order,
    // each level's blocks ending before the next finer level's begin.
    uint64_t previousEnd = 0;
    // Counts down to 0 without letting the unsigned index wrap. ifds runs finest first, so this
    // visits the blocks in the order they should lie in the file.
    for (size_t l = s.ifds.size(); l-- > 0;) {
      ASSERT_FALSE(s.offsets[l].empty());
      ASSERT_EQ(s.offsets[l].size(), s.counts[l].size());
      if (l + 1 < s.ifds.size()) {
        EXPECT_GT(s.ifds[l + 1], s.ifds[l]);
      }
      EXPECT_GT(s.offsets[l][0], s.ifds.back());
      EXPECT_GT(s.offsets[l][0], previousEnd);
      for (size_t i = 0; i < s.offsets[l].size(); ++i) {
        const uint64_t at = s.offsets[l][i], n = s.counts[l][i];
        if (i > 0) {
          EXPECT_GT(at, s.offsets[l][i - 1]);
        }
        ASSERT_LE(at + n + 4, s.bytes.size());
        EXPECT_EQ(s.get(at - 4, 4), n) << "leader of level " << l << " tile " << i;
        EXPECT_EQ(s.bytes.substr(at + n, 4), s.bytes.substr(at + n - 4, 4))
            << "trailer of level " << l << " tile " << i;
        // Includes the four trailer bytes; after the last block this must be the end of the file.
        previousEnd = at + n + 4;
      }
    }
    EXPECT_EQ(previousEnd, s.bytes.size());

    const std::vector<tifftest::Level> back = tifftest::readTiff(path);
    ASSERT_EQ(back.size(), 4u);
    // Halved once after each comparison, so level k is held against k halvings of the full image.
    tifftest::Level expected = tifftest::reference(200, 130, 3, f);
    for (const tifftest::Level& l : back) {
      EXPECT_EQ(tifftest::mismatches(l, expected), 0u) << l.width;
      expected = tifftest::halve(expected, true, false, false);
    }
  }
}
