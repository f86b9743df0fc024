/*
 * Fills buffers that keep one strip at a time and pass it on through flush(), then checks the
 * bytes, counts and errors that come out. decode() runs the whole cycle: begin(), a load() for
 * each row, nextStrip() for each strip and end(). A strip that cannot be written fails in
 * nextStrip(), while rows still held by the stream can fail as late as end() or close(). The
 * failures come from a missing directory, a read-only stream, a full device and an injected fault
 * hook.
 */
#include <vandrel/image/FileImageBuffer.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/image/PassThroughImageBuffer.h>

#include "platform/Files.h"
#include "support/ExpectThrow.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace vdtest;
using ::testing::HasSubstr;

namespace {

// Makes padding visible: a row of 10 RGB pixels has 30 bytes and is padded to 32.
ImageBufferInfo aligned4() {
  ImageBufferInfo info;
  info.setAlignment(ImageBufferInfo::DWordAligned);
  return info;
}

// Records the size of every write it passes on.
class CountingFileBuffer : public FileImageBuffer {
 public:
  using FileImageBuffer::FileImageBuffer;
  // Bytes that each flush() added to the stream, one entry per strip.
  std::vector<int> writes;
  // The overrides below record their call and write nothing, so the file holds strip bytes alone.
  std::vector<std::string> hooks;

 protected:
  void writeHeaders() override { hooks.push_back("headers"); }
  void writeTrailers() override { hooks.push_back("trailers"); }
  void flush() override {
    // ftell() includes bytes still in the stream's buffer, so the difference is the full strip
    // size even if nothing has reached the file yet.
    const long before = std::ftell(stream);
    FileImageBuffer::flush();
    writes.push_back(static_cast<int>(std::ftell(stream) - before));
  }
};

class CountingPassThrough : public PassThroughImageBuffer {
 public:
  using PassThroughImageBuffer::PassThroughImageBuffer;
  // Strip heights as flush() sees them. The strip just filled must still be the current one at
  // that time, or a short last strip would be recorded with the wrong height.
  std::vector<int> flushedRows;
  // Exposes the protected size of the block, which covers one strip and not the whole image.
  int blockBytes() const { return bufferSize; }

