#include <vandrel/source/ImageNavigator.h>

#include <vandrel/common/Exception.h>
#include <vandrel/source/CoordUtils.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "support/ExpectThrow.h"
#include "support/MemoryFormat.h"

using namespace Vandrel;
using vdtest::CallLog;
using vdtest::MemoryImage;
using vdtest::MemorySourceImp;

namespace {

using Rect = ImageNavigator::Rect;
using ImageRect = ImageNavigator::ImageRect;
using P = _point<int>;

Rect rect(int x0, int y0, int x1, int y1) {
  Rect r;
  r.ul = P(x0, y0, 0);
  r.lr = P(x1, y1, 0);
  return r;
}

ImageRect fractions(double x0, double y0, double x1, double y1) {
  ImageRect r;
  r.ul = _point<double>(x0, y0, 0);
  r.lr = _point<double>(x1, y1, 0);
  return r;
}

MemoryImage image(int w, int h, int levels, bool resUp = false) {
  MemoryImage m;
  m.width = w;
  m.height = h;
  m.levels = levels;
  m.resUp = resUp;
  return m;
}

struct Fixture {
  explicit Fixture(const MemoryImage& m = MemoryImage())
      : log(std::make_shared<CallLog>()), source(vdtest::memorySource(m, log, &imp)), nav(source) {}
  std::shared_ptr<CallLog> log;
  MemorySourceImp* imp = nullptr;
  SmartPointer<ImageSource> source;
  ImageNavigator nav;
};

// The support's size must survive every move.
void expectSize(const ImageNavigator& nav, int w, int h) {
  EXPECT_EQ(nav.getWidth(), w);
  EXPECT_EQ(nav.getHeight(), h);
}

}  // namespace

TEST(ImageNavigator, StartsAtTheCoarsestLevelShowingTheWholeImage) {
  Fixture f;  // 1000 x 600, 4 levels
  EXPECT_EQ(f.nav.getLevel(), 3);
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 124, 74));
  EXPECT_TRUE(f.nav.isZoomable());
  EXPECT_EQ(f.imp->decodersCreated, 1);

  f.nav.fullExtent();
  EXPECT_EQ(f.nav.getLevel(), 0);
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 999, 599));
  f.nav.iconize();
  EXPECT_EQ(f.nav.getLevel(), 3);
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 124, 74));
}

TEST(ImageNavigator, ConstructionRefusesMissingSourcesAndDecoders) {
  EXPECT_THROW_MSG(ImageNavigator n{SmartPointer<ImageSource>()}, NullPointerException,
                   std::string(VD_GetMessageString(VD_MSG_NULL_POINTER)));
  EXPECT_THROW(ImageNavigator n{SmartPointer<ImageSource>(new ImageSource)}, NullPointerException);

  auto log = std::make_shared<CallLog>();
  MemorySourceImp* imp = nullptr;
  SmartPointer<ImageSource> source = vdtest::memorySource(MemoryImage(), log, &imp);
  imp->nullDecoder = true;
  EXPECT_THROW_MSG(ImageNavigator n(source), NullPointerException, "The image source created no decoder.");
}

TEST(ImageNavigator, SingleLevelWithoutMagnificationIsNotZoomable) {
  Fixture f(image(300, 200, 1));
  EXPECT_FALSE(f.nav.isZoomable());
  f.nav.setLevel(5);  // ignored, not refused
  f.nav.zoomBy(-2);
  f.nav.zoomTo(-1);
  f.nav.iconize();
  EXPECT_EQ(f.nav.getLevel(), 0);
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 299, 199));
}

