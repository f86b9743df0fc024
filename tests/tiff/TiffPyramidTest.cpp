// Levels: reduced images of the main chain, SubIFDs and a .ovr file taken where their size fits,
// masks and pages left out, missing levels made by halving the nearest finer one.

#include <gtest/gtest.h>

#include <string>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/URL.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffReaderTestUtil.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace tifftest;
using Support::Resampling;

namespace {

int side(int v, int n) {
  for (int i = 0; i < n; ++i) v = (v + 1) / 2;
  return v;
}

// Checks a window of every level against the formula: the level's own where the file has it,
// else the nearest finer one's halved.
void checkLevels(const ImageSource& source, const Layout& l, const std::vector<bool>& present, Resampling mode) {
  const ImageBufferInfo::SampleType t = source.getDefaultPixel().getProperties().getSampleType();
  ASSERT_EQ(source.getNumLevels(), static_cast<int>(present.size()));
  for (int level = 0; level < source.getNumLevels(); ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    int finer = level;
    while (!present[static_cast<size_t>(finer)]) --finer;
    int w = side(source.getWidth(), finer), h = side(source.getHeight(), finer);
    std::vector<uint8_t> expected = halve(formulaLevel(l, w, h, finer, t), w, h, l.samples, t, level - finer, mode);
    ASSERT_EQ(w, side(source.getWidth(), level));
    // The whole level, and a window off its corner.
    for (const auto& r : std::vector<std::array<int, 4>>{{0, 0, w - 1, h - 1}, {w / 3, h / 4, w - 2, h - 1}}) {
      if (r[0] > r[2] || r[1] > r[3]) continue;
      Window got = decode(source, level, r[0], r[1], r[2], r[3], 5);
      int bad = 0;
      const int bps = ImageBufferInfo::bytesPerSample(t);
      for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
          for (int b = 0; b < l.samples; ++b) {
            const double want =
                sampleValue(expected.data() + ((size_t(r[1] + y) * w + r[0] + x) * l.samples + b) * bps, t);
            if (got.at(x, y, b) != want && ++bad < 4)
              ADD_FAILURE() << "(" << r[0] + x << "," << r[1] + y << ") band " << b << ": " << got.at(x, y, b)
                            << " want " << want;
          }
    }
  }
}

Layout rgbTiles() {
  Layout l;
  l.samples = 3;
  l.photometric = PHOTOMETRIC_RGB;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  l.tile = 16;
  return l;
}

}  // namespace

TEST(TiffPyramidTest, MainChainLevelsSkipMasksAndPages) {
  vdtest::TempDir dir;
  const std::string path = dir.file("chain.tif");
  Layout l = rgbTiles();
  // 150 x 90 with tiles of 16: levels down to 10 x 6, that is 0 to 4. Level 2 is missing, a mask
  // and a second page sit in the chain.
  writeTiff(path, l, 150, 90, {{1, FILETYPE_REDUCEDIMAGE}, {0, FILETYPE_MASK}, {0, 0}, {3, FILETYPE_REDUCEDIMAGE}});
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  checkLevels(*source, l, {true, true, false, true, false}, Resampling::Average);
  const MetadataReader* meta = source->getMetadata();
  ASSERT_TRUE(meta);
  EXPECT_EQ(static_cast<unsigned long>(meta->getValue(Tiff::Keys::kPages).getMetadataValue()), 2u);
  EXPECT_STREQ(static_cast<const char*>(meta->getValue(Tiff::Keys::kPage).getMetadataValue()), "150x90");
}

