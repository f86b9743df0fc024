// A byte source's failure met inside a C codec's read callback (libpng, libjpeg, OpenJPEG) comes out
// of the decode as it was thrown, once the codec has returned: an interrupt stays an interrupt, a
// failed allocation a std::bad_alloc, a failed read an error rather than a decode of what arrived.
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/formats.h>
#include <vandrel/jpeg/JpegFormat.h>
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#include <vandrel/png/PngFormat.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/vd_common.h>

#include "support/Picture.h"
#include "support/TempDir.h"

using namespace Vandrel;

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Bytes in memory whose reads at or past failFrom fail the way `kind` says.
class FailingBytes : public Support::MemoryByteSource {
 public:
  enum Kind { OutOfMemory, Interrupted, ReadFailure };
  using MemoryByteSource::MemoryByteSource;
  size_t readAt(uint64_t offset, void* dst, size_t n) override {
    if (offset + n > failFrom) {
      if (kind == OutOfMemory) throw std::bad_alloc();
      if (kind == Interrupted) throw Interrupt();
      throw IOException("the connection was lost", ReadError);
    }
    return MemoryByteSource::readAt(offset, dst, n);
  }
  uint64_t failFrom = UINT64_MAX;
  Kind kind = OutOfMemory;
};

std::vector<uint8_t> writePicture(const std::string& path) {
  vdtest::fill(*createWriter(path), vdtest::Picture(kWidth, kHeight, 3));
  const std::string text = vdtest::readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void decodeAll(const SmartPointer<ImageSource>& source) {
  ImageNavigator nav(source);
  nav.fullExtent();
  ImageBuffer buffer(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8));
  nav.loadImage(buffer);
}

TEST(ByteSourceFailure, PassesThroughTheCodecsReadCallbacksAsThrown) {
  registerStandardFormats();
  vdtest::TempDir dir;
  using Open = std::function<SmartPointer<ImageSource>(std::shared_ptr<Support::ByteSource>, const URL&)>;
  const std::pair<const char*, Open> formats[] = {
      {"png", [](auto b, const URL& u) { return Png::open(b, u); }},
      {"jpg", [](auto b, const URL& u) { return Jpeg::open(b, u); }},
      {"jp2", [](auto b, const URL& u) { return Jpeg2000::open(b, u); }},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.first);
    const std::string name = std::string("picture.") + format.first;
    const std::vector<uint8_t> bytes = writePicture(dir.file(name));
    auto src = std::make_shared<FailingBytes>(bytes, name);
    SmartPointer<ImageSource> source = format.second(src, URL(name));
    // From the first byte on, and past the header (the middle of the pixel data).
    for (uint64_t from : {uint64_t(0), uint64_t(bytes.size() / 2)}) {
      SCOPED_TRACE(from);
      src->failFrom = from;
      src->kind = FailingBytes::OutOfMemory;
      EXPECT_THROW(decodeAll(source), std::bad_alloc);
      src->kind = FailingBytes::Interrupted;
      EXPECT_THROW(decodeAll(source), Interrupt);
      src->kind = FailingBytes::ReadFailure;
      EXPECT_THROW(decodeAll(source), IOException);
    }
    src->failFrom = UINT64_MAX;
    EXPECT_NO_THROW(decodeAll(source));
  }
}

}  // namespace
