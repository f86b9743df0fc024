// Every registered writer through one loop: written with each of its declared options, read back;
// bad options refused before a file exists; every format found by its bytes.
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/vd_common.h>

#include "support/ExpectThrow.h"
#include "support/TempDir.h"

using namespace Vandrel;
using vdtest::TempDir;

namespace {

// The largest sample is 36 * 2 + 28 * 2 + 2 * 50 = 228, so the ramp fits a byte. A picture much
// larger would wrap from 255 to 0, and lossy codecs would no longer stay near such an edge.
// Neither side is a multiple of 8, so block and tile edges are partial.
constexpr int kWidth = 37, kHeight = 29;

// A smooth ramp, so that lossy settings come back close.
uint8_t sampleAt(int x, int y, int b) { return static_cast<uint8_t>(x * 2 + y * 2 + b * 50); }

// Fills a writer of path with the fixture (none of it when short) and ends it; returns
// the size the writer reports.
unsigned writeRgb(const std::string& path, const WriteRequest& request, bool shortFill = false) {
  std::unique_ptr<ImageBuffer> out = createWriter(path, request);
  const ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  out->setProperties(info);
  out->resize(_dimension<int>(kWidth, kHeight));
  out->begin();
  std::vector<uint8_t> row(kWidth * 3);
  // A short fill leaves here before its first strip, so the writer goes from begin() to end() with
  // nothing loaded.
  while (out->hasMoreStrips() && !shortFill) {
    const auto strip = out->getCurrentStripRect();
    // The strip's lower right corner is inclusive, hence <=.
    for (int y = strip.ul.y; y <= strip.lr.y; ++y) {
      for (int x = 0; x < kWidth; ++x)
        for (int b = 0; b < 3; ++b) row[size_t(x) * 3 + b] = sampleAt(x, y, b);
      // The target row counts from the top of the strip: in a strip starting at row 16, picture
      // row 18 goes to row 2.
      out->load(row.data(), _dimension<int>(kWidth, 1), kWidth * 3, info, _point<int>(0, y - strip.ul.y, 0));
    }
    out->nextStrip();
  }
  out->end();
  // Read after end(), so that the count covers whatever ending the file adds; callers compare it
  // with the size on disk.
  return out->getNumBytesWritten();
}

// The largest difference from the fixture over every sample of the file's full resolution.
int largestDifference(const SmartPointer<ImageSource>& source) {
  // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_EQ(source->getWidth(), kWidth);
  EXPECT_EQ(source->getHeight(), kHeight);
  ImageNavigator nav(source);
  nav.fullExtent();
  const ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  ImageBuffer buffer(info);
  nav.loadImage(buffer);
  const auto* p = static_cast<const uint8_t*>(buffer.getData());
  int worst = 0;
  // Rows are stepped by the buffer's own row length, not by kWidth * 3, so padding at the end of a
  // row would not shift the comparison.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int b = 0; b < 3; ++b)
        worst = std::max(worst, std::abs(int(p[size_t(y) * buffer.getRowBytes() + x * 3 + b]) - sampleAt(x, y, b)));
  return worst;
}

bool exists(const std::string& path) {
  struct stat st;
  // Any failure of stat counts as absent, not only a missing file.
  return ::stat(path.c_str(), &st) == 0;
}

// A value each option takes other than its default, with what else it needs to be taken.
std::vector<std::map<std::string, std::string>> goodSettings(const WriterSpec& w, const OptionSpec& o) {
  // Options whose values only count together with another's.
  static const std::map<std::string, std::map<std::string, std::string>> companions = {
      {"TIFF.level", {{"compress", "zstd"}, {"level", "22"}}},
      {"TIFF.quality", {{"compress", "jpeg"}, {"quality", "40"}}},
      {"TIFF.lossless", {{"compress", "webp"}, {"lossless", "yes"}}},
      {"TIFF.predictor", {{"compress", "lzw"}, {"predictor", "horizontal"}}},
      {"TIFF.tile", {{"tile", "0"}}},
      {"TIFF.threads", {{"compress", "deflate"}, {"threads", "3"}}},
  };
  // An option listed above gets exactly its companion settings, and nothing is derived from its
  // type. The key joins writer and option, so another writer's option of the same name is
  // unaffected.
  const auto c = companions.find(w.name + "." + o.name);
  if (c != companions.end()) return {c->second};
  std::vector<std::map<std::string, std::string>> out;
  switch (o.type) {
    case OptionSpec::Bool: out.push_back({{o.name, o.defaultValue == "yes" ? "no" : "yes"}}); break;
    case OptionSpec::Int:
    case OptionSpec::Real: {
      // The top of the range is tried unless it is the default, in which case the bottom is: for 1
      // to 9 with default "9" the setting is "1". The cast drops the fraction of a Real limit, and
      // the comparison is of text.
      const std::string v = std::to_string(static_cast<long long>(o.max));
      out.push_back({{o.name, v == o.defaultValue ? std::to_string(static_cast<long long>(o.min)) : v}});
      break;
    }
    case OptionSpec::Choice:
      // One setting for each choice but the default, which the run with no options already covers.
      for (const std::string& v : o.choices)
        if (v != o.defaultValue) out.push_back({{o.name, v}});
      break;
    case OptionSpec::Text: out.push_back({{o.name, "text"}}); break;
  }
  return out;
}

// Lossy settings: the pixels come back near the fixture, not equal to it.
bool lossy(const WriterSpec& w, const std::map<std::string, std::string>& options) {
  if (w.name == "JPEG") return true;
  // Here, as for lossless below, the presence of the option decides and its value is not looked
  // at.
  if (w.name == "JPEG2000") return options.count("quality") > 0 || options.count("psnr") > 0;
  if (w.name == "WEBP") return !options.count("lossless");
  // For the remaining writers only a compress option can make the result lossy; without one the
  // pixels must come back equal.
  const auto c = options.find("compress");
  return c != options.end() && (c->second == "jpeg" || (c->second == "webp" && !options.count("lossless")));
}

}  // namespace

