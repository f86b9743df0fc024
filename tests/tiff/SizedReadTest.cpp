#include <vandrel/support/SizedRead.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>

#include "TiffWriterFixture.h"
#include "support/ResampleReference.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;

namespace {

// A sized read decodes the finest level at least as large as the output and resamples the
// region from it: the same as resampling that level by hand, at every size and method.
TEST(SizedRead, EqualsTheChosenLevelResampled) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string path = dir.file("gray.tif");
  const tifftest::Formula f = [](int x, int y, int) {
    return double((x * 7 + y * 3) % 251 == 0 ? 9 : (x * x + y) % 200 + 20);
  };
  {
    Tiff::TiffWriteOptions o;
    o.tileWidth = o.tileHeight = 32;
    o.overviews = true;
    Tiff::TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    writer.setTag(Tiff::WriterKeys::kNoData, "9");
    tifftest::fill(writer, writer.getProperties(), 300, 200, f);
  }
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
    ASSERT_EQ(Support::sizedReadLevel(*source, r), c.level);
    ImageBuffer out;
    out.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    out.setStripHeight(7);
    out.resize(_dimension<int>(c.width, c.height));
    out.begin();
    try {
      Support::readSized(source, r, out);
    } catch (const Exception& e) {
      FAIL() << e.what();
    }
    out.end();

    const tifftest::Level& l = levels[size_t(c.level)];
    ResampleReference::Image<uint8_t> from, want;
    from.width = int(l.width), from.height = int(l.height);
    for (double v : l.pixels) from.pixels.push_back(uint8_t(v));
    want.width = c.width, want.height = c.height;
    const double s = std::ldexp(1.0, -c.level);
    const Support::Resampling m = c.method ? *c.method : Support::viewingResampling((c.x1 - c.x0) * s / c.width);
    ResampleReference::resample(from, want, m, c.x0 * s, c.y0 * s, (c.x1 - c.x0) * s, (c.y1 - c.y0) * s, true, 9);
    int off = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int got = *static_cast<const uint8_t*>(out.getData(_point<int>(x, y, 0)));
        off += std::abs(got - int(want.pixels[size_t(y) * c.width + x])) > 1;
      }
    EXPECT_EQ(off, 0);
  }
}

}  // namespace