// An internal mask as GDAL writes one (1-bit, photometric mask, subfile type mask, after the
// image, its reduced masks after the image's overviews) opens as an image of 0 and 255.
TEST(TiffPyramidTest, InternalMaskOpensAsAnImage) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string path = dir.file("masked.tif");
  Layout l = rgbTiles();
  Layout m;
  m.bits = 1, m.photometric = PHOTOMETRIC_MASK, m.compression = COMPRESSION_DEFLATE;
  auto valid = [](int x, int y, int) { return (x >= 40 && x < 100 && y >= 20 && y < 50) ? 0.0 : 1.0; };
  {
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    writeDirectory(tif, l, 150, 90, 0, 0);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    writeDirectory(tif, m, 150, 90, 0, FILETYPE_MASK, valid);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    writeDirectory(tif, l, 75, 45, 1, FILETYPE_REDUCEDIMAGE);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    writeDirectory(tif, m, 75, 45, 1, FILETYPE_REDUCEDIMAGE | FILETYPE_MASK, valid);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
  }
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  checkLevels(*source, l, {true, true, false, false, false}, Resampling::Average);
  const MetadataReader* meta = source->getMetadata();
  ASSERT_TRUE(meta->keyExists(Tiff::Keys::kMask));
  EXPECT_STREQ(static_cast<const char*>(*meta->getValue(Tiff::Keys::kMask)), "mask");
  EXPECT_FALSE(meta->keyExists(Tiff::Keys::kAssociated));

  SmartPointer<ImageSource> mask =
      Tiff::openAssociated(std::make_shared<Support::FileByteSource>(path), URL(FileSpecification(path)), "mask");
  ASSERT_EQ(mask->getWidth(), 150);
  ASSERT_EQ(mask->getHeight(), 90);
  ImageNavigator nav(mask);
  if (nav.isZoomable()) nav.setLevel(0);
  nav.setSupport(ImageNavigator::Rect(_point<int>(0, 0, 0), _point<int>(149, 89, 0)));
  ImageBuffer b;
  b.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  try {
    nav.loadImage(b);
  } catch (const Exception& e) {
    FAIL() << e.what();
  }
  int off = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 150; ++x)
      off += *static_cast<const uint8_t*>(b.getData(_point<int>(x, y, 0))) != (valid(x, y, 0) ? 255 : 0);
  EXPECT_EQ(off, 0);
}

TEST(TiffPyramidTest, SubIfdAndOverviewFileLevels) {
  vdtest::TempDir dir;
  Layout l = rgbTiles();
  l.compression = COMPRESSION_LZW;
  const std::string sub = dir.file("sub.tif");
  writeTiff(sub, l, 150, 90, {{1, FILETYPE_REDUCEDIMAGE}, {2, FILETYPE_REDUCEDIMAGE}}, true);
  checkLevels(*Tiff::open(FileSpecification(sub)), l, {true, true, true, false, false}, Resampling::Average);

  // A .ovr beside the image: its images are levels 2 and 3 (GDAL's order: finest first).
  const std::string main = dir.file("ovr.tif");
  writeTiff(main, l, 150, 90);
  {
    quiet();
    TIFF* tif = TIFFOpen((main + ".ovr").c_str(), "w");
    ASSERT_TRUE(tif);
    for (int level : {2, 3}) {
      writeDirectory(tif, l, side(150, level), side(90, level), level, FILETYPE_REDUCEDIMAGE);
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
  }
  checkLevels(*Tiff::open(FileSpecification(main)), l, {true, false, true, true, false}, Resampling::Average);
}

TEST(TiffPyramidTest, MissingLevelsAreMadeFromFullResolution) {
  vdtest::TempDir dir;
  struct Case {
    Layout l;
    Resampling mode;
  };
  std::vector<Case> cases;
  Layout gray16;
  gray16.bits = 16;
  gray16.tiled = false;
  gray16.tile = 7;
  cases.push_back({gray16, Resampling::Average});
  Layout palette;
  palette.photometric = PHOTOMETRIC_PALETTE;
  cases.push_back({palette, Resampling::Nearest});
  Layout classes;
  classes.bits = 32;
  cases.push_back({classes, Resampling::Nearest});
  Layout elevation;
  elevation.bits = 16;
  elevation.format = SAMPLEFORMAT_INT;
  cases.push_back({elevation, Resampling::Average});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.l.bits) + " bits, photometric " + std::to_string(c.l.photometric));
    const std::string path = dir.file("flat.tif");
    writeTiff(path, c.l, 101, 67);
    SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
    // Down to 13 x 9 for tiles of 16, or the 256 of strips: 101 x 67 fits at once.
    std::vector<bool> present(c.l.tiled ? 4 : 1, false);
    present[0] = true;
    checkLevels(*source, c.l, present, c.mode);
  }
}