TEST(WriterRegistry, EveryWriterRoundTripsWithEachDeclaredOption) {
  registerStandardFormats();
  const std::vector<WriterSpec> writers = writerFormats();
  // Keeps the loop from passing with few or no writers registered.
  ASSERT_GE(writers.size(), 5u);
  TempDir dir;
  for (const WriterSpec& w : writers) {
    ASSERT_FALSE(w.suffixes.empty()) << w.name;
    // Starts with one empty map, which is the writer's defaults; an empty list here would leave
    // the defaults untested.
    std::vector<std::map<std::string, std::string>> settings = {{}};
    for (const OptionSpec& o : w.options)
      for (const auto& s : goodSettings(w, o)) settings.push_back(s);
    int n = 0;
    for (const auto& options : settings) {
      // The trace shows only the first option in key order, so TIFF's level setting appears as
      // compress=zstd.
      SCOPED_TRACE(w.name + " with " +
                   (options.empty() ? "defaults" : options.begin()->first + "=" + options.begin()->second));
      // A new number for each setting keeps a writer from landing on the file of its previous
      // round.
      const std::string path = dir.file("out" + std::to_string(n++) + "." + w.suffixes[0]);
      WriteRequest r;
      r.options = options;
      const unsigned reported = writeRgb(path, r);
      EXPECT_EQ(reported, vdtest::readFile(path).size());
      // RAW is checked by its bytes instead of being opened: samples alone, 37 * 29 * 3 = 3219 of
      // them. Pixel (5, 4), band 2, is byte 3 * (37 * 4 + 5) + 2 = 461 and holds 10 + 8 + 100 =
      // 118.
      if (w.name == "RAW") {
        const std::string bytes = vdtest::readFile(path);
        ASSERT_EQ(bytes.size(), size_t(kWidth) * kHeight * 3);
        EXPECT_EQ(uint8_t(bytes[3 * (kWidth * 4 + 5) + 2]), sampleAt(5, 4, 2));
        continue;
      }
      const int worst = largestDifference(openImage(path));
      if (lossy(w, options))
        EXPECT_LE(worst, 80);  // colour halved both ways at the lower qualities
      else
        EXPECT_EQ(worst, 0);
    }
  }
}