 protected:
  void flush() override { flushedRows.push_back(getCurrentStripRect().getHeight()); }
};

// One decode: a copy of row value y + 1 into every row of every strip.
void decode(ImageBuffer& b) {
  CopyTransformer copy;
  b.begin();
  while (b.hasMoreStrips()) {
    const ImageBuffer::Rect s = b.getCurrentStripRect();
    // The strip rectangle is in image rows, but load() takes a position relative to the strip. In
    // the strip that starts at row 30, y = 0 therefore loads at 0 and carries the value 31.
    for (int y = 0; y < s.getHeight(); ++y) {
      // Three bytes per pixel match the default layout passed to load(). The source row has no
      // padding, so its own size goes in as the row bytes, whatever the buffer's alignment is.
      std::vector<unsigned char> row(static_cast<std::size_t>(s.getWidth()) * 3,
                                     static_cast<unsigned char>(s.ul.y + y + 1));
      b.load(row.data(), _dimension<int>(s.getWidth(), 1), static_cast<int>(row.size()), ImageBufferInfo(),
             _point<int>(0, y, 0), copy);
    }
    b.nextStrip();
  }
  b.end();
}

TEST(FileImageBuffer, WritesEveryStripsRowsWithTheirPadding) {
  TempDir dir;
  const std::string path = dir.file("image.raw");
  CountingFileBuffer b{FileSpecification(path)};
  b.setProperties(aligned4());
  b.resize(_dimension<int>(10, 100));
  b.setStripHeight(30);
  EXPECT_EQ(b.getNumBytesWritten(), 0u);
  decode(b);
  // 100 rows in strips of 30 leave 10 for the last: 30 * 32 = 960 three times, then 10 * 32 = 320.
  EXPECT_EQ(b.writes, (std::vector<int>{960, 960, 960, 320}));
  EXPECT_EQ(b.hooks, (std::vector<std::string>{"headers", "trailers"}));
  EXPECT_EQ(b.getNumBytesWritten(), 3200u);
  // readFile() goes through the path while b still holds its stream open, so anything left in
  // stdio buffers has to be pushed out first.
  std::fflush(nullptr);
  const std::string bytes = readFile(path);
  ASSERT_EQ(bytes.size(), 3200u);
  // Both ends of the first strip, the start of the second and the last row of the image: a strip
  // written from the wrong offset or in the wrong order shows up here.
  for (int y : {0, 29, 30, 99}) {
    EXPECT_EQ(bytes[static_cast<std::size_t>(y) * 32], y + 1) << y;
    // Byte 29 is the last sample of pixel 9; bytes 30 and 31 are padding.
    EXPECT_EQ(bytes[static_cast<std::size_t>(y) * 32 + 29], y + 1) << y;
    EXPECT_EQ(bytes[static_cast<std::size_t>(y) * 32 + 30], 0) << y;  // padding painted with zeros
  }

  decode(b);  // a second fill appends
  EXPECT_EQ(b.getNumBytesWritten(), 6400u);
}

TEST(FileImageBuffer, UnloadedPixelsAreWrittenAsZeros) {
  TempDir dir;
  const std::string path = dir.file("zeros.raw");
  {
    FileImageBuffer b{FileSpecification(path)};
    b.resize(_dimension<int>(4, 3));
    // No load() runs, so the 4 * 3 * 3 = 36 bytes come from the default pixel alone.
    b.begin();
    while (b.hasMoreStrips()) b.nextStrip();
    b.end();
  }
  EXPECT_EQ(readFile(path), std::string(36, '\0'));
}

TEST(FileImageBuffer, FailuresSurfaceAsIOExceptions) {
  TempDir dir;
  FileImageBuffer unopened{FileSpecification(dir.file("missing/dir/x.raw"))};
  unopened.resize(_dimension<int>(2, 2));
  // Neither the constructor nor begin() reports that the file could not be opened; the first
  // attempt to write a strip does.
  unopened.begin();
  EXPECT_THROW_MSG(unopened.nextStrip(), IOException, IOException().what());
  EXPECT_EQ(unopened.getNumBytesWritten(), 0u);

  // A stream that refuses writes: the short write names the kind.
  const std::string path = dir.write("readonly.raw", "x");
  FileImageBuffer refused(std::fopen(path.c_str(), "rb"));
  refused.resize(_dimension<int>(2, 2));
  refused.begin();
  EXPECT_IO_ERROR(refused.nextStrip(), WriteError, HasSubstr(VD_GetMessageString(VD_MSG_IO_WRITE)));

  // Another layout needs the default zero pixel converted, hence a transformer.
  RegistryScope scope;
  FileImageBuffer gray{FileSpecification(dir.file("gray.raw"))};
  gray.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  gray.resize(_dimension<int>(2, 2));
  // The scope leaves the registry without factories, so begin() cannot convert the pixel to
  // Grayscale and fails before any strip is filled.
  EXPECT_THROW(gray.begin(), Exception);
}

// Rows small enough to stay in the stream's buffer: only handing them over can fail.
TEST(FileImageBuffer, AFullDiskFailsTheFillInsteadOfCountingBytes) {
  // This Linux device opens normally and then fails writes for lack of space; on other platforms
  // the test has nothing to run against.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileImageBuffer full{FileSpecification("/dev/full")};
  full.resize(_dimension<int>(4, 3));
  EXPECT_IO_ERROR(decode(full), WriteError, HasSubstr("/dev/full"));
  // The stream accepted all 36 bytes, but they count only once they have been handed over without
  // error.
  EXPECT_EQ(full.getNumBytesWritten(), 0u);
}

// The hook is global, so TearDown() removes it even after a failed assertion; otherwise the faults
// would reach later tests.
class FileImageBufferFaults : public ::testing::TestWithParam<platform::FaultPoint> {
 protected:
  // Static, so it can be passed as the hook without an object. It fails the one point named by the
  // current parameter.
  static bool failing(platform::FaultPoint point) { return point == GetParam(); }
  void TearDown() override { platform::setFaultHook(nullptr); }
};

// Faults injected below the buffer, so they happen for any user, root included.
TEST_P(FileImageBufferFaults, WriteFlushAndCloseFailuresNameTheFile) {
  TempDir dir;
  const std::string path = dir.file("image.raw");
  FileImageBuffer b{FileSpecification(path)};
  b.resize(_dimension<int>(4, 3));
  // Set after construction and resize(), so only the fill or the close meets the fault.
  platform::setFaultHook(failing);
  switch (GetParam()) {
    case platform::FaultPoint::WriteFile:  // a short write of a strip
      EXPECT_IO_ERROR(decode(b), WriteError, HasSubstr(path));
      EXPECT_EQ(b.getNumBytesWritten(), 0u);
      break;
    case platform::FaultPoint::FlushFile:  // the rows do not reach the file at end()
      EXPECT_IO_ERROR(decode(b), WriteError, HasSubstr(path));
      EXPECT_EQ(b.getNumBytesWritten(), 0u);
      break;
    default:  // the close fails
      decode(b);
      EXPECT_EQ(b.getNumBytesWritten(), 36u);
      EXPECT_IO_ERROR(b.close(), CloseError, HasSubstr(path));
      platform::setFaultHook(nullptr);
      b.close();  // already closed: nothing more to do or report
      EXPECT_EQ(b.getNumBytesWritten(), 36u);
      // Once closed, the buffer has no stream left, and a new fill fails with the same plain
      // message as a file that was never opened.
      EXPECT_THROW_MSG(decode(b), IOException, IOException().what());
  }
}

// GoogleTest needs these suffixes to be unique and made of letters, digits or underscores.
std::string faultName(const ::testing::TestParamInfo<platform::FaultPoint>& info) {
  switch (info.param) {
    case platform::FaultPoint::WriteFile: return "Write";
    case platform::FaultPoint::FlushFile: return "Flush";
    default: return "Close";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FileImageBufferFaults,
                         ::testing::Values(platform::FaultPoint::WriteFile, platform::FaultPoint::FlushFile,
                                           platform::FaultPoint::CloseFile),
                         faultName);

TEST(FileImageBuffer, CloseHandsOverTheRows) {
  TempDir dir;
  const std::string path = dir.file("closed.raw");
  FileImageBuffer b{FileSpecification(path)};
  b.resize(_dimension<int>(4, 3));
  decode(b);
  b.close();
  // b is still alive here, so the rows must have arrived without help from its destructor: 3 rows
  // * 12 bytes.
  EXPECT_EQ(readFile(path).size(), 36u);
}

TEST(PassThroughImageBuffer, HoldsOneStripAndFlushesEach) {
  CountingPassThrough b(aligned4());
  b.resize(_dimension<int>(10, 100));
  b.setStripHeight(30);
  b.setDefaultPixelValue(Pixel(ImageBufferInfo()));
  decode(b);
  // 30 rows * 32 bytes, against 3200 bytes for the whole image.
  EXPECT_EQ(b.blockBytes(), 960);
  EXPECT_EQ(b.flushedRows, (std::vector<int>{30, 30, 30, 10}));
  // The block holds the last strip (rows 90..99) at its start; past its end there is nothing.
  EXPECT_EQ(static_cast<const unsigned char*>(b.getData())[0], 91);
  // Positions count from the start of the block, not of the image. Row 29 exists because the block
  // has room for 30 rows, even though the last strip filled just 10 of them; image row 99 is
  // therefore out of range.
  EXPECT_NE(b.getData(_point<int>(9, 29, 0)), nullptr);
  EXPECT_EQ(b.getData(_point<int>(0, 30, 0)), nullptr);
  EXPECT_EQ(b.getData(_point<int>(0, 99, 0)), nullptr);
}

}  // namespace