TEST(ImageNavigator, SetLevelBounds) {
  Fixture f;
  EXPECT_THROW_MSG(f.nav.setLevel(4), InvalidArgumentException, "Invalid argument: Invalid resolution level.");
  EXPECT_EQ(f.nav.getLevel(), 3);
  f.nav.setLevel(-5);  // raised to the finest level silently
  EXPECT_EQ(f.nav.getLevel(), 0);
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 124, 74));  // the support is read at the new level

  Fixture up(image(1000, 600, 4, true));
  up.nav.setLevel(-5);
  EXPECT_EQ(up.nav.getLevel(), -5);
  up.nav.setLevel(-500);
  EXPECT_EQ(up.nav.getLevel(), -100);
  // One level is enough to zoom when the decoder magnifies.
  Fixture single(image(100, 100, 1, true));
  EXPECT_TRUE(single.nav.isZoomable());
  EXPECT_EQ(single.nav.getLevel(), 0);
}

TEST(ImageNavigator, ZoomKeepsTheViewSizeAndItsCentre) {
  Fixture f;
  f.nav.zoomBy(1);
  EXPECT_EQ(f.nav.getLevel(), 2);
  EXPECT_EQ(f.nav.getSupport(), rect(61, 36, 185, 110));  // centre (62, 37) doubled; 124 - 62.5 truncates

  f.nav.zoomBy(10);  // clamped to the two levels left
  EXPECT_EQ(f.nav.getLevel(), 0);
  expectSize(f.nav, 125, 75);
  EXPECT_EQ(f.nav.getSupport(), rect(429, 254, 553, 328));  // centre (123, 73) doubled twice: (492, 292)

  f.nav.zoomTo(3);  // zooming out halves the centre
  EXPECT_EQ(f.nav.getLevel(), 3);
  EXPECT_EQ(f.nav.getSupport(), rect(-1, -1, 123, 73));  // centre (491, 291) halved 3 times: (61, 36)
  f.nav.zoomBy(-5);  // already coarsest: the view is only placed anew around its centre
  EXPECT_EQ(f.nav.getLevel(), 3);
  expectSize(f.nav, 125, 75);

  Fixture up(image(1000, 600, 4, true));
  up.nav.fullExtent();
  up.nav.resize(100, 100, Rect::UpperLeft);
  up.nav.zoomBy(2);
  EXPECT_EQ(up.nav.getLevel(), -2);
  EXPECT_EQ(up.nav.getSupport(), rect(150, 150, 249, 249));  // centre (50, 50) times 4
}

// A view wider than half the range of int is placed around its centre like any other: only
// corners that would leave int move it.
TEST(ImageNavigator, ZoomOnAVeryWideViewKeepsItsPlace) {
  Fixture f(image(1500000000, 10, 2));
  f.nav.fullExtent();
  const Rect whole = rect(0, 0, 1499999999, 9);
  f.nav.zoomBy(1);  // already at the finest level: placed anew around its centre (750000000, 5)
  EXPECT_EQ(f.nav.getSupport(), whole);
  f.nav.zoomBy(-1);
  EXPECT_EQ(f.nav.getLevel(), 1);
  EXPECT_EQ(f.nav.getSupport(), rect(-375000000, -3, 1124999999, 6));  // centre (375000000, 2)
  f.nav.zoomBy(1);
  EXPECT_EQ(f.nav.getLevel(), 0);
  EXPECT_EQ(f.nav.getSupport(), rect(0, -1, 1499999999, 8));  // y lost a pixel to the halving
}

TEST(ImageNavigator, ResizeAndSetDimensionsPlaceByTheAnchor) {
  Fixture f;
  f.nav.setSupport(rect(5, 7, 14, 16));
  f.nav.resize(200, 100, Rect::UpperLeft);
  EXPECT_EQ(f.nav.getSupport(), rect(5, 7, 204, 106));
  f.nav.resize(200, 100, Rect::Center);  // same size: unchanged
  EXPECT_EQ(f.nav.getSupport(), rect(5, 7, 204, 106));
  EXPECT_THROW(f.nav.resize(-1, 10, Rect::UpperLeft), GeometryException);
  EXPECT_EQ(f.nav.getSupport(), rect(5, 7, 204, 106));

  f.nav.setSupport(rect(0, 0, 9, 9));
  f.nav.setDimensions(_dimension<int>(20, 10), Rect::LowerRight);
  EXPECT_EQ(f.nav.getSupport(), rect(-11, -1, 8, 8));
  EXPECT_EQ(f.nav.getDimensions(), _dimension<int>(20, 10));

  f.nav.setSupport(rect(10, 0, 5, 3));  // stored unchecked; the size is refused on reading
  EXPECT_EQ(f.nav.getWidth(), -4);
  EXPECT_THROW_MSG(f.nav.getDimensions(), GeometryException,
                   "Error construction a dimension object: Cannot have negative dimensions");
  EXPECT_THROW(f.nav.zoomBy(1), GeometryException);
  EXPECT_EQ(f.nav.getLevel(), 3);
}