TEST(WriterRegistry, EveryWriterRefusesAShortFillNamingTheFileAndLeavesNone) {
  registerStandardFormats();
  TempDir dir;
  for (const WriterSpec& w : writerFormats()) {
    SCOPED_TRACE(w.name);
    const std::string path = dir.file("short." + w.suffixes[0]);
    // The writer is local to writeRgb, so it has been destroyed by the time the exception arrives
    // here and the directory is looked at.
    const auto e = vdtest::thrownBy<IOException>([&] { writeRgb(path, WriteRequest(), true); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->type(), WriteError);
    EXPECT_THAT(vdtest::textOf(*e), ::testing::HasSubstr(path + ": the fill ended after"));
    // Nor a temporary file beside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(WriterRegistry, BadOptionsAreRefusedNamingWriterAndOptionBeforeAFileExists) {
  registerStandardFormats();
  TempDir dir;
  for (const WriterSpec& w : writerFormats()) {
    const std::string path = dir.file("bad." + w.suffixes[0]);
    // A name no writer declares, so even a writer without options has one case to refuse.
    std::vector<std::pair<std::string, std::string>> bad = {{"nosuchoption", "1"}};
    for (const OptionSpec& o : w.options) {
      switch (o.type) {
        case OptionSpec::Bool: bad.push_back({o.name, "maybe"}); break;
        case OptionSpec::Int:
          // One past the top of the range, computed in long long so that a limit of INT_MAX does
          // not overflow.
          bad.push_back({o.name, std::to_string(static_cast<long long>(o.max) + 1)});
          // Starts as a number but does not end as one: the whole text has to parse, not just its
          // beginning.
          bad.push_back({o.name, "7x"});
          break;
        case OptionSpec::Real: bad.push_back({o.name, "x"}); break;
        case OptionSpec::Choice: bad.push_back({o.name, "bogus"}); break;
        // Free text has no value that is wrong by its form.
        case OptionSpec::Text: break;
      }
    }
    for (const auto& [name, value] : bad) {
      SCOPED_TRACE(w.name + ": " + name + "=" + value);
      WriteRequest r;
      // Each bad option goes alone, so the error can only be about that one.
      r.options[name] = value;
      const auto e = vdtest::thrownBy<InvalidArgumentException>([&] { writeRgb(path, r); });
      ASSERT_TRUE(e.has_value());
      EXPECT_THAT(vdtest::textOf(*e), ::testing::HasSubstr(w.name + " writer"));
      EXPECT_THAT(vdtest::textOf(*e), ::testing::HasSubstr("\"" + name + "\""));
      EXPECT_FALSE(exists(path));
    }
  }
  // Options that each take their value but not together.
  const std::vector<std::map<std::string, std::string>> clashes = {{{"compress", "deflate"}, {"level", "13"}},
                                                                   {{"level", "5"}},
                                                                   {{"quality", "50"}},
                                                                   {{"tile", "20"}},
                                                                   {{"cog", "yes"}, {"tile", "0"}}};
  // A level of 13 does not go with deflate, level and quality need a compress that uses them, and
  // cog needs tiles.
  for (const auto& options : clashes) {
    WriteRequest r;
    r.options = options;
    const auto e = vdtest::thrownBy<InvalidArgumentException>([&] { writeRgb(dir.file("clash.tif"), r); });
    ASSERT_TRUE(e.has_value()) << options.rbegin()->first;
    // The match stops before the option's name, so the test does not fix which of two clashing
    // options is blamed.
    EXPECT_THAT(vdtest::textOf(*e), ::testing::HasSubstr("TIFF writer: option \""));
    EXPECT_FALSE(exists(dir.file("clash.tif")));
  }
  EXPECT_FALSE(canWrite(dir.file("x.unknown")));
  EXPECT_THROW(createWriter(dir.file("x.unknown")), InvalidArgumentException);
}

TEST(FormatSniffing, EveryReadableFormatOpensUnderAWrongSuffixAndWithoutOne) {
  registerStandardFormats();
  TempDir dir;
  // Every format written and read: the file of each under another's suffix and under none.
  std::vector<std::string> readable;
  for (const ReaderSpec& r : readerFormats()) readable.push_back(r.name);
  int formats = 0;
  for (const WriterSpec& w : writerFormats()) {
    // Writers are paired with readers by name; one without a reader of that name has nothing to
    // open its file.
    if (std::find(readable.begin(), readable.end(), w.name) == readable.end()) continue;
    ++formats;
    const std::string suffix = w.suffixes[0];
    const std::string original = dir.file("image." + suffix);
    writeRgb(original, WriteRequest());
    const std::string bytes = vdtest::readFile(original);
    // A suffix that belongs to a different format: PNG bytes are named .tif, and all others .png.
    const std::string wrong = suffix == "png" ? "tif" : "png";
    for (const std::string& name : {"misnamed-" + suffix + "." + wrong, "bare-" + suffix}) {
      SCOPED_TRACE(name);
      const std::string path = dir.write(name, bytes);
      const int worst = largestDifference(openImage(path));
      // The limit is tighter than in the round trip, since only default settings are used here.
      EXPECT_LE(worst, lossy(w, {}) ? 60 : 0);
    }
  }
  // Names that stopped matching would skip every format silently; this count catches it.
  EXPECT_GE(formats, 6);
  // A tiled TIFF under a slide scanner's suffix.
  EXPECT_EQ(openImage(dir.write("slide.svs", vdtest::readFile(dir.file("image.tif"))))->getWidth(), kWidth);

  // A directory opens on some systems as if it were a file, so it must be reported as what it is.
  const auto folder = vdtest::thrownBy<IOException>([&] { openImage(dir.path()); });
  ASSERT_TRUE(folder.has_value());
  EXPECT_THAT(vdtest::textOf(*folder), ::testing::HasSubstr("is a directory"));
  // Bytes no format takes, named as one: the named format's own error.
  const auto junk = vdtest::thrownBy<IOException>([&] { openImage(dir.write("junk.png", "not an image at all")); });
  ASSERT_TRUE(junk.has_value());
  EXPECT_THAT(vdtest::textOf(*junk), ::testing::HasSubstr("not a PNG file"));
}
