/*
 * Follows ImageNavigator through loading and saving. A load hands level and support to the
 * decoder, sizes and begins the buffer where needed, runs initialize, decode and finish, and ends
 * the buffer if the load itself began it. The in-memory plug-in and RecordingBuffer write to one
 * shared CallLog, so a test reads the order of steps across them from a single list, while
 * holdsView compares the pixels with the values expected at their positions. Other tests cover
 * interrupts, failures and which navigator owns which decoder.
 */
#include <vandrel/source/ImageNavigator.h>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/ImageBuffer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ExpectThrow.h"
#include "support/MemoryFormat.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using vdtest::CallLog;
using vdtest::MemoryImage;
using vdtest::MemorySourceImp;

namespace {

using Rect = ImageNavigator::Rect;
using Calls = std::vector<std::string>;

Rect rect(int x0, int y0, int x1, int y1) {
  Rect r;
  r.ul = _point<int>(x0, y0, 0);
  r.lr = _point<int>(x1, y1, 0);
  return r;
}

// Gives the form used in the expected log entries, such as (0,0)-(99,79), with both corners
// inclusive and z left out.
std::string describe(const Rect& r) {
  return "(" + std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + ")-(" + std::to_string(r.lr.x) + "," +
         std::to_string(r.lr.y) + ")";
}

// Notes the start and the end of each fill in the plug-in's log, with the bounds at the start.
class RecordingBuffer : public ImageBuffer {
 public:
  RecordingBuffer(std::shared_ptr<CallLog> l, const ImageBufferInfo& info) : ImageBuffer(info), log(std::move(l)) {}
  RecordingBuffer(std::shared_ptr<CallLog> l, const ImageBufferInfo& info, void* block, std::size_t size)
      : ImageBuffer(info, block, size), log(std::move(l)) {}

 protected:
  void doPreLoadingActions() override { log->add("begin " + describe(getBounds())); }
  void doPostLoadingActions() override { log->add("end"); }

 private:
  std::shared_ptr<CallLog> log;
};

// Four bytes per pixel in blue, green, red order: the copy transformer must follow the map.
ImageBufferInfo bgrx() {
  ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  info.setStride(4);
  // Indexed by band: band 0 lies in byte 2 of a pixel and band 2 in byte 0. With a stride of 4,
  // byte 3 belongs to no band.
  const int map[3] = {2, 1, 0};
  info.setSampleMap(map);
  return info;
}

// Every pixel of the buffer holds the decoded pixel of the support at the level, or the default
// colour where the support lies outside the level image.
::testing::AssertionResult holdsView(const ImageBuffer& buffer, const Rect& support, int level, int levelW, int levelH,
                                     const unsigned char background[3]) {
  const Rect b = buffer.getBounds();
  const int* map = buffer.getProperties().sampleMap();
  // The lower right corner is inclusive, hence <=. A buffer without pixels, such as (0,1)-(-1,0),
  // has nothing to compare and succeeds.
  for (int y = 0; y <= b.lr.y; ++y)
    for (int x = 0; x <= b.lr.x; ++x) {
      const auto* px = static_cast<const unsigned char*>(buffer.getData(_point<int>(x, y, 0)));
      if (!px) return ::testing::AssertionFailure() << "no pixel at " << x << "," << y;
      // Buffer positions count from the support's corner: with a support starting at column 450,
      // buffer column 50 is level column 500, the first one outside a level 500 wide.
      const int lx = support.ul.x + x, ly = support.ul.y + y;
      const bool inside = lx >= 0 && ly >= 0 && lx < levelW && ly < levelH;
      for (int band = 0; band < 3; ++band) {
        const int want = inside ? vdtest::sampleAt(lx, ly, level, band) : background[band];
        if (px[map[band]] != want)
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " band " << band << ": "
                                               << int(px[map[band]]) << " instead of " << want;
      }
    }
  return ::testing::AssertionSuccess();
}

struct ImageNavigatorLoad : ::testing::Test {
  void SetUp() override {
    Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
    source = vdtest::memorySource(MemoryImage(), log, &imp);
    nav.reset(new ImageNavigator(source));
    // The constructor has already asked the source for a decoder, so the last one made is nav's.
    // It must be noted before another navigator is created.
    navDecoder = imp->lastDecoder;
  }
  vdtest::RegistryScope transformers;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  MemorySourceImp* imp = nullptr;
  SmartPointer<ImageSource> source;
  std::unique_ptr<ImageNavigator> nav;
  vdtest::MemoryDecoder* navDecoder = nullptr;
};

int stopNow() { return 1; }
int strikes = 0;
// Answers 0 to the first two polls and 1 from the third on; strikes has to be set back to 0 before
// each use.
int stopOnThirdPoll() { return ++strikes >= 3 ? 1 : 0; }
std::vector<float> progress;
void noteProgress(float v) { progress.push_back(v); }

}  // namespace