TEST(ImageNavigator, PanToPutsTheAnchorOnThePoint) {
  struct Case {
    int anchor;
    Rect expected;
  };
  // Support (10, 20) to (19, 24): 10 x 5; its centre is (15, 22).
  const Case cases[] = {
      {Rect::UpperLeft, rect(0, 0, 9, 4)},
      {Rect::Center, rect(-5, -2, 4, 2)},
      {Rect::LowerRight, rect(-9, -4, 0, 0)},
      {Rect::UpperCenter, rect(-5, 0, 4, 4)},
      {Rect::CenterRight, rect(-9, -2, 0, 2)},
      {Rect::LowerLeft, rect(0, -4, 9, 0)},
      {0, rect(0, 0, 9, 4)},
      {42, rect(0, 0, 9, 4)},  // out of range: upper left
  };
  for (const Case& c : cases) {
    Fixture f;
    f.nav.setSupport(rect(10, 20, 19, 24));
    f.nav.panTo(0, 0, static_cast<ImageNavigator::ReferencePoint>(c.anchor));
    EXPECT_EQ(f.nav.getSupport(), c.expected) << c.anchor;
  }
}

TEST(ImageNavigator, GeoreferencingFollowsSupportAndLevel) {
  Fixture f;  // xres 2, yres 3, first pixel centre (1000, 5000)
  // Level 3: pixels are 16 x 24 map units; the view's first pixel centre is half a pixel in.
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getXres(), 16.0);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getYres(), 24.0);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getULeft().x, 999.0 + 8.0);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getULeft().y, 5001.5 - 12.0);

  f.nav.setLevel(1);
  const double x0 = f.nav.getGeoInfo().getULeft().x;
  f.nav.panBy(10, 0);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getULeft().x, x0 + 20 * 2.0);
  f.nav.setLevel(0);
  f.nav.setSupport(rect(0, 0, 9, 9));
  EXPECT_TRUE(f.nav.getGeoInfo() == f.source->getGeoInfo());  // the whole image's own georeferencing

  // A magnified level halves the pixel size.
  Fixture up(image(100, 100, 1, true));
  up.nav.setLevel(-1);
  EXPECT_DOUBLE_EQ(up.nav.getGeoInfo().getXres(), 1.0);
  EXPECT_DOUBLE_EQ(up.nav.getGeoInfo().getULeft().x, 999.0 + 0.5);
}

TEST(ImageNavigator, FocusTooSmallRegionIsRefused) {
  Fixture f;
  f.nav.fullExtent();
  // 1000 wide: a region 0.001 wide covers one pixel.
  EXPECT_THROW_MSG(f.nav.focus(fractions(0.5, 0.5, 0.5005, 0.6)), InvalidArgumentException,
                   "Invalid argument: Region of focus is too small.");
  EXPECT_EQ(f.nav.getSupport(), rect(0, 0, 999, 599));
  EXPECT_EQ(f.nav.getLevel(), 0);
}

