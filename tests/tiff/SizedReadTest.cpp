#include <vandrel/support/SizedRead.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>

#include "TiffWriterFixture.h"
#include "support/ResampleReference.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

// Reads region r of source and compares it with the reference resampling of level `level` of
// the file (levels as the reader of the test sees them), off by at most one.
void expectSized(const SmartPointer<ImageSource>& source, const std::vector<tifftest::Level>& levels,
                 const Support::SizedRegion& r, int level, bool hasNoData, const std::vector<uint8_t>& mask = {}) {
  ASSERT_EQ(Support::sizedReadLevel(*source, r), level);
  ImageBuffer out;
  out.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  out.setStripHeight(7);
  out.resize(_dimension<int>(r.width, r.height));
  out.begin();
  std::vector<uint8_t> valid;
  try {
    Support::readSized(source, r, out, SmartPointer<VD_ProcessCallbacks>(), &valid);
  } catch (const Exception& e) {
    FAIL() << e.what();
  }
  out.end();

  const tifftest::Level& l = levels[size_t(level)];
  ResampleReference::Image<uint8_t> from, want;
  from.width = int(l.width), from.height = int(l.height);
  for (double v : l.pixels) from.pixels.push_back(uint8_t(v));
  from.mask = mask;
  want.width = r.width, want.height = r.height;
  const double s = double(l.width) / source->getWidth();
  const Support::Resampling m = r.method ? *r.method : Support::viewingResampling((r.x1 - r.x0) * s / r.width);
  ResampleReference::resample(from, want, m, r.x0 * s, r.y0 * s, (r.x1 - r.x0) * s, (r.y1 - r.y0) * s, hasNoData, 9);
  int off = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int got = *static_cast<const uint8_t*>(out.getData(_point<int>(x, y, 0)));
      off += std::abs(got - int(want.pixels[size_t(y) * r.width + x])) > 1;
      off += valid[size_t(y) * r.width + x] != want.mask[size_t(y) * r.width + x];
    }
  EXPECT_EQ(off, 0);
}

const tifftest::Formula kGray = [](int x, int y, int) {
  return double((x * 7 + y * 3) % 251 == 0 ? 9 : (x * x + y) % 200 + 20);
};

void writeGray(const std::string& path, bool overviews, bool noData) {
  Tiff::TiffWriteOptions o;
  o.tileWidth = o.tileHeight = 32;
  o.overviews = overviews;
  Tiff::TiffWriter writer{FileSpecification(path), o};
  writer.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  if (noData) writer.setTag(Tiff::WriterKeys::kNoData, "9");
  tifftest::fill(writer, writer.getProperties(), 300, 200, kGray);
}

// A sized read decodes the coarsest stored level at least as large as the output and resamples
// the region from it: the same as resampling that level by hand, at every size and method.
TEST(SizedRead, EqualsTheChosenLevelResampled) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string path = dir.file("gray.tif");
  writeGray(path, true, true);
  const std::vector<tifftest::Level> levels = tifftest::readTiff(path);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  const struct {
    double x0, y0, x1, y1;
    int width, height;
    std::optional<Support::Resampling> method;
    int level;
  } cases[] = {{0, 0, 300, 200, 80, 60, std::nullopt, 1},                     // average from level 1
               {30, 20, 270, 190, 47, 33, Support::Resampling::Lanczos, 2},   // 60 x 42.5 at level 2
               {10, 10, 110, 60, 250, 140, std::nullopt, 0},                  // bilinear, enlarged
               {250, 150, 330, 230, 40, 40, Support::Resampling::Cubic, 1}};  // past the edge
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Support::SizedRegion r;
    r.x0 = c.x0, r.y0 = c.y0, r.x1 = c.x1, r.y1 = c.y1, r.width = c.width, r.height = c.height, r.method = c.method;
    expectSized(source, levels, r, c.level, true);
  }
}

// Levels the reader halves itself are skipped: nearest from a halved level would pick from
// means, and a kernel over it would filter twice.
TEST(SizedRead, SkipsSynthesizedLevels) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string path = dir.file("flat.tif");
  writeGray(path, false, false);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  ASSERT_GT(source->getNumLevels(), 2);
  ASSERT_TRUE(Support::isSynthesizedLevel(*source, 1));
  const std::vector<tifftest::Level> levels = tifftest::readTiff(path);
  for (Support::Resampling m : {Support::Resampling::Nearest, Support::Resampling::Lanczos}) {
    SCOPED_TRACE(Support::resamplingName(m));
    Support::SizedRegion r;
    r.x1 = 300, r.y1 = 200, r.width = 70, r.height = 45, r.method = m;
    expectSized(source, levels, r, 0, false);
  }
}

// A mask beside the image (as a TIFF's internal one opens): its zero pixels are left out of
// every kernel, so nothing darkens at its edges, and outputs with none under them are invalid.
TEST(SizedRead, MaskedPixelsAreLeftOut) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  writeGray(dir.file("gray.tif"), false, false);
  auto inHole = [](int x, int y) { return x >= 90 && x < 200 && y >= 40 && y < 130; };
  {
    Tiff::TiffWriter writer{FileSpecification(dir.file("mask.tif"))};
    writer.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    tifftest::fill(writer, writer.getProperties(), 300, 200,
                   [&](int x, int y, int) { return inHole(x, y) ? 0.0 : 255.0; });
  }
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(dir.file("gray.tif")));
  const std::vector<tifftest::Level> levels = tifftest::readTiff(dir.file("gray.tif"));
  std::vector<uint8_t> mask(300 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) mask[size_t(y) * 300 + x] = inHole(x, y) ? 0 : 255;
  const struct {
    double x0, y0, x1, y1;
    int width, height;
    Support::Resampling method;
  } cases[] = {{0, 0, 300, 200, 70, 45, Support::Resampling::Average},
               {0, 0, 300, 200, 70, 45, Support::Resampling::Lanczos},
               {80, 30, 120, 60, 130, 100, Support::Resampling::Cubic},
               {0, 0, 300, 200, 70, 45, Support::Resampling::Mode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Support::resamplingName(c.method));
    Support::SizedRegion r;
    r.x0 = c.x0, r.y0 = c.y0, r.x1 = c.x1, r.y1 = c.y1, r.width = c.width, r.height = c.height, r.method = c.method;
    r.mask = Tiff::open(FileSpecification(dir.file("mask.tif")));
    expectSized(source, levels, r, 0, false, mask);
  }
}

}  // namespace