TEST_F(ImageNavigatorLoad, EmptyOwningBufferIsSizedToTheViewThenFilledInOrder) {
  nav->setLevel(1);
  nav->setSupport(rect(450, 260, 549, 339));  // 100 x 80, past the level image's right edge (500)
  RecordingBuffer buffer(log, bgrx());
  // 80 rows in strips of 30 make three strips, the last one only 20 rows high.
  buffer.setStripHeight(30);
  const unsigned char background[3] = {7, 8, 9};
  // Level 1 is 500 x 300, so buffer columns 50 to 99 and rows 40 to 79 lie outside it and must
  // show this colour.
  buffer.setDefaultPixelValue(Pixel(background, vdtest::decodedLayout()));

  nav->loadImage(buffer);
  EXPECT_EQ(log->calls, (Calls{"begin (0,0)-(99,79)", "initialize", "decode 1 (450,260)-(549,339)", "strip 1",
                               "strip 2", "strip 3", "finish", "end"}));
  EXPECT_FALSE(buffer.isLoading());
  EXPECT_TRUE(holdsView(buffer, nav->getSupport(), 1, 500, 300, background));
  EXPECT_EQ(nav->getSupport(), rect(450, 260, 549, 339));  // a load changes no state
  EXPECT_EQ(nav->getLevel(), 1);
}

TEST_F(ImageNavigatorLoad, LentBufferWithEmptyBoundsIsNotResized) {
  // 64 bytes hold 16 pixels of four bytes, far fewer than the 125 x 75 view, so growing this
  // buffer to the view would overrun the block.
  std::vector<unsigned char> block(64);
  RecordingBuffer buffer(log, bgrx(), block.data(), block.size());
  nav->loadImage(buffer);
  EXPECT_EQ(buffer.getBounds(), Rect());
  // The decoder is still given the whole view, but no strip is logged because the buffer has no
  // rows to fill.
  EXPECT_EQ(log->calls, (Calls{"begin (0,1)-(-1,0)", "initialize", "decode 3 (0,0)-(124,74)", "finish", "end"}));
}

TEST_F(ImageNavigatorLoad, BufferBegunByTheCallerStaysOpenAcrossLoads) {
  // Assemble one 100 x 40 buffer from two views of the top and bottom halves.
  nav->fullExtent();
  RecordingBuffer buffer(log, bgrx());
  buffer.resize(_dimension<int>(100, 40));
  // As high as each of the two views, so one load fills exactly one strip and the next load
  // continues at row 20.
  buffer.setStripHeight(20);
  // Since the caller opens the buffer, loadImage neither begins nor ends it; closing it is left to
  // the end() below.
  buffer.begin();
  nav->setSupport(rect(0, 0, 99, 19));
  nav->loadImage(buffer);  // the first strip
  EXPECT_TRUE(buffer.isLoading());
  nav->setSupport(rect(0, 20, 99, 39));
  nav->loadImage(buffer);  // goes on with the second
  EXPECT_TRUE(buffer.isLoading());
  buffer.end();
  EXPECT_EQ(log->count("begin (0,0)-(99,39)"), 1);
  EXPECT_EQ(log->count("end"), 1);
  EXPECT_EQ(log->count("initialize"), 2);
  const unsigned char none[3] = {0, 0, 0};
  EXPECT_TRUE(holdsView(buffer, rect(0, 0, 99, 39), 0, 1000, 600, none));
}