TEST(ImageNavigator, FocusZoomsInUntilTheRegionNoLongerFitsTwice) {
  Fixture f(image(4096, 4096, 8));
  EXPECT_EQ(f.nav.getLevel(), 7);  // 32 x 32
  f.nav.resize(256, 256, Rect::UpperLeft);
  // The upper-left quarter: (0, 0) to (16, 16) at level 7, 17 wide; 33, 65, 129 at levels 6, 5, 4.
  EXPECT_TRUE(f.nav.focus(fractions(0, 0, 0.5, 0.5)));
  EXPECT_EQ(f.nav.getLevel(), 4);
  EXPECT_EQ(f.nav.getSupport(), rect(-64, -64, 191, 191));  // centred on (64, 64)
}

TEST(ImageNavigator, FocusZoomsOutUntilTheRegionFits) {
  Fixture f;
  f.nav.fullExtent();
  f.nav.resize(100, 100, Rect::UpperLeft);
  // The whole image is 1001 x 601 at level 0, 126 x 76 at the coarsest level 3: still too wide.
  EXPECT_FALSE(f.nav.focus(fractions(0, 0, 1, 1)));
  EXPECT_EQ(f.nav.getLevel(), 3);
  expectSize(f.nav, 100, 100);
  EXPECT_EQ(f.nav.getSupport(), rect(13, -12, 112, 87));  // centred on (63, 38)

  f.nav.resize(200, 200, Rect::UpperLeft);
  EXPECT_TRUE(f.nav.focus(fractions(0, 0, 1, 1)));  // fits at level 3, and twice over at no finer one
  EXPECT_EQ(f.nav.getLevel(), 3);
}

TEST(ImageNavigator, FocusStaysAtFullResolutionWithoutMagnification) {
  Fixture f;
  f.nav.fullExtent();
  EXPECT_TRUE(f.nav.focus(fractions(0.5, 0.5, 0.51, 0.51)));  // 11 x 7 pixels in a 1000 x 600 view
  EXPECT_EQ(f.nav.getLevel(), 0);

  Fixture up(image(1000, 600, 4, true));
  up.nav.fullExtent();
  EXPECT_TRUE(up.nav.focus(fractions(0.5, 0.5, 0.51, 0.51)));
  EXPECT_EQ(up.nav.getLevel(), -6);  // 11 columns: 21, 41, 81, 161, 321, 641; twice 641 exceeds 1000
}

TEST(ImageNavigator, FocusWithAnEmptyViewGoesToTheCoarsestLevel) {
  // Nothing fits a view of width 0: the region is halved level by level up to the coarsest one,
  // also after it has shrunk to a single pixel (from level 9 on).
  Fixture f(image(1000, 600, 14));
  f.nav.fullExtent();
  f.nav.resize(0, 600, Rect::UpperLeft);
  EXPECT_FALSE(f.nav.focus(fractions(0.5, 0.5, 0.6, 0.6)));
  EXPECT_EQ(f.nav.getLevel(), 13);
  expectSize(f.nav, 0, 600);
}

TEST(ImageNavigator, FocusOnANavigatorThatCannotZoom) {
  struct Case {
    ImageRect region;
    bool fits;
  };
  // A 50 x 50 view over a 300 x 200 single-level image.
  const Case cases[] = {
      {fractions(0, 0, 0.1, 0.1), true},  // 31 x 21
      {fractions(0, 0, 0.5, 0.1), true},  // too wide but not too high
      {fractions(0, 0, 0.5, 0.5), false},
  };
  for (const Case& c : cases) {
    Fixture f(image(300, 200, 1));
    f.nav.resize(50, 50, Rect::UpperLeft);
    EXPECT_EQ(f.nav.focus(c.region), c.fits);
    EXPECT_EQ(f.nav.getLevel(), 0);
    expectSize(f.nav, 50, 50);
  }
}

