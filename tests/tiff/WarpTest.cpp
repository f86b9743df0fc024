/*
 * Builds small georeferenced TIFFs from formulas, warps them to other coordinate systems and
 * compares the result with exact transforms, with the original image or with a second way of
 * reading the same warp. A test writes its source and opens it again, derives a grid from the
 * options with warpGrid, and passes source, options and grid together to run, which returns one
 * byte per pixel. The formula image never holds 0, so a 0 in its warp without a nodata value marks
 * a pixel that the source did not fill.
 */
#include <vandrel/support/Warp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/support/CoordinateTransform.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>

#include "TiffWriterFixture.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using Support::Crs;

namespace {

constexpr int kW = 120, kH = 90;

// A UTM zone 33N image of 1 km pixels, smooth so that interpolating methods stay close to it.
std::string utmImage(vdtest::TempDir& dir, const std::string& name, const char* nodata = nullptr) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  const std::string path = dir.file(name);
  Tiff::TiffWriteOptions o;
  o.tileWidth = o.tileHeight = 32;
  o.overviews = true;
  Tiff::TiffWriter writer{FileSpecification(path), o};
  writer.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  // The tie point is the centre of the first pixel, half a kilometre in from the corner at 300000,
  // 5300000. With 120 by 90 pixels the image reaches to 420000 and 5210000, and tests below rely
  // on these edges.
  writer.setGeoInfo(GeoInfo(1000, 1000, _point<double>(300500, 5299500, 0), 0, 0));
  writer.setTag(Tiff::WriterKeys::kEpsg, "32633");
  if (nodata) writer.setTag(Tiff::WriterKeys::kNoData, nodata);
  // The terms add up to between 120 - 100 = 20 and 120 + 100 = 220, so neither 0 nor the nodata
  // value 7 used below occurs in the image.
  tifftest::fill(writer, writer.getProperties(), kW, kH,
                 [](int x, int y, int) { return 120 + 60 * std::sin(x * 0.07) + 40 * std::cos(y * 0.05); });
  return path;
}

std::vector<uint8_t> run(const SmartPointer<ImageSource>& src, const Support::WarpOptions& o,
                         const Support::WarpGrid& g) {
  ImageBuffer out;
  out.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  // Strips of 37 rows do not line up with the 32-row tiles of utmImage, so the two kinds of
  // boundary fall at different rows.
  out.setStripHeight(37);
  out.resize(_dimension<int>(g.width, g.height));
  out.begin();
  try {
    Support::warp(src, o, g, out);
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what();
  }
  out.end();
  std::vector<uint8_t> pixels(size_t(g.width) * g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      pixels[size_t(y) * g.width + x] = *static_cast<const uint8_t*>(out.getData(_point<int>(x, y, 0)));
  return pixels;
}

// Nearest through the approximate transformer is the nearest pixel through exact transforms,
// except where a sample point falls within the transformer's error of a pixel boundary.
TEST(Warp, NearestToWebMercatorMatchesExactTransforms) {
  vdtest::TempDir dir;
  SmartPointer<ImageSource> src = Tiff::open(FileSpecification(utmImage(dir, "utm.tif")));
  Support::WarpOptions o;
  o.target = Crs::fromEpsg(3857);
  const Support::WarpGrid g = Support::warpGrid(*src, o);
  EXPECT_GT(g.width, 100);
  EXPECT_GT(g.height, 80);
  const std::vector<uint8_t> got = run(src, o, g);

  const tifftest::Level full = tifftest::readTiff(dir.file("utm.tif"))[0];
  const Support::CoordinateTransform ct(Crs::fromEpsg(32633), Crs::fromEpsg(3857));
  // Leads from map coordinates to source pixels, with whole numbers at pixel edges: 41.3 lies in
  // pixel 41.
  const Support::AffineTransform back = Support::AffineTransform::ofSource(*src).inverse();
  int inside = 0, off = 0, nearBoundary = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const std::array<double, 2> m = g.transform.apply(x + 0.5, y + 0.5);
      double mx = m[0], my = m[1];
      // The inverse overwrites mx and my, taking them from Web Mercator back to UTM.
      ASSERT_TRUE(ct.inverse(mx, my));
      const std::array<double, 2> p = back.apply(mx, my);
      const uint8_t v = got[size_t(y) * g.width + x];
      // A position such as 41.93 is 0.07 from the edge at 42, where a small error can pick the
      // neighbour; mismatches there are counted apart and only their share is limited.
      const bool close = std::fabs(p[0] - std::round(p[0])) < 0.13 || std::fabs(p[1] - std::round(p[1])) < 0.13;
      // The negated conjunction also counts a NaN as outside, since all its comparisons are false.
      if (!(p[0] >= 0 && p[1] >= 0 && p[0] < kW && p[1] < kH)) {
        if (v != 0) close ? ++nearBoundary : ++off;
        continue;
      }
      ++inside;
      if (v != uint8_t(full.at(int(p[0]), int(p[1]), 0))) close ? ++nearBoundary : ++off;
    }
  EXPECT_GT(inside, g.width * g.height / 2);
  EXPECT_EQ(off, 0);
  EXPECT_LT(nearBoundary, inside / 10);
}