TEST_F(ImageNavigatorLoad, InterruptStopsTheDecodeAfterOneFinish) {
  nav->setInterruptMethod(stopNow);
  RecordingBuffer buffer(log, bgrx());
  EXPECT_THROW(nav->loadImage(buffer), Interrupt);
  EXPECT_EQ(log->count("finish"), 1);
  // The exception leaves loadImage before the buffer is ended, so isLoading() stays true and tells
  // an incomplete image from a full one.
  EXPECT_EQ(log->count("end"), 0);
  EXPECT_TRUE(buffer.isLoading());

  // Stopping part-way: the strips before the request are done.
  strikes = 0;
  nav->setInterruptMethod(stopOnThirdPoll);
  RecordingBuffer second(log, bgrx());
  // The 75 rows make eight strips. The third poll comes when strips 1 and 2 are logged, so the
  // stop falls before strip 3.
  second.setStripHeight(10);
  log->calls.clear();
  EXPECT_THROW(nav->loadImage(second), Interrupt);
  EXPECT_EQ(log->starting("strip"), (Calls{"strip 1", "strip 2"}));
  EXPECT_EQ(log->count("finish"), 1);
}

TEST_F(ImageNavigatorLoad, ProgressAndCustomCallbacksReachTheDecoder) {
  progress.clear();
  nav->setStatusMethod(noteProgress);
  RecordingBuffer buffer(log, bgrx());
  buffer.setStripHeight(25);  // 75 rows: three strips
  nav->loadImage(buffer);
  // One report per strip, the last one being 1 for the completed image.
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);

  struct Stopper : VD_ProcessCallbacks {
    bool hasBeenTerminated() override { return true; }
    void updateStatus(float) override {}
  };
  nav->setCallbacks(SmartPointer<VD_ProcessCallbacks>(new Stopper));
  RecordingBuffer stopped(log, bgrx());
  EXPECT_THROW(nav->loadImage(stopped), Interrupt);

  nav->setCallbacks(SmartPointer<VD_ProcessCallbacks>());  // passed on as null
  // A new buffer, because the interrupted one is still open and a load into it would not begin it
  // again.
  RecordingBuffer unchecked(log, bgrx());
  log->calls.clear();
  EXPECT_THROW(nav->loadImage(unchecked), NullPointerException);
  // The null is noticed only when the decoder uses it, after initialize has succeeded, so finish
  // still has to run once.
  EXPECT_EQ(log->count("finish"), 1);
}

TEST_F(ImageNavigatorLoad, FailuresOfTheDecoderAndOfTheView) {
  // decode throws: one finish, the exception unchanged, the buffer left open.
  imp->failAfterStrips = 1;
  // Created after the setting is changed, so its decoder is made while the failure is in force.
  ImageNavigator failing(source);
  RecordingBuffer a(log, bgrx());
  a.setStripHeight(10);
  log->calls.clear();
  EXPECT_THROW(failing.loadImage(a), DataFormatException);
  EXPECT_EQ(log->calls.back(), "finish");
  EXPECT_EQ(log->count("finish"), 1);
  EXPECT_TRUE(a.isLoading());

  // initialize throws: no finish.
  imp->failAfterStrips = -1;
  imp->failInitialize = true;
  ImageNavigator unready(source);
  RecordingBuffer b(log, bgrx());
  log->calls.clear();
  EXPECT_THROW(unready.loadImage(b), DataFormatException);
  EXPECT_EQ(log->calls, (Calls{"begin (0,0)-(124,74)", "initialize"}));

  // An inverted view cannot size the buffer: nothing starts.
  imp->failInitialize = false;
  // The width is 0 - 10 + 1 = -9 and the height 11; the negative width is what makes sizing the
  // buffer throw.
  nav->setSupport(rect(10, 10, 0, 20));
  RecordingBuffer c(log, bgrx());
  log->calls.clear();
  EXPECT_THROW(nav->loadImage(c), GeometryException);
  EXPECT_TRUE(log->calls.empty());
  EXPECT_FALSE(c.isLoading());
  EXPECT_EQ(navDecoder->currentSupport(), rect(10, 10, 0, 20));  // but the decoder was prepared
}