TEST(ImageNavigator, ShrinkToFitClipsToTheImage) {
  Fixture f;
  f.nav.fullExtent();
  f.nav.setSupport(rect(-50, 10, -10, 20));  // entirely left of the image
  f.nav.shrinkToFit();
  EXPECT_EQ(f.nav.getSupport(), rect(0, 10, 0, 20));

  f.nav.setSupport(rect(900, 500, 1200, 700));  // past the right and bottom edges
  f.nav.shrinkToFit();
  EXPECT_EQ(f.nav.getSupport(), rect(900, 500, 1000, 600));  // one past the last column and row

  f.nav.setLevel(2);
  f.nav.setSupport(rect(100, 100, 400, 400));
  f.nav.shrinkToFit();
  EXPECT_EQ(f.nav.getSupport(), rect(100, 100, 250, 150));  // 1000 / 4 and 600 / 4

  f.nav.setSupport(rect(10, 10, 5, 20));
  EXPECT_THROW_MSG(f.nav.shrinkToFit(), GeometryException,
                   "Error constructing rectangle object: points do not specify a valid rectangle.");
  EXPECT_EQ(f.nav.getSupport(), rect(10, 10, 5, 20));
}

TEST(ImageNavigator, FractionalSupportRoundTripsAndRefreshes) {
  Fixture f;
  f.nav.setLevel(1);
  f.nav.setPctSupport(fractions(0.25, 0.5, 0.75, 1.0));
  EXPECT_EQ(f.nav.getSupport(), rect(125, 150, 375, 300));  // 1000 x 600 scaled, then halved
  // The georeferencing describes the new support: its first pixel is image pixel (250, 300).
  const _point<double> geo = CoordUtils::imageToGeo(_point<double>(250.5, 300.5, 0), *f.source);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getULeft().x, geo.x);
  EXPECT_DOUBLE_EQ(f.nav.getGeoInfo().getULeft().y, geo.y);

  const ImageRect back = f.nav.getPctSupport();
  EXPECT_DOUBLE_EQ(back.ul.x, 250.0 / 999.0);
  EXPECT_DOUBLE_EQ(back.lr.y, 600.0 / 599.0);
}

TEST(ImageNavigator, CopiesShareTheSourceButNotTheDecoder) {
  Fixture f;
  f.nav.zoomBy(1);
  ImageNavigator copy(f.nav);
  EXPECT_EQ(copy.getSource().get(), f.source.get());
  EXPECT_EQ(copy.getLevel(), 2);
  EXPECT_EQ(copy.getSupport(), f.nav.getSupport());
  EXPECT_TRUE(copy.getGeoInfo() == f.nav.getGeoInfo());
  EXPECT_EQ(f.imp->decodersCreated, 1);  // made on its first load or save

  Fixture other(image(64, 64, 2));
  other.nav = f.nav;
  EXPECT_EQ(other.nav.getSource().get(), f.source.get());
  EXPECT_EQ(other.nav.getLevel(), 2);
}

// A plug-in whose decoders share state with their source implementation: each decoder counts
// itself in the implementation, and takes itself off when it is destroyed.
class SharingImp : public MemorySourceImp {
 public:
  SharingImp(const MemoryImage& m, std::shared_ptr<CallLog> log)
      : MemorySourceImp(m, log, URL(FileSpecification("/images/" + m.fileName))), image(m), log(std::move(log)) {}
  ImageDecoder* createDecoder() override;
  MemoryImage image;
  std::shared_ptr<CallLog> log;
  int openDecoders = 0;
};

class SharingDecoder : public vdtest::MemoryDecoder {
 public:
  explicit SharingDecoder(SharingImp& imp) : MemoryDecoder(imp.image, imp.log), imp(imp) { ++imp.openDecoders; }
  ~SharingDecoder() override { --imp.openDecoders; }

 private:
  SharingImp& imp;
};

ImageDecoder* SharingImp::createDecoder() { return new SharingDecoder(*this); }