// UTM to geographic and back on the source's own grid gives the source again, within a DN or
// two for bilinear, and no value outside the source's range for lanczos.
TEST(Warp, GeographicRoundTripReturnsTheSource) {
  vdtest::TempDir dir;
  const std::string utm = utmImage(dir, "utm.tif");
  SmartPointer<ImageSource> src = Tiff::open(FileSpecification(utm));
  for (Support::Resampling m : {Support::Resampling::Bilinear, Support::Resampling::Lanczos}) {
    SCOPED_TRACE(Support::resamplingName(m));
    Support::WarpOptions there;
    there.target = Crs::fromEpsg(4326);
    there.method = m;
    const Support::WarpGrid g = Support::warpGrid(*src, there);
    const std::vector<uint8_t> geographic = run(src, there, g);
    // Write the geographic image and warp it back onto the source's grid.
    const std::string geo = dir.file(std::string("geo-") + Support::resamplingName(m) + ".tif");
    {
      Tiff::TiffWriter writer{FileSpecification(geo)};
      writer.setProperties(
          ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
      writer.setGeoInfo(g.transform.toGeoInfo());
      writer.setTag(Tiff::WriterKeys::kEpsg, "4326");
      tifftest::fill(writer, writer.getProperties(), g.width, g.height,
                     [&](int x, int y, int) { return double(geographic[size_t(y) * g.width + x]); });
    }
    SmartPointer<ImageSource> geoSource = Tiff::open(FileSpecification(geo));
    Support::WarpOptions home;
    home.target = Crs::fromEpsg(32633);
    home.method = m;
    // These bounds are the source's outer edges. 120 km over 120 columns and 90 km over 90 rows
    // give back its 1 km pixels, so back and full can be compared index by index.
    home.bounds = Support::MapBounds{300000, 5210000, 420000, 5300000};
    home.width = kW, home.height = kH;
    const std::vector<uint8_t> back = run(geoSource, home, Support::warpGrid(*geoSource, home));
    const tifftest::Level full = tifftest::readTiff(utm)[0];
    double sum = 0;
    int n = 0;
    // A border of three pixels stays out of the mean, because kernels there can reach past the
    // edge of the image; 114 * 84 pixels remain.
    for (int y = 3; y < kH - 3; ++y)
      for (int x = 3; x < kW - 3; ++x) {
        sum += std::fabs(double(back[size_t(y) * kW + x]) - full.at(x, y, 0));
        ++n;
      }
    EXPECT_LT(sum / n, 2.0);
    // Lanczos has negative weights and could overshoot, so the result is held to the formula's 20
    // to 220; 0 is let through for pixels left unfilled.
    for (uint8_t v : back) EXPECT_TRUE(v == 0 || (v >= 20 && v <= 220)) << int(v);
  }
}

TEST(Warp, OutsidePixelsTakeTheNodataValueAndBadOptionsAreRefused) {
  vdtest::TempDir dir;
  SmartPointer<ImageSource> src = Tiff::open(FileSpecification(utmImage(dir, "utm.tif", "7")));
  Support::WarpOptions o;
  o.target = Crs::fromEpsg(32633);
  o.bounds = Support::MapBounds{250000, 5200000, 350000, 5300000};  // the left half lies west of the image
  o.resX = o.resY = 1000;
  const Support::WarpGrid g = Support::warpGrid(*src, o);
  ASSERT_EQ(g.width, 100);
  EXPECT_TRUE(g.hasNoData);
  const std::vector<uint8_t> got = run(src, o, g);
  // Column 10 has its centre at 260500, west of the image, and column 90 at 340500, inside it. Row
  // 50, at 5249500, is within the image's height.
  EXPECT_EQ(got[size_t(50) * 100 + 10], 7);
  EXPECT_NE(got[size_t(50) * 100 + 90], 7);

  // The copy already has a resolution; a size on top would fix the grid twice, so the pair is
  // refused.
  Support::WarpOptions both = o;
  both.width = both.height = 10;
  EXPECT_THROW(Support::warpGrid(*src, both), InvalidArgumentException);
  Support::WarpOptions none;
  EXPECT_THROW(Support::warpGrid(*src, none), InvalidArgumentException);
}

// The warped source gives, through the navigator, the pixels warp() writes: the whole grid and
// windows of it (one partly past its edge) exactly, so tiles join seamlessly, and a level as the
// warp onto the halved grid (within a DN: the two grids' terms are rounded differently).
TEST(Warp, WarpedSourceReadsAsTheWarp) {
  vdtest::TempDir dir;
  SmartPointer<ImageSource> src = Tiff::open(FileSpecification(utmImage(dir, "utm.tif", "7")));
  Support::WarpOptions o;
  o.target = Crs::fromEpsg(3857);
  o.method = Support::Resampling::Cubic;
  o.width = 700, o.height = 520;  // enough for three levels
  const Support::WarpGrid g = Support::warpGrid(*src, o);
  const std::vector<uint8_t> whole = run(src, o, g);
  SmartPointer<ImageSource> warped = Support::warpedSource(src, o);
  ASSERT_EQ(warped->getWidth(), 700);
  ASSERT_EQ(warped->getNumLevels(), 3);
  EXPECT_EQ(Crs::fromMetadata(warped->getMetadata()).epsg(), 3857);
  EXPECT_EQ(Support::AffineTransform::ofSource(*warped), g.transform);
  ASSERT_TRUE(warped->getMetadata()->keyExists("GDAL::NODATA"));
  EXPECT_STREQ(static_cast<const char*>(*warped->getMetadata()->getValue("GDAL::NODATA")), "7");

  // Both corners belong to the window, so 130 to 409 is 280 columns. The result is packed row by
  // row, with the window's first pixel at 0, 0 in the buffer.
  auto read = [&](int level, int x0, int y0, int x1, int y1) {
    ImageNavigator nav(warped);
    nav.setLevel(level);
    nav.setSupport(ImageNavigator::Rect(_point<int>(x0, y0, 0), _point<int>(x1, y1, 0)));
    ImageBuffer b;
    b.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    nav.loadImage(b);
    std::vector<uint8_t> pixels;
    for (int y = 0; y <= y1 - y0; ++y)
      for (int x = 0; x <= x1 - x0; ++x)
        pixels.push_back(*static_cast<const uint8_t*>(b.getData(_point<int>(x, y, 0))));
    return pixels;
  };
  const struct { int x0, y0, x1, y1; } windows[] = {{0, 0, 699, 519}, {130, 75, 409, 338}, {600, 450, 719, 529}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.x0) + "," + std::to_string(w.y0));
    const std::vector<uint8_t> b = read(0, w.x0, w.y0, w.x1, w.y1);
    int off = 0;
    // Only pixels on the grid are compared: the last window is 120 columns wide, but its columns
    // 700 to 719 lie past the edge. The index into b still steps by the full window width.
    for (int y = w.y0; y <= std::min(w.y1, g.height - 1); ++y)
      for (int x = w.x0; x <= std::min(w.x1, g.width - 1); ++x)
        off += b[size_t(y - w.y0) * (w.x1 - w.x0 + 1) + (x - w.x0)] != whole[size_t(y) * g.width + x];
    EXPECT_EQ(off, 0);
  }
  Support::WarpOptions half = o;
  // Level 1 of a 700 by 520 grid is 350 by 260, so a warp straight onto that size gives the pixels
  // to expect.
  half.width = 350, half.height = 260;
  const std::vector<uint8_t> level1 = run(src, half, Support::warpGrid(*src, half));
  const std::vector<uint8_t> b = read(1, 0, 0, 349, 259);
  int off = 0;
  for (int y = 0; y < 260; ++y)
    for (int x = 0; x < 350; ++x) off += b[size_t(y) * 350 + x] != level1[size_t(y) * 350 + x];
  EXPECT_EQ(off, 0);
}

