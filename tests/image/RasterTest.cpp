/*
 * Checks that Raster turns a block, a row length in bytes and a layout into pixel pointers, by
 * comparing their offsets from the block's start.
 */
#include <vandrel/image/Raster.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Vandrel;

namespace {

TEST(Raster, WalksRowsAndPixelsBothWays) {
  // 3 x 2 pixels of stride 4 (UInt16), rows 32 bytes apart.
  std::vector<unsigned short> block(32);
  ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
  info.setStride(4);
  // Rows of 32 bytes are 16 samples apart, so pixel (x, y) lies at 16 * y + 4 * x: (1, 1) is at
  // 20.
  const Raster<unsigned short> r(block.data(), _dimension<int>(3, 2), 32, info);
  std::vector<long> forward, backward;
  for (const auto& row : r)
    for (unsigned short* p : row) forward.push_back(p - block.data());
  for (auto row = r.rbegin(); row != r.rend(); ++row)
    for (auto p = (*row).rbegin(); p != (*row).rend(); ++p) backward.push_back(*p - block.data());
  EXPECT_EQ(forward, (std::vector<long>{0, 4, 8, 16, 20, 24}));
  EXPECT_EQ(backward, (std::vector<long>{24, 20, 16, 8, 4, 0}));
  EXPECT_EQ(r.at(1, 1) - block.data(), 20);

  // The stride of 4 no longer counts, so pixel 2 is at offset 2, not 8.
  info.setBandDistribution(ImageBufferInfo::BandSequential);  // neighbours one sample apart
  const Raster<const unsigned short> bands(block.data(), _dimension<int>(3, 1), 32, info);
  EXPECT_EQ(bands[0][2] - block.data(), 2);
}

}  // namespace