TEST(ImageNavigator, AssignmentDeletesTheOldDecoderWhileItsSourceIsAlive) {
  auto log = std::make_shared<CallLog>();
  SharingImp* firstImp = new SharingImp(image(64, 64, 2), log);
  SharingImp* secondImp = new SharingImp(image(32, 32, 1), log);
  ImageNavigator first(SmartPointer<ImageSource>(new ImageSource(SmartPointer<ImageSourceImp>(firstImp))));
  auto second = std::make_unique<ImageNavigator>(
      SmartPointer<ImageSource>(new ImageSource(SmartPointer<ImageSourceImp>(secondImp))));
  EXPECT_EQ(secondImp->openDecoders, 1);

  *second = first;  // second held the last handle to its source
  EXPECT_EQ(second->getSource()->getWidth(), 64);
  EXPECT_EQ(firstImp->openDecoders, 1);
  second->saveImage(FileSpecification("/images/out.mem"), false);  // makes its own decoder
  EXPECT_EQ(firstImp->openDecoders, 2);
  second.reset();
  EXPECT_EQ(firstImp->openDecoders, 1);

  ImageNavigator& self = first;
  first = self;
  EXPECT_EQ(first.getSource()->getWidth(), 64);
  first.saveImage(FileSpecification("/images/out.mem"), false);
  EXPECT_EQ(firstImp->openDecoders, 1);
}

TEST(ImageNavigator, IconIsANavigatorOverAPlainCopyOfTheSource) {
  Fixture f;
  SmartPointer<ImageNavigator> icon = f.source->getIcon();
  EXPECT_TRUE(*icon->getSource() == *f.source);
  EXPECT_NE(icon->getSource().get(), f.source.get());
  EXPECT_EQ(icon->getLevel(), 3);
  EXPECT_EQ(icon->getSupport(), rect(0, 0, 124, 74));

  ImageSource empty;
  EXPECT_THROW(empty.getIcon(), NullPointerException);
}

// Extreme counts on a magnifying decoder: doubling would leave the range of int. Under UBSan any
// signed overflow here fails the test.
TEST(ImageNavigator, ExtremeZoomAndPanStayWithinIntRange) {
  Fixture f(image(1 << 30, 1 << 30, 4, true));
  f.nav.fullExtent();
  f.nav.setSupport(rect(1000000, 2000000, 1000639, 2000479));  // 640 x 480 far from the origin

  f.nav.zoomBy(INT_MAX);
  EXPECT_EQ(f.nav.getLevel(), -100);
  expectSize(f.nav, 640, 480);
  EXPECT_GT(f.nav.getSupport().ul.x, INT_MAX / 2);  // pushed against the bound, not wrapped
  EXPECT_GT(f.nav.getSupport().ul.y, INT_MAX / 2);

  f.nav.zoomBy(INT_MIN);
  EXPECT_EQ(f.nav.getLevel(), 3);
  expectSize(f.nav, 640, 480);

  f.nav.zoomTo(INT_MIN);  // the level difference itself exceeds int
  EXPECT_EQ(f.nav.getLevel(), -100);
  f.nav.zoomTo(INT_MAX);
  EXPECT_EQ(f.nav.getLevel(), 3);

  f.nav.panBy(INT_MAX, INT_MIN);
  expectSize(f.nav, 640, 480);
  EXPECT_EQ(f.nav.getSupport().lr.x, INT_MAX);
  EXPECT_EQ(f.nav.getSupport().ul.y, INT_MIN);
  f.nav.panTo(INT_MIN, INT_MAX, Rect::Center);
  expectSize(f.nav, 640, 480);
  EXPECT_EQ(f.nav.getSupport().ul.x, INT_MIN);
  EXPECT_EQ(f.nav.getSupport().lr.y, INT_MAX);

  // Focus on two pixels at the far corner: zooming in as far as the decoder allows.
  f.nav.setLevel(0);
  f.nav.setSupport(rect(0, 0, 1 << 20, 1 << 20));
  EXPECT_TRUE(f.nav.focus(fractions(0.999, 0.999, 0.999 + 2.0 / (1 << 30), 0.999 + 2.0 / (1 << 30))));
  EXPECT_LT(f.nav.getLevel(), 0);
  expectSize(f.nav, (1 << 20) + 1, (1 << 20) + 1);
}
