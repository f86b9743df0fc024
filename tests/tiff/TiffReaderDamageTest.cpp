// Damaged copies of every kind of fixture (truncated, bits flipped, huge counts): each opens and
// decodes without harm or fails with one of the library's exceptions naming the file.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/file/URL.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffReaderTestUtil.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace tifftest;

namespace {

// Serves as both the byte source's name and the URL, so an error that names its file must contain
// this text.
const char* kName = "damaged.tif";

// Opens the bytes and decodes every level whole; returns "" or the exception's text.
std::string tryAll(const std::vector<uint8_t>& bytes) {
  try {
    auto src = std::make_shared<Support::MemoryByteSource>(bytes, kName);
    SmartPointer<ImageSource> source = Tiff::open(src, URL(kName));
    for (int level = 0; level < source->getNumLevels(); ++level) {
      // Shifting rounds down while the fixtures' levels round up, so the window stays inside the
      // level. The lower bound of 1 covers sizes that shift to 0.
      const int w = std::max(1, source->getWidth() >> level), h = std::max(1, source->getHeight() >> level);
      // The 80 x 80 cap covers the 60 x 44 fixtures whole, yet keeps the window small when a
      // damaged header claims a huge image. The corners are inclusive, hence the - 1.
      decode(*source, level, 0, 0, std::min(w, 80) - 1, std::min(h, 80) - 1, 16);
    }
    return "";
  } catch (const Exception& e) {
    return e.what() ? e.what() : "(no text)";
  }
}

// One undamaged file held in memory; the name only labels failures.
struct Fixture {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The layouts differ in codec, predictor, strips or tiles, and plane order, so damage reaches
// different decoding paths. Each file is read back into memory, and the copies are damaged there.
std::vector<Fixture> fixtures(const vdtest::TempDir& dir) {
  std::vector<Fixture> out;
  auto add = [&](const std::string& name, Layout l, std::vector<Part> parts, bool sub, bool big) {
    const std::string path = dir.file(name + ".tif");
    writeTiff(path, l, 60, 44, parts, sub, big);
    out.push_back({name, bytesOf(path)});
  };
  Layout strips;
  strips.tiled = false;
  // 44 rows in strips of 3 make 15 strips, the last with only 2 rows.
  strips.tile = 3;
  strips.compression = COMPRESSION_LZW;
  strips.predictor = 2;
  add("lzw strips", strips, {{1, FILETYPE_REDUCEDIMAGE}}, false, false);
  Layout planar;
  planar.samples = 3;
  planar.photometric = PHOTOMETRIC_RGB;
  planar.planar = PLANARCONFIG_SEPARATE;
  planar.compression = COMPRESSION_ADOBE_DEFLATE;
  add("deflate planar bigtiff subifd", planar, {{1, FILETYPE_REDUCEDIMAGE}}, true, true);
  Layout jpeg;
  jpeg.samples = 3;
  // writeDirectory has libtiff convert from RGB for this photometric. The loss from JPEG does not
  // matter, since no pixel values are compared.
  jpeg.photometric = PHOTOMETRIC_YCBCR;
  jpeg.compression = COMPRESSION_JPEG;
  add("jpeg", jpeg, {}, false, false);
  Layout bits;
  bits.bits = 1;
  bits.compression = COMPRESSION_PACKBITS;
  add("packbits 1-bit", bits, {}, false, false);
  Layout f32;
  f32.bits = 32;
  f32.format = SAMPLEFORMAT_IEEEFP;
  f32.compression = COMPRESSION_ZSTD;
  // Predictor 3 is the floating-point one and needs IEEE float samples.
  f32.predictor = 3;
  add("zstd float", f32, {}, false, false);
  return out;
}

}  // namespace

TEST(TiffReaderDamageTest, DamagedCopiesFailCleanlyOrDecode) {
  vdtest::TempDir dir;
  int failures = 0, copies = 0;
  for (const Fixture& f : fixtures(dir)) {
    SCOPED_TRACE(f.name);
    // The undamaged bytes must decode first, or later errors would say nothing about the damage.
    ASSERT_EQ(tryAll(f.bytes), "");
    // Decoding without an error is an accepted outcome, since a flipped bit may only change a
    // pixel. A failure must name the file, even for the empty copy that the truncations start
    // with.
    auto check = [&](const std::vector<uint8_t>& damaged) {
      ++copies;
      const std::string error = tryAll(damaged);
      if (error.empty()) return;
      ++failures;
      EXPECT_NE(error.find(kName), std::string::npos) << error;
    };
    // Truncations.
    for (size_t n = 0; n < f.bytes.size(); n += std::max<size_t>(1, f.bytes.size() / 24))
      check(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    // Bit flips, at positions from a fixed sequence.
    uint32_t seed = 12345;
    for (int i = 0; i < 120; ++i) {
      // Unsigned arithmetic wraps, so each run damages the same places. The first step gives
      // 3554416254, whose bits 4 to 6 select bit 7, the mask 0x80.
      seed = seed * 1103515245u + 12345u;
      std::vector<uint8_t> d = f.bytes;
      d[(seed >> 8) % d.size()] ^= static_cast<uint8_t>(1u << ((seed >> 4) % 8));
      check(d);
    }
    // Huge numbers over every aligned 32-bit word of the first 512 bytes and the last 512 bytes
    // (the directories: counts, sizes, offsets).
    for (size_t at = 0; at + 4 <= f.bytes.size(); at += 4) {
      // In a file of 2000 bytes this skips offsets 512 to 1484; files up to 1024 bytes are covered
      // completely.
      if (at >= 512 && at + 512 < f.bytes.size()) continue;
      std::vector<uint8_t> d = f.bytes;
      std::memset(d.data() + at, 0xFF, 4);
      check(d);
      // The word becomes 7F FF FF 7F, which reads the same in either byte order and is large but
      // positive as a signed number, where all ones would be -1.
      d[at] = 0x7F;
      d[at + 3] = 0x7F;
      check(d);
    }
  }
  EXPECT_GT(failures, copies / 10);  // the damage was seen, not ignored
}

TEST(TiffReaderDamageTest, LimitsGateRefusesHugeTilesBeforeAllocating) {
  vdtest::TempDir dir;
  Layout l;
  l.tile = 512;
  writeTiff(dir.file("t.tif"), l, 600, 600);
  const std::vector<uint8_t> bytes = bytesOf(dir.file("t.tif"));
  const Support::Limits saved = Support::Limits::get();
  Support::Limits small = saved;
  // One tile takes 512 * 512 = 262144 bytes at 8 bits and one sample.
  small.maxChunkBytes = 100000;  // under one tile of 512 x 512
  Support::Limits::set(small);
  const std::string error = tryAll(bytes);
  // The limits are shared state, so they are restored before the checks and later tests see the
  // old values.
  Support::Limits::set(saved);
  EXPECT_NE(error.find("tile too large"), std::string::npos) << error;
  // The same bytes decode under the old limits, so the limit alone caused the refusal.
  EXPECT_EQ(tryAll(bytes), "");
}

namespace {

// Bytes in memory whose reads past an offset fail as the test asks: what a remote source does when
// an allocation fails or the decode is interrupted mid-read.
class FailingBytes : public Support::MemoryByteSource {
 public:
  using MemoryByteSource::MemoryByteSource;
  size_t readAt(uint64_t offset, void* dst, size_t n) override {
    if (offset >= failFrom) {
      if (kind == 0) throw std::bad_alloc();
      throw Interrupt();
    }
    return MemoryByteSource::readAt(offset, dst, n);
  }
  uint64_t failFrom = UINT64_MAX;
  int kind = 0;  // 0: std::bad_alloc, 1: Interrupt
};

}  // namespace

// A byte source's failure inside libtiff's read procedure comes out of the decode as it was thrown,
// not as damaged data, and the file decodes again once the source recovers.
TEST(TiffReaderDamageTest, ByteSourceFailuresPassThroughLibtiff) {
  vdtest::TempDir dir;
  Layout l;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::string path = dir.file("a.tif");
  writeTiff(path, l, 60, 44, {}, false, false);
  const std::vector<uint8_t> bytes = bytesOf(path);
  for (int kind : {0, 1}) {
    auto src = std::make_shared<FailingBytes>(bytes, kName);
    SmartPointer<ImageSource> source = Tiff::open(src, URL(kName));
    src->failFrom = 0;
    src->kind = kind;
    if (kind == 0)
      EXPECT_THROW(decode(*source, 0, 0, 0, 59, 43, 16), std::bad_alloc);
    else
      EXPECT_THROW(decode(*source, 0, 0, 0, 59, 43, 16), Interrupt);
    src->failFrom = UINT64_MAX;
    EXPECT_NO_THROW(decode(*source, 0, 0, 0, 59, 43, 16)) << kind;
  }
}
