// Cloud-optimized TIFFs read over HTTP: the same pixels as from the local file, for few requests.
#include <cstdlib>
#include <string>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/source/ImageNavigator.h>

#include <gtest/gtest.h>

#include "remote/CogWriter.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace Vandrel;

namespace {

using Rect = ImageNavigator::Rect;

// The lower right corner is inclusive, hence the - 1: window(990, 690, 10, 10) ends at (999, 699),
// the last pixel of a 1000 x 700 image.
Rect window(int x, int y, int w, int h) { return Rect(_point<int>(x, y, 0), _point<int>(x + w - 1, y + h - 1, 0)); }

// The support of one level decoded into interleaved 8-bit samples.
std::vector<uint8_t> decode(SmartPointer<ImageSource> source, int level, const Rect& r) {
  ImageNavigator nav(source);
  // An image that is not zoomable is read as it is, and level is ignored.
  if (nav.isZoomable()) nav.setLevel(level);
  nav.setSupport(r);
  const int w = r.getWidth(), h = r.getHeight();
  ImageBufferInfo info(ImageBufferInfo::Interleaved, source->getColorSpace(), ImageBufferInfo::UInt8);
  // Three bytes per pixel, so the source has to be an RGB image. The cast comes first so that the
  // product is computed in size_t and not in int.
  std::vector<uint8_t> block(static_cast<size_t>(w) * h * 3);
  // The buffer works on block's own memory, so loading fills the vector that is returned. The
  // vector must not be resized while the buffer is in use.
  ImageBuffer buffer(info, block.data(), block.size());
  buffer.resize(_dimension<int>(w, h));
  buffer.setStripHeight(256);
  nav.loadImage(buffer);
  return block;
}

class RemoteTiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    registerStandardFormats();
  }
  vdtest::TempDir dir;
};