// A mask beside the source: its pixels (0 in the image here) never reach a kernel, so every
// pixel the warp fills keeps the flat value around them.
TEST(Warp, MaskedSourcePixelsAreLeftOut) {
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  auto inHole = [](int x, int y) { return x >= 40 && x < 80 && y >= 30 && y < 60; };
  for (const char* name : {"flat.tif", "mask.tif"}) {
    Tiff::TiffWriter writer{FileSpecification(dir.file(name))};
    writer.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    writer.setGeoInfo(GeoInfo(1000, 1000, _point<double>(300500, 5299500, 0), 0, 0));
    writer.setTag(Tiff::WriterKeys::kEpsg, "32633");
    // Both files have 0 in the hole; around it the mask has 255, which lets a pixel count, and the
    // image has 200.
    const bool mask = name[0] == 'm';
    tifftest::fill(writer, writer.getProperties(), kW, kH, [&](int x, int y, int) {
      return inHole(x, y) ? 0.0 : mask ? 255.0 : 200.0;
    });
  }
  SmartPointer<ImageSource> src = Tiff::open(FileSpecification(dir.file("flat.tif")));
  for (Support::Resampling m : {Support::Resampling::Nearest, Support::Resampling::Bilinear, Support::Resampling::Cubic,
                                Support::Resampling::Average}) {
    SCOPED_TRACE(Support::resamplingName(m));
    Support::WarpOptions o;
    o.target = Crs::fromEpsg(3857);
    o.method = m;
    o.mask = Tiff::open(FileSpecification(dir.file("mask.tif")));
    const Support::WarpGrid g = Support::warpGrid(*src, o);
    const std::vector<uint8_t> got = run(src, o, g);
    int flat = 0, other = 0;
    // A kernel that took in the hole's zeros would mix them with 200, to 100 at equal weights, and
    // the pixel would land in other. Zeros are passed over, as both the hole and the area outside
    // the image give them.
    for (uint8_t v : got) v == 200 ? ++flat : v != 0 ? ++other : 0;
    // Guards against a warp that leaves everything empty and so shows no mixed value either.
    EXPECT_GT(flat, int(got.size()) / 3);
    EXPECT_EQ(other, 0);
    // The hole's centre is empty.
    const Support::AffineTransform back = g.transform.inverse();
    const Support::CoordinateTransform ct(Crs::fromEpsg(32633), Crs::fromEpsg(3857));
    // The hole's centre is column 60, row 45, which is 360000, 5255000 in UTM. forward turns this
    // into Web Mercator in place, and the inverse of the grid's transform then finds the output
    // pixel.
    double mx = 300000 + 60 * 1000.0, my = 5300000 - 45 * 1000.0;
    ASSERT_TRUE(ct.forward(mx, my));
    const std::array<double, 2> p = back.apply(mx, my);
    EXPECT_EQ(got[size_t(p[1]) * g.width + size_t(p[0])], 0);
  }
}

}  // namespace