TEST_F(ImageNavigatorLoad, SaveHandsTheFlagOnAndReportsAMissingSave) {
  nav->saveImage(FileSpecification("/out/copy.mem"), true);
  EXPECT_EQ(log->calls, (Calls{"initialize", "save copy.mem true", "finish"}));

  imp->baseSave = true;
  ImageNavigator plain(source);
  log->calls.clear();
  EXPECT_THROW_MSG(plain.saveImage(FileSpecification("/out/copy.mem"), false), Exception, "Unimplemented method");
  // finish follows the failed save as well, since initialize had succeeded.
  EXPECT_EQ(log->calls, (Calls{"initialize", "save copy.mem false", "finish"}));
}

TEST_F(ImageNavigatorLoad, DecoderIsReusedAndCopiesMakeTheirOwn) {
  vdtest::MemoryDecoder* first = navDecoder;
  RecordingBuffer a(log, bgrx());
  nav->loadImage(a);
  // From level 3 to 1: the centre (62, 37) doubled twice is (248, 148). Less half the size, 62.5
  // and 37.5, and truncated, that puts the corner at (185, 110).
  nav->zoomBy(2);
  RecordingBuffer b(log, bgrx());
  nav->loadImage(b);
  EXPECT_EQ(imp->decodersCreated, 1);
  EXPECT_EQ(log->starting("decode"), (Calls{"decode 3 (0,0)-(124,74)", "decode 1 (185,110)-(309,184)"}));

  ImageNavigator copy(*nav);
  copy.zoomBy(1);
  RecordingBuffer c(log, bgrx());
  copy.loadImage(c);
  // The copy had no decoder until this load; now each navigator has one, and zooming the copy
  // leaves the first decoder's level alone.
  EXPECT_EQ(imp->decodersCreated, 2);
  EXPECT_NE(imp->lastDecoder, first);
  EXPECT_EQ(first->currentLevel(), 1);  // the original's decoder kept its last call's values
  EXPECT_EQ(first->currentSupport(), rect(185, 110, 309, 184));
  EXPECT_EQ(imp->lastDecoder->currentLevel(), 0);

  // An assigned navigator, too, makes its own on its first load.
  ImageNavigator other(source);
  other = copy;
  // The constructor of other made a decoder too, so the count is taken after the assignment. One
  // more after the load shows that the assignment gave up the earlier decoder instead of reusing
  // it.
  const int before = imp->decodersCreated;
  RecordingBuffer d(log, bgrx());
  other.loadImage(d);
  EXPECT_EQ(imp->decodersCreated, before + 1);
}

TEST_F(ImageNavigatorLoad, DecoderWithoutLevelsDecodesFullResolution) {
  MemoryImage flat;
  flat.multiResolution = false;
  MemorySourceImp* flatImp = nullptr;
  ImageNavigator n(vdtest::memorySource(flat, log, &flatImp));
  EXPECT_EQ(n.getLevel(), 3);  // the source has levels, its decoder ignores them
  RecordingBuffer buffer(log, bgrx());
  n.loadImage(buffer);
  // The support is passed on unscaled: the 125 x 75 pixels chosen at level 3 are read as pixels of
  // level 0.
  EXPECT_EQ(log->starting("decode"), Calls{"decode 0 (0,0)-(124,74)"});
}