TEST_F(RemoteTiffTest, WindowsEqualTheLocalFilesAtEveryLevel) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflate" : "uncompressed");
    vdtest::CogShape shape;
    shape.width = 1000;
    shape.height = 700;
    shape.levels = 2;
    shape.deflate = deflate;
    const std::string name = deflate ? "deflate.tif" : "raw.tif";
    vdtest::writeCog(dir.file(name), shape);
    vdtest::HttpTestServer server(dir.path());

    SmartPointer<ImageSource> local = openImage(dir.file(name));
    SmartPointer<ImageSource> remote = openImage(server.url(name));
    EXPECT_FALSE(remote->isLocal());
    EXPECT_EQ(remote->getLocation().toString(), server.url(name));
    ASSERT_EQ(remote->getWidth(), 1000);
    ASSERT_EQ(remote->getHeight(), 700);
    ASSERT_EQ(remote->getNumLevels(), local->getNumLevels());
    // Each level halves the one before: 1000 x 700, 500 x 350, 250 x 175. The windows cover whole
    // levels, inner parts and the bottom right corner.
    const struct {
      int level;
      Rect r;
    } cases[] = {{0, window(0, 0, 1000, 700)}, {0, window(200, 100, 300, 300)}, {0, window(990, 690, 10, 10)},
                 {1, window(0, 0, 500, 350)},  {1, window(130, 70, 200, 200)},  {2, window(0, 0, 250, 175)},
                 {2, window(60, 30, 100, 100)}};  // level 2 is made from level 1
    for (const auto& c : cases) {
      SCOPED_TRACE("level " + std::to_string(c.level) + " x " + std::to_string(c.r.ul.x));
      const std::vector<uint8_t> got = decode(remote, c.level, c.r);
      EXPECT_EQ(got, decode(local, c.level, c.r));
      // With shape.levels at 2 the file holds levels 0 and 1. Level 2 is computed by the reader,
      // so the writer's formula does not apply and the local result is the only reference.
      if (c.level >= shape.levels) continue;
      // Levels of the file hold the writer's formula.
      size_t wrong = 0, k = 0;
      for (int y = c.r.ul.y; y <= c.r.lr.y; ++y)
        for (int x = c.r.ul.x; x <= c.r.lr.x; ++x)
          for (int b = 0; b < 3; ++b) wrong += got[k++] != vdtest::cogSample(x, y, c.level, b);
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST_F(RemoteTiffTest, OpenAndOneTileInTwoRequestsAWideWindowInTen) {
  vdtest::CogShape shape;
  shape.width = 2560;
  shape.height = 2560;
  shape.levels = 4;
  vdtest::writeCog(dir.file("cog.tif"), shape);
  vdtest::HttpTestServer server(dir.path());
  SmartPointer<ImageSource> local = openImage(dir.file("cog.tif"));
  {
    // The inner block releases this source before the second measurement, which then opens the
    // file afresh.
    SmartPointer<ImageSource> remote = openImage(server.url("cog.tif"));
    EXPECT_EQ(server.stats().requests, 1u);
    // The window starts at 3 * 256 and 2 * 256, so it lies exactly on one tile. A window off that
    // grid would touch up to four and say nothing about the cost of one.
    EXPECT_EQ(decode(remote, 0, window(768, 512, 256, 256)), decode(local, 0, window(768, 512, 256, 256)));
    const vdtest::HttpTestServer::Stats s = server.stats();
    EXPECT_LE(s.requests, 2u);
    std::printf("open + one 256 x 256 tile: %llu requests, %llu bytes\n", static_cast<unsigned long long>(s.requests),
                static_cast<unsigned long long>(s.bytes));
  }
  // Clears the counters, so the limit of ten below includes the second opening but nothing from
  // the first part.
  server.reset();
  {
    SmartPointer<ImageSource> remote = openImage(server.url("cog.tif"));
    // This window spans 8 x 8 = 64 tiles. Staying within ten requests is possible only if one
    // request fetches many tiles.
    EXPECT_EQ(decode(remote, 0, window(256, 256, 2048, 2048)), decode(local, 0, window(256, 256, 2048, 2048)));
    const vdtest::HttpTestServer::Stats s = server.stats();
    EXPECT_LE(s.requests, 10u);
    std::printf("open + a 2048 x 2048 window: %llu requests, %llu bytes\n", static_cast<unsigned long long>(s.requests),
                static_cast<unsigned long long>(s.bytes));
  }
}

TEST_F(RemoteTiffTest, FaultsMidDecodeAreRetriedOrReported) {
  vdtest::CogShape shape;
  shape.width = 1024;
  shape.height = 1024;
  vdtest::writeCog(dir.file("cog.tif"), shape);
  vdtest::HttpTestServer server(dir.path());
  SmartPointer<ImageSource> local = openImage(dir.file("cog.tif"));
  Support::HttpOptions o;
  o.retryDelayMs = 10;
  // Matches the two faults set in the loop: both retries may be used up, and the third attempt has
  // to succeed. With fewer retries the decode would fail.
  o.maxRetries = 2;
  const Rect all = window(0, 0, 1024, 1024);
  const std::vector<uint8_t> expected = decode(local, 0, all);
  for (const char* kind : {"drop", "status"}) {
    SmartPointer<ImageSource> remote = openImage(server.url("cog.tif"), o);
    // Set after opening, so that the faults hit the reads made while decoding and not the opening
    // request.
    server.fault(kind, 2, "503");
    EXPECT_EQ(decode(remote, 0, all), expected) << kind;
  }
  // A new source, opened while the server still answers properly, so the failure below comes from
  // decoding.
  SmartPointer<ImageSource> remote = openImage(server.url("cog.tif"), o);
  // With -1 the faults outlast the two retries, so the error has to reach the caller, with the URL
  // in its text.
  server.fault("status", -1, "500");
  try {
    decode(remote, 0, all);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(server.url("cog.tif")), std::string::npos) << e.what();
  }
}

}  // namespace
