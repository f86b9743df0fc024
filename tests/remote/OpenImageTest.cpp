/*
 * Tests openImage, the entry point that takes a path or URL and returns an image source, for local
 * files, file URLs and HTTP. Local names are resolved through a process-wide registry of format
 * factories, which a logging in-memory factory makes observable; remote ones are served from a
 * temporary folder by a test server. The last test writes a small ramp in four formats and reads
 * each back over HTTP.
 */
#include <vandrel/formats.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <vandrel/vd_common.h>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ExpectThrow.h"
#include "support/HttpTestServer.h"
#include "support/MemoryFormat.h"
#include "support/TempDir.h"

using namespace Vandrel;
using ::testing::HasSubstr;

namespace {

TEST(OpenImage, LocalPathsAndFileUrlsGoThroughTheRegistry) {
  vdtest::TempDir dir;
  dir.write("scene.mem", "x");
  auto log = std::make_shared<vdtest::CallLog>();
  registerStandardFormats();
  ImageSourceImpRegistry::installFactory(new vdtest::MemoryFactory({vdtest::MemoryImage()}, log));
  const std::string path = dir.file("scene.mem");
  for (const std::string& text : {path, "file://" + path, "FILE://" + path}) {
    SmartPointer<ImageSource> s = openImage(text);
    EXPECT_EQ(s->getWidth(), 1000) << text;
    EXPECT_TRUE(s->isLocal()) << text;
  }
  SmartPointer<ImageSource> s = openImage(URL(FileSpecification(path)));
  EXPECT_EQ(s->getHeight(), 600);
  // Three spellings in the loop and one URL object make four openings, each of which must reach
  // the factory once.
  EXPECT_EQ(log->count("create scene.mem"), 4);
  // The registry outlives the test, so the in-memory factory would otherwise still be there for
  // later ones.
  ImageSourceImpRegistry::clear();
}

TEST(OpenImage, RefusesOtherProtocols) {
  EXPECT_THROW(openImage("ftp://127.0.0.1/a.tif"), InvalidArgumentException);
  EXPECT_THROW(openImage(URL("ftp://bucket/a.tif")), InvalidArgumentException);
}

TEST(OpenImage, RemoteErrorsNameTheUrl) {
  setenv("no_proxy", "127.0.0.1", 1);
  vdtest::TempDir dir;
  dir.write("noise.tif", std::string(5000, 'n'));
  vdtest::HttpTestServer server(dir.path());
  Support::HttpOptions o;
  o.maxRetries = 0;
  EXPECT_IO_ERROR(openImage(server.url("absent.tif"), o), OpenError,
                  HasSubstr(server.url("absent.tif") + ": not found (HTTP 404)"));
  // Bytes that are no image cost the opening request and nothing more.
  server.reset();
  EXPECT_THROW(openImage(server.url("noise.tif"), o), Exception);
  EXPECT_EQ(server.stats().requests, 1u);
}

// PNG, JPEG and PPM read through byte sources as TIFF does: over HTTP too, and found by their
// bytes whatever the URL calls them.
TEST(OpenImage, EveryFormatReadsOverHttp) {
  setenv("no_proxy", "127.0.0.1", 1);
  registerStandardFormats();
  vdtest::TempDir dir;
  const ImageBufferInfo rgb(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  for (const char* suffix : {"png", "jpg", "ppm", "tif"}) {
    SCOPED_TRACE(suffix);
    const std::string name = std::string("ramp.") + suffix;
    std::unique_ptr<ImageBuffer> out = createWriter(dir.file(name));
    out->setProperties(rgb);
    out->resize(_dimension<int>(40, 30));
    out->begin();
    std::vector<uint8_t> row(40 * 3);
    // The writer decides how high its strips are. Their rectangles are in image coordinates with
    // an inclusive lower edge, while load places rows relative to the strip, hence y - strip.ul.y.
    while (out->hasMoreStrips()) {
      const auto strip = out->getCurrentStripRect();
      for (int y = strip.ul.y; y <= strip.lr.y; ++y) {
        // The largest value is 119 + 29 * 2 = 177, so the ramp never wraps at 256 and stays
        // smooth, which keeps the JPEG error small.
        for (int i = 0; i < 40 * 3; ++i) row[size_t(i)] = uint8_t(i + y * 2);
        out->load(row.data(), _dimension<int>(40, 1), 40 * 3, rgb, _point<int>(0, y - strip.ul.y, 0));
      }
      out->nextStrip();
    }
    out->end();
    // Copied after end(), when the file has been finished. The .bin suffix gives no hint of the
    // format, so only the content can identify it.
    dir.write(std::string("misnamed-") + suffix + ".bin", vdtest::readFile(dir.file(name)));
    vdtest::HttpTestServer server(dir.path());
    for (const std::string& served : {name, std::string("misnamed-") + suffix + ".bin"}) {
      SmartPointer<ImageSource> s = openImage(server.url(served));
      EXPECT_FALSE(s->isLocal());
      ASSERT_EQ(s->getWidth(), 40);
      ImageNavigator nav(s);
      nav.fullExtent();
      ImageBuffer buffer(rgb);
      nav.loadImage(buffer);
      const auto* p = static_cast<const uint8_t*>(buffer.getData());
      // Row 20, byte 30 is the red sample of pixel 10. The formula above gives 30 + 20 * 2 = 70,
      // exact for the lossless formats and within 6 for JPEG.
      const int got = p[size_t(buffer.getRowBytes()) * 20 + 30];
      EXPECT_NEAR(got, 30 + 40, std::string(suffix) == "jpg" ? 6 : 0) << served;
    }
  }
}

}  // namespace
