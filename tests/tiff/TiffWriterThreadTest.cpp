/*
 * Writes patterned images through a TiffWriter with one or several threads and checks that
 * threading changes neither the bytes of the file nor the place of its pixels. The first test
 * compares whole files written with one and with four threads; the second decodes a file and
 * compares its first two levels with computed ones.
 */
#include <vandrel/tiff/TiffWriter.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TiffWriterFixture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Tiff;

namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TiffWriterThreads, ParallelCompressionWritesTheSameFileAsOneThread) {
  vdtest::TempDir dir;
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
  const tifftest::Formula f = tifftest::pattern(ImageBufferInfo::UInt16);
  for (TiffCompression c : {TiffCompression::Deflate, TiffCompression::ZSTD, TiffCompression::LZW}) {
    std::string files[2];
    for (int threads : {1, 4}) {
      TiffWriteOptions o;
      o.tileWidth = o.tileHeight = 32;
      o.compression = c;
      o.predictor = TiffPredictor::Horizontal;
      o.cloudOptimized = true;
      o.threads = threads;
      // The thread count is in the name, so the two files under comparison exist side by side; the
      // next compression writes over both.
      const std::string path = dir.file("t" + std::to_string(threads) + ".tif");
      TiffWriter writer{FileSpecification(path), o};
      writer.setProperties(layout);
      tifftest::fill(writer, layout, 640, 96, f);
      files[threads == 1 ? 0 : 1] = contentOf(path);
    }
    EXPECT_FALSE(files[0].empty());
    // EXPECT_TRUE keeps a mismatch from printing two whole binary files; the compression's number
    // is printed instead.
    EXPECT_TRUE(files[0] == files[1]) << "compression " << int(c);
  }
}

// Rows of blocks above a megabyte: the rows that come while one is compressed wait in a quarter
// of a row of blocks, then go into their tiles; the last row of tiles is short.
TEST(TiffWriterThreads, RowsComingDuringACompressionLandInTheirTiles) {
  vdtest::TempDir dir;
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
  const tifftest::Formula f = tifftest::pattern(ImageBufferInfo::UInt16);
  TiffWriteOptions o;
  o.tileWidth = o.tileHeight = 128;
  o.compression = TiffCompression::Deflate;
  o.cloudOptimized = true;
  o.threads = 4;
  const std::string path = dir.file("wide.tif");
  TiffWriter writer{FileSpecification(path), o};
  writer.setProperties(layout);
  // A full row of tiles takes 2100 * 128 * 6 = 1,612,800 bytes of image, and 300 = 2 * 128 + 44
  // leaves 44 rows for the last one.
  tifftest::fill(writer, layout, 2100, 300, f);
  const std::vector<tifftest::Level> levels = tifftest::readTiff(path);
  ASSERT_GE(levels.size(), 2u);
  const tifftest::Level full = tifftest::reference(2100, 300, 3, f);
  EXPECT_EQ(tifftest::mismatches(levels[0], full), 0u);
  EXPECT_EQ(tifftest::mismatches(levels[1], tifftest::halve(full, true, false, false)), 0u);
}
