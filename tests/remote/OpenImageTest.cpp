#include <vandrel/formats.h>

#include <cstdlib>
#include <memory>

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
  EXPECT_EQ(log->count("create scene.mem"), 4);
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

}  // namespace
