// One request from file name to pixels: registry, source, navigator, view changes, decoding into a
// memory buffer and into a file, and a decode stopped from the callbacks.
#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/FileImageBuffer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/CoordUtils.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/MemoryFormat.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using vdtest::CallLog;
using vdtest::MemoryImage;

namespace {

int polls = 0;
int stopAtThirdStrip() { return ++polls >= 3 ? 1 : 0; }
int statusCalls = 0;
void countStatus(float) { ++statusCalls; }

struct ImageRoad : ::testing::Test {
  void SetUp() override {
    DefaultTransformerRegistry::setIdentityFactory(
        new vdtest::IdentityFactory(vdtest::recording(transformerLog, vdtest::copying())));
    MemoryImage valley;
    valley.fileName = "valley.mem";
    valley.width = 2000;
    valley.height = 1200;
    valley.levels = 5;
    valley.geo = GeoInfo(0.5, 0.5, _point<double>(350000.25, 6200000.75, 0), 0, 0);
    ImageSourceImpRegistry::installFactory(new vdtest::MemoryFactory({valley}, log));
  }
  void TearDown() override { ImageSourceImpRegistry::clear(); }

  vdtest::RegistryScope transformers;
  std::shared_ptr<vdtest::TransformerLog> transformerLog = std::make_shared<vdtest::TransformerLog>();
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  vdtest::TempDir dir;
};

// The map position of the centre of the view's first pixel, from the source's georeferencing.
_point<double> firstPixelCentre(const ImageNavigator& nav) {
  const double s = std::ldexp(1.0, nav.getLevel());
  const _point<int>& u = nav.getSupport().ul;
  return CoordUtils::imageToGeo(_point<double>((u.x + 0.5) * s - 0.5, (u.y + 0.5) * s - 0.5, 0), *nav.getSource());
}

}  // namespace

TEST_F(ImageRoad, FromFileNameToPixels) {
  // Open: the suffix picks the factory, which builds the implementation.
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(dir.file("valley.MEM"))));
  EXPECT_EQ(log->calls, std::vector<std::string>{"create valley.MEM"});
  EXPECT_EQ(source->getName(), "valley.MEM");
  EXPECT_EQ(source->getNumLevels(), 5);
  EXPECT_EQ(source->getDimensions(), _dimension<int>(2000, 1200));
  EXPECT_STREQ(source->getProperties().getFormat().getName(), "Memory pyramid");
  EXPECT_EQ(source->getMetadata(), nullptr);
  EXPECT_EQ(source->getGeoInfo().getXres(), 0.5);
  EXPECT_THROW(ImageSource(FileSpecification(dir.file("other.mem"))), DataFormatException);
  log->calls.clear();

  // Navigate: start coarse, size the view, focus on a quarter, zoom and pan.
  ImageNavigator nav(source);
  EXPECT_EQ(nav.getLevel(), 4);
  EXPECT_EQ(nav.getDimensions(), _dimension<int>(125, 75));
  nav.resize(160, 120, ImageNavigator::Rect::UpperLeft);
  ImageNavigator::ImageRect quarter;
  quarter.ul = _point<double>(0.5, 0.25, 0);
  quarter.lr = _point<double>(0.75, 0.5, 0);
  EXPECT_TRUE(nav.focus(quarter));
  EXPECT_EQ(nav.getLevel(), 2);  // 125 x 77 there; twice that would not fit
  nav.zoomBy(1);
  nav.panBy(-30, 12);
  EXPECT_EQ(nav.getLevel(), 1);
  EXPECT_EQ(nav.getDimensions(), _dimension<int>(160, 120));
  const _point<double> corner = firstPixelCentre(nav);
  EXPECT_DOUBLE_EQ(nav.getGeoInfo().getULeft().x, corner.x);
  EXPECT_DOUBLE_EQ(nav.getGeoInfo().getULeft().y, corner.y);
  EXPECT_DOUBLE_EQ(nav.getGeoInfo().getXres(), 1.0);
  // A mouse position goes to the map and back.
  const _point<double> mapPoint = CoordUtils::localToGeo(_point<int>(17, 23, 0), nav);
  EXPECT_EQ(CoordUtils::geoToLocal(mapPoint, nav), _point<int>(17, 23, 0));

  // Decode into memory.
  ImageBuffer buffer;
  buffer.setStripHeight(32);
  nav.setStatusMethod(countStatus);
  statusCalls = 0;
  nav.loadImage(buffer);
  EXPECT_EQ(log->calls.front(), "initialize");
  EXPECT_EQ(log->calls.back(), "finish");
  EXPECT_EQ(log->starting("strip").size(), 4u);  // 120 rows in strips of 32
  EXPECT_EQ(statusCalls, 4);
  EXPECT_EQ(transformerLog->transformersMade, 1);    // one per fill, kept across its loads
  EXPECT_EQ(transformerLog->count("transform"), 8);  // two loads per strip
  EXPECT_EQ(buffer.getNumBytesWritten(), 160u * 120u * 3u);
  const ImageNavigator::Rect& s = nav.getSupport();
  for (int y = 0; y < 120; y += 7)
    for (int x = 0; x < 160; x += 5) {
      const auto* px = static_cast<const unsigned char*>(buffer.getData(_point<int>(x, y, 0)));
      ASSERT_NE(px, nullptr);
      for (int band = 0; band < 3; ++band)
        ASSERT_EQ(px[band], vdtest::sampleAt(s.ul.x + x, s.ul.y + y, 1, band)) << x << "," << y;
    }

  // The same view written to a file strip by strip: the same rows.
  const std::string path = dir.file("view.raw");
  {
    FileImageBuffer file{FileSpecification(path)};
    file.setStripHeight(50);
    nav.loadImage(file);
    EXPECT_EQ(file.getNumBytesWritten(), 160u * 120u * 3u);
  }
  const std::string bytes = vdtest::readFile(path);
  ASSERT_EQ(bytes.size(), 160u * 120u * 3u);
  EXPECT_EQ(std::memcmp(bytes.data(), buffer.getData(), bytes.size()), 0);
}

TEST_F(ImageRoad, InterruptFromTheCallbacksStopsTheDecode) {
  SmartPointer<ImageSource> source(new ImageSource(FileSpecification(dir.file("valley.mem"))));
  ImageNavigator nav(source);
  nav.fullExtent();
  nav.resize(64, 64, ImageNavigator::Rect::UpperLeft);
  polls = 0;
  nav.setInterruptMethod(stopAtThirdStrip);
  ImageBuffer buffer;
  buffer.setStripHeight(16);
  log->calls.clear();
  EXPECT_THROW(nav.loadImage(buffer), Interrupt);
  EXPECT_EQ(log->starting("strip"), (std::vector<std::string>{"strip 1", "strip 2"}));
  EXPECT_EQ(log->count("finish"), 1);
  EXPECT_TRUE(buffer.isLoading());

  // The application ends the cycle itself and may load again once it lets the decode run.
  buffer.end();
  nav.setInterruptMethod(nullptr);
  log->calls.clear();
  nav.loadImage(buffer);
  EXPECT_EQ(log->starting("strip").size(), 4u);
  EXPECT_FALSE(buffer.isLoading());
}
