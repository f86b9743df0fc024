// vdtool as a user meets it: each subcommand on small files, its outputs, error lines and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>
#include <nlohmann/json.hpp>

#include <vandrel/formats.h>
#include <vandrel/vd_common.h>

#include "support/HttpTestServer.h"
#include "support/OldStyleJpeg.h"
#include "support/TempDir.h"

using namespace Vandrel;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// How a run is disturbed: a signal some time after the start (and once when says so, when given),
// a limit on the size of files.
struct Disturb {
  int signal = 0;
  int afterMs = 0;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::function<bool()> when;
};

// Runs vdtool with args; onStderr, when given, sees standard error as it arrives and may return a
// signal to send to the process (0 for none). A run that outlasts a minute is killed.
Outcome vdtool(const std::vector<std::string>& args, int (*onStderr)(const std::string&) = nullptr,
               const Disturb& disturb = Disturb()) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (disturb.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{disturb.fileSizeLimit, disturb.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]), close(errPipe[0]), close(outPipe[1]), close(errPipe[1]);
    std::vector<char*> argv{const_cast<char*>(VDTOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VDTOOL_PATH, argv.data());
    _exit(127);
  }
  close(outPipe[1]), close(errPipe[1]);
  Outcome r;
  bool signalled = false, timedSignal = disturb.signal == 0, killed = false;
  const auto start = std::chrono::steady_clock::now();
  fd_set fds;
  int open = 2;
  bool outOpen = true, errOpen = true;
  char buf[4096];
  while (open > 0) {
    FD_ZERO(&fds);
    if (outOpen) FD_SET(outPipe[0], &fds);
    if (errOpen) FD_SET(errPipe[0], &fds);
    timeval tick{0, 20000};
    const int ready = select(std::max(outPipe[0], errPipe[0]) + 1, &fds, nullptr, nullptr, &tick);
    if (ready < 0) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!timedSignal && elapsed >= std::chrono::milliseconds(disturb.afterMs) && (!disturb.when || disturb.when()))
      kill(pid, disturb.signal), timedSignal = true;
    if (!killed && elapsed >= std::chrono::seconds(60)) kill(pid, SIGKILL), killed = true;
    if (ready == 0) continue;
    if (outOpen && FD_ISSET(outPipe[0], &fds)) {
      const ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n <= 0)
        outOpen = false, --open;
      else
        r.out.append(buf, size_t(n));
    }
    if (errOpen && FD_ISSET(errPipe[0], &fds)) {
      const ssize_t n = read(errPipe[0], buf, sizeof buf);
      if (n <= 0) {
        errOpen = false, --open;
      } else {
        r.err.append(buf, size_t(n));
        if (onStderr && !signalled) {
          const int sig = onStderr(r.err);
          if (sig) kill(pid, sig), signalled = true;
        }
      }
    }
  }
  close(outPipe[0]), close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The remainder keeps values within 0 to 250. Along an 83-pixel row x * 3 reaches at most 246, so
// no two pixels of a band in one row are equal and a shifted window is noticed. Pixel (5, 7) gives
// 64, 114 and 164 for bands 0 to 2.
uint8_t formula(int x, int y, int band) { return static_cast<uint8_t>((x * 3 + y * 7 + band * 50) % 251); }

// A bands-sample UInt8 image of the formula, written through the library's own writers.
void writeImage(const std::string& path, int w, int h, int bands, const GeoInfo& geo = GeoInfo(),
                WriteRequest o = WriteRequest()) {
  registerStandardFormats();
  if (geo != GeoInfo()) o.transform = Support::AffineTransform::fromGeoInfo(geo);
  if (Support::FormatRegistry::suffixOf(path) == "png") o.options["level"] = "1";  // fast fixtures
  std::unique_ptr<ImageBuffer> out = createWriter(path, o);
  const ColorSpace cs = bands == 1 ? ColorSpace(ColorSpace::Grayscale) : ColorSpace(ColorSpace::RGB, bands);
  const ImageBufferInfo info(ImageBufferInfo::Interleaved, cs, ImageBufferInfo::UInt8);
  out->setProperties(info);
  out->resize(_dimension<int>(w, h));
  out->begin();
  std::vector<uint8_t> row(size_t(w) * bands);
  while (out->hasMoreStrips()) {
    const auto strip = out->getCurrentStripRect();
    for (int y = strip.ul.y; y <= strip.lr.y; ++y) {
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < bands; ++b) row[size_t(x) * bands + b] = formula(x, y, b);
      out->load(row.data(), _dimension<int>(w, 1), w * bands, info, _point<int>(0, y - strip.ul.y, 0));
    }
    out->nextStrip();
  }
  out->end();
}

// The colour of palette entry i: far from the gray level i, so that indices taken for gray levels
// would be remapped.
std::array<uint8_t, 3> paletteEntry(int i) { return {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3 % 256)}; }

// A w x h palette image of indices formula(x, y, 0) with the entries above, or, with a signed
// type, one band of signedFormula.
int16_t signedFormula(int x, int y) { return int16_t(x * 1000 - y * 900 - 20000); }

void writeIndexed(const std::string& path, int w, int h) {
  registerStandardFormats();
  std::vector<uint8_t> entries;
  for (int i = 0; i < 256; ++i)
    for (uint8_t v : paletteEntry(i)) entries.push_back(v);
  const Clut table(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, entries.data());
  std::unique_ptr<ImageBuffer> out = createWriter(path, WriteRequest());
  const ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8);
  out->setProperties(info);
  out->setClut(table);
  out->resize(_dimension<int>(w, h));
  // The indices are the source's as well as the buffer's, so they go in as they are.
  std::unique_ptr<ImageTransformer> indices(DefaultTransformerRegistry::newTransformer(info, info));
  indices->setSrcClut(table);
  out->begin();
  std::vector<uint8_t> row(static_cast<size_t>(w));
  while (out->hasMoreStrips()) {
    const auto strip = out->getCurrentStripRect();
    for (int y = strip.ul.y; y <= strip.lr.y; ++y) {
      for (int x = 0; x < w; ++x) row[size_t(x)] = formula(x, y, 0);
      out->load(row.data(), _dimension<int>(w, 1), w, info, _point<int>(0, y - strip.ul.y, 0), *indices);
    }
    out->nextStrip();
  }
  out->end();
}

void writeSigned(const std::string& path, int w, int h) {
  registerStandardFormats();
  std::unique_ptr<ImageBuffer> out = createWriter(path, WriteRequest());
  const ImageBufferInfo info(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Elevation, 1),
                             ImageBufferInfo::Int16);
  out->setProperties(info);
  out->resize(_dimension<int>(w, h));
  out->begin();
  std::vector<int16_t> row(static_cast<size_t>(w));
  while (out->hasMoreStrips()) {
    const auto strip = out->getCurrentStripRect();
    for (int y = strip.ul.y; y <= strip.lr.y; ++y) {
      for (int x = 0; x < w; ++x) row[size_t(x)] = signedFormula(x, y);
      out->load(row.data(), _dimension<int>(w, 1), w * 2, info, _point<int>(0, y - strip.ul.y, 0));
    }
    out->nextStrip();
  }
  out->end();
}

template <class T>
T sampleAt(const std::string& bytes, size_t i) {
  T v;
  std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
  return v;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int filesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
    closedir(d);
  }
  return n;
}

class Vdtool : public ::testing::Test {
 protected:
  void SetUp() override {
    input = dir.file("rgb.png");
    // The odd sides, 83 by 61, make halving round, which the half-size window and the pyramid
    // levels below depend on.
    writeImage(input, 83, 61, 3, GeoInfo(10.0, 10.0, _point<double>(500005.0, 4999995.0, 0), 0, 0));
  }
  vdtest::TempDir dir;
  std::string input;
};

TEST_F(Vdtool, InfoDescribesTheFileInTextAndJson) {
  Outcome r = vdtool({"info", input});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("83 x 61 pixels, 1 level"));
  EXPECT_THAT(r.out, HasSubstr("RGB, 3 samples, uint8, 8 bits"));
  // The outer corners: the first pixel's centre is half a pixel in.
  EXPECT_THAT(r.out, HasSubstr("upper_left   (500000, 5000000)"));
  EXPECT_THAT(r.out, HasSubstr("lower_right  (500830, 4999390)"));

  r = vdtool({"info", "--json", input});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["width"], 83);
  EXPECT_EQ(j["levels"], Json::parse("[[83, 61]]"));
  EXPECT_EQ(j["geo"]["xres"], 10);
  EXPECT_EQ(j["corners"]["upper_left"], Json::parse("[500000, 5000000]"));
  EXPECT_EQ(j["transform"], Json::parse("[500000, 10, 0, 5000000, 0, -10]"));
  EXPECT_EQ(j["crs"], nullptr);
  EXPECT_EQ(j["bands"].size(), 3u);
  EXPECT_EQ(j["bands"][2]["color_interpretation"], "blue");
}

// A slide as a scanner writes it: a tiled image, a stripped thumbnail and a label, the scanner's
// fields in the description.
void writeSlide(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  const char* descriptions[] = {"Aperio Image Library v12.0.5\r\n128x96 (64x64) JPEG/RGB Q=70|AppMag = 40|MPP = 0.2525",
                                "Aperio Image Library v12.0.5\r\n128x96 -> 32x24 - |AppMag = 40",
                                "Aperio Image Library v12.0.5\r\nlabel 40x20"};
  const int sizes[][2] = {{128, 96}, {32, 24}, {40, 20}};
  for (int d = 0; d < 3; ++d) {
    const int w = sizes[d][0], h = sizes[d][1];
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, d == 2 ? FILETYPE_REDUCEDIMAGE : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, descriptions[d]);
    std::vector<uint8_t> pixels(size_t(w) * h * 3, uint8_t(40 * d));
    if (d == 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 64);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 64);
      for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) TIFFWriteEncodedTile(tif, t, pixels.data(), 64 * 64 * 3);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
      TIFFWriteEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size()));
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

TEST_F(Vdtool, InfoListsASlidesAssociatedImagesAndPixelSize) {
  const std::string slide = dir.file("slide.svs");
  writeSlide(slide);
  Outcome r = vdtool({"info", slide});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Slide:        0.2525 micrometres per pixel, 40x objective"));
  EXPECT_THAT(r.out, HasSubstr("Associated:   thumbnail, 32 x 24 (" + slide + "#thumbnail)"));
  EXPECT_THAT(r.out, HasSubstr("              label, 40 x 20 (" + slide + "#label)"));
  r = vdtool({"info", "--json", slide});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out)["slide"];
  EXPECT_EQ(j["mpp"], 0.2525);
  EXPECT_EQ(j["magnification"], 40);
  ASSERT_EQ(j["associated_images"].size(), 2u);
  EXPECT_EQ(j["associated_images"][1]["width"], 40);
  // Each opens by the name shown.
  r = vdtool({"info", "--json", j["associated_images"][1]["open_as"]});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["levels"], Json::parse("[[40, 20]]"));
  // And over HTTP.
  vdtest::HttpTestServer server(dir.path());
  r = vdtool({"info", "--json", server.url("/slide.svs")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["slide"]["associated_images"][0]["open_as"], server.url("/slide.svs") + "#thumbnail");
  EXPECT_EQ(Json::parse(r.out)["slide"]["associated_images"][0]["width"], 32);
  r = vdtool({"info", "--json", server.url("/slide.svs#label")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["levels"], Json::parse("[[40, 20]]"));
  EXPECT_NE(vdtool({"info", server.url("/slide.svs#nothing")}).code, 0);
}

// What a GIS user checks first: the CRS (a user-defined one in US feet), a rotated transform and
// its bounds, nodata NaN, the band's description, levels the reader makes itself, and JSON that
// parses whatever bytes the file's tags hold.
TEST_F(Vdtool, InfoJsonDescribesGeoreferencingAndBands) {
  WriteRequest o;
  o.crs = Support::Crs::fromUserInput(
      "+proj=aea +lat_0=23 +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=us-ft");
  o.nodata = "nan";
  o.bandDescriptions = {"elevation"};
  o.tags["TIFF::IMAGEDESCRIPTION"] = "caf\xe9 \xff";  // Latin-1, not UTF-8
  o.options["tile"] = "16";
  const std::string path = dir.file("albers.tif");
  writeImage(path, 40, 30, 1, Support::AffineTransform(10, 2, 1000, 1, -10, 5000).toGeoInfo(), o);
  Outcome r = vdtool({"info", "--json", path});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_TRUE(Support::Crs::fromUserInput(j["crs"]["wkt"].get<std::string>()).isEquivalentTo(o.crs));
  EXPECT_EQ(j["crs"]["epsg"], nullptr);
  EXPECT_EQ(j["transform"], Json::parse("[1000, 10, 2, 5000, 1, -10]"));
  // Corners (0,0), (40,0), (0,30), (40,30): x 1000..1460, y 4700..5040.
  EXPECT_EQ(j["bounds"], Json::parse(R"({"min_x": 1000, "min_y": 4700, "max_x": 1460, "max_y": 5040})"));
  EXPECT_EQ(j["nodata"], "nan");
  EXPECT_EQ(j["bands"][0]["nodata"], "nan");
  EXPECT_EQ(j["bands"][0]["description"], "elevation");
  EXPECT_EQ(j["bands"][0]["type"], "uint8");
  EXPECT_EQ(j["levels"], Json::parse("[[40, 30], [20, 15], [10, 8]]"));
  EXPECT_EQ(j["synthesized_levels"], Json::parse("[1, 2]"));
  EXPECT_EQ(j["metadata"]["TIFF::IMAGEDESCRIPTION"], "caf\xef\xbf\xbd \xef\xbf\xbd");

  r = vdtool({"info", "--wkt", path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("level 1     20 x 15 (synthesized)"));
  EXPECT_THAT(r.out, HasSubstr("Transform:    (1000, 10, 2, 5000, 1, -10)"));
  EXPECT_THAT(r.out, HasSubstr("US survey foot"));
  EXPECT_THAT(r.out, HasSubstr("Band 1:       uint8, gray, \"elevation\""));
}

TEST_F(Vdtool, ExtractWritesTheWindowsPixels) {
  const std::string raw = dir.file("w.raw");
  Outcome r = vdtool({"--quiet", "extract", input, raw, "--window", "5,7,20,11"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = vdtest::readFile(raw);
  // Raw output is the bare interleaved samples, 20 x 11 x 3 = 660 bytes with no header, so the
  // loop can index it directly. Its pixel (0, 0) is the input's (5, 7).
  ASSERT_EQ(bytes.size(), 20u * 11 * 3);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 20; ++x)
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(uint8_t(bytes[(size_t(y) * 20 + x) * 3 + b]), formula(x + 5, y + 7, b)) << x << "," << y;

  // Through another format and a conversion to gray, read back by the library.
  const std::string png = dir.file("gray.png");
  r = vdtool({"extract", input, png, "--fraction", "0,0,0.5,0.5", "--scheme", "gray"});
  ASSERT_EQ(r.code, 0) << r.err;
  ImageSource back((FileSpecification(png)));
  // Half of 83 by 61 is 41.5 by 30.5, and the partial pixels are kept: 42 by 31.
  EXPECT_EQ(back.getWidth(), 42);
  EXPECT_EQ(back.getHeight(), 31);
  EXPECT_EQ(back.getColorSpace().scheme(), ColorSpace::Grayscale);
}

TEST_F(Vdtool, ErrorsAreOneLineWithTheirExitCode) {
  const struct {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{}, 2, "usage: vdtool"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"info"}, 2, "info takes one FILE"},
      {{"info", "--colour", "x"}, 2, "unknown option --colour"},
      {{"extract", "IN", "out.xyz"}, 2, "cannot tell the output format"},
      {{"extract", "IN", "out.raw", "--window", "1,2,3"}, 2, "--window takes 4 numbers"},
      {{"extract", "IN", "out.raw", "--window", "80,0,10,10"}, 2, "reaches outside level 0 (83 x 61)"},
      {{"extract", "IN", "out.raw", "--type", "int7"}, 2, "--type takes"},
      {{"extract", "IN", "out.raw", "--level", "3"}, 2, "--level takes a whole number from 0 to 0"},
      {{"convert", "IN", "out.png"}, 2, "OUT must end in .tif"},
      {{"info", "MISSING"}, 1, "missing.png"},
      {{"info", "DAMAGED"}, 1, "damaged.png"},
      {{"extract", "IN", "NODIR"}, 3, "nodir"},
      {{"tags", "IN"}, 1, "no tag metadata block"},
      // Creation options, checked against the writer before the input is opened.
      {{"extract", "MISSING", "out.png", "--compress", "deflate"}, 2, "PNG writer: no option \"compress\""},
      {{"extract", "IN", "out.tif", "--compress", "bogus"}, 2, "TIFF writer: option \"compress\" takes none, lzw"},
      {{"convert", "IN", "out.tif", "--compress", "bogus"}, 2, "TIFF writer: option \"compress\" takes none, lzw"},
      {{"extract", "IN", "out.tif", "--co", "level"}, 2, "--co takes NAME=VALUE"},
      {{"convert", "IN", "out.tif", "--co", "tile=20"}, 2, "option \"tile\" takes a multiple of 16"},
      {{"extract", "IN", "out.jpg", "--co", "quality=0"}, 2, "JPEG writer: option \"quality\" takes 1 to 100"},
      {{"convert", "IN", "out.tif", "--level", "1"}, 2, "--level takes a whole number from 0 to 0"},
      // A decode that fails part-way is the input's fault, whatever the output is called.
      {{"extract", "TRUNCATED", "SAMENAME"}, 1, "truncated.png"},
      {{"info", "FOLDER"}, 1, "is a directory"},
      // Layouts a format cannot hold say which option makes them writable.
      {{"extract", "IN", "out.png", "--type", "float32"}, 2, "--scale maps the values to 8 bits"},
      {{"extract", "IN", "out.raw", "--bands", "4"}, 2, "--bands takes band numbers from 1 to 3"},
      {{"extract", "IN", "out.raw", "--scale", "1,2,3"}, 2, "--scale takes SRCMIN,SRCMAX"},
      {{"extract", "IN", "out.raw", "--bands", "1", "--scheme", "gray"}, 2, "drop --scheme"},
  };
  const std::string damaged = dir.write("damaged.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, 'x'));
  const std::string whole = vdtest::readFile(input);
  const std::string truncated = dir.write("truncated.png", whole.substr(0, whole.size() / 2));
  const vdtest::TempDir other;
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "IN"                 ? input
                     : a == "MISSING"          ? dir.file("missing.png")
                     : a == "DAMAGED"          ? damaged
                     : a == "NODIR"            ? dir.file("nodir/out.raw")
                     : a == "TRUNCATED"        ? truncated
                     : a == "SAMENAME"         ? other.file("truncated.png")
                     : a == "FOLDER"           ? other.path()
                     : a.rfind("out.", 0) == 0 ? dir.file(a)
                                               : a);
    const Outcome r = vdtool(args);
    EXPECT_EQ(r.code, c.code) << c.text << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.text));
    if (c.code != 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  EXPECT_FALSE(exists(dir.file("out.raw")));
  EXPECT_FALSE(exists(dir.file("out.tif")));
  EXPECT_EQ(filesIn(other.path()), 0);
}

// A write that fails part-way is the output's fault, whatever writer or input it meets.
TEST_F(Vdtool, AWriteFailingPartWayIsAnOutputError) {
  Disturb small;
  small.fileSizeLimit = 4096;  // the 83 x 61 RGB image holds 15 KB
  for (const char* name : {"big.tif", "big.ppm", "big.raw", "big.jp2"}) {
    const std::string out = dir.file(name);
    const Outcome r = vdtool({"extract", input, out}, nullptr, small);
    EXPECT_EQ(r.code, 3) << name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(name));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(out));
  }
  EXPECT_EQ(filesIn(dir.path()), 2);  // the input and its world file: no temporary file left
}

TEST_F(Vdtool, BandsScaleAndStatistics) {
  const std::string raw = dir.file("picked.raw");
  ASSERT_EQ(vdtool({"extract", input, raw, "--bands", "3,1"}).code, 0);
  std::string bytes = vdtest::readFile(raw);
  ASSERT_EQ(bytes.size(), 83u * 61 * 2);
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 83; ++x) {
      ASSERT_EQ(uint8_t(bytes[(size_t(y) * 83 + x) * 2]), formula(x, y, 2));
      ASSERT_EQ(uint8_t(bytes[(size_t(y) * 83 + x) * 2 + 1]), formula(x, y, 0));
    }
  // Values 0..250 onto 0..125, rounded; and the band's own range onto 0..255.
  ASSERT_EQ(vdtool({"extract", input, raw, "--bands", "2", "--scale", "0,250,0,125"}).code, 0);
  bytes = vdtest::readFile(raw);
  ASSERT_EQ(bytes.size(), 83u * 61);
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(uint8_t(bytes[i]), uint8_t(std::nearbyint(formula(int(i % 83), int(i / 83), 1) / 2.0))) << i;
  ASSERT_EQ(vdtool({"extract", input, raw, "--bands", "1", "--scale"}).code, 0);
  bytes = vdtest::readFile(raw);
  const std::vector<uint8_t> scaled(bytes.begin(), bytes.end());
  EXPECT_EQ(*std::min_element(scaled.begin(), scaled.end()), 0);
  EXPECT_EQ(*std::max_element(scaled.begin(), scaled.end()), 255);

  // Statistics of band 2 against the formula's own.
  double sum = 0, squares = 0, low = 255, high = 0;
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 83; ++x) {
      const double v = formula(x, y, 1);
      sum += v, squares += v * v, low = std::min(low, v), high = std::max(high, v);
    }
  const double mean = sum / (83 * 61), stddev = std::sqrt(squares / (83 * 61) - mean * mean);
  const Outcome r = vdtool({"info", input, "--stats", "--hist", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json band2 = Json::parse(r.out)["statistics"]["bands"][1];
  EXPECT_EQ(band2["min"], low);
  EXPECT_EQ(band2["max"], high);
  EXPECT_NEAR(band2["mean"].get<double>(), mean, 1e-9);
  EXPECT_NEAR(band2["stddev"].get<double>(), stddev, 1e-9);
  EXPECT_EQ(band2["valid"], 5063);
  EXPECT_EQ(band2["histogram"].size(), 256u);
  EXPECT_EQ(vdtool({"info", input, "--approx"}).code, 0);
}

TEST_F(Vdtool, ConvertWritesAPyramidOfTheSamePixels) {
  const std::string cog = dir.file("cog.tif");
  Outcome r = vdtool({"convert", input, cog, "--cog", "--tile", "32"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = vdtool({"info", "--json", cog});
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["levels"], Json::parse("[[83, 61], [42, 31], [21, 16]]"));
  EXPECT_EQ(j["synthesized_levels"], Json::array());
  EXPECT_EQ(j["compression"], "DEFLATE");
  EXPECT_EQ(j["tiling"]["tile_width"], 32);
  EXPECT_EQ(j["corners"]["upper_left"], Json::parse("[500000, 5000000]"));
  const std::string raw = dir.file("cog.raw");
  ASSERT_EQ(vdtool({"extract", cog, raw}).code, 0);
  const std::string bytes = vdtest::readFile(raw);
  ASSERT_EQ(bytes.size(), 83u * 61 * 3);
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(uint8_t(bytes[i]), formula(int(i / 3 % 83), int(i / 3 / 83), int(i % 3))) << i;
}

TEST_F(Vdtool, PalettesKeepTheirIndicesAndExpandIntoColour) {
  const std::string palette = dir.file("palette.tif");
  writeIndexed(palette, 70, 40);
  const int w = 70, h = 40;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    bool indices;  // else RGB colours of the entries
  } cases[] = {
      {"convert to TIFF", {"convert", palette, "OUT", "--tile", "32"}, "c.tif", true},
      {"extract to TIFF", {"extract", palette, "OUT"}, "e.tif", true},
      {"extract to PNG", {"extract", palette, "OUT"}, "e.png", true},
      {"extract to RGB", {"extract", palette, "OUT", "--scheme", "rgb"}, "rgb.tif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--quiet"};
    for (const std::string& a : c.args) args.push_back(a == "OUT" ? dir.file(c.out) : a);
    Outcome r = vdtool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The colour map as a reader gives it (UInt16 in TIFF, from PNG's 8 bits as the reader chooses).
    SmartPointer<ImageSource> back = openImage(dir.file(c.out));
    const Clut& map = back->getProperties().getClut();
    if (c.indices && c.out.find(".tif") != std::string::npos) {
      ASSERT_EQ(back->getColorSpace().samplesPerPixel(), 1);
      ASSERT_EQ(map.getLength(), 256);
      const auto* e = static_cast<const uint16_t*>(map.getTable());
      for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 3; ++b) ASSERT_EQ(e[i * 3 + b], paletteEntry(i)[size_t(b)] * 257) << "entry " << i;
    }
    // The pixels as the output's reader delivers them, in the output's own layout.
    const std::string raw = dir.file(c.out + ".raw");
    ASSERT_EQ(vdtool({"--quiet", "extract", dir.file(c.out), raw}).code, 0);
    const std::string bytes = vdtest::readFile(raw);
    const int bands = back->getColorSpace().samplesPerPixel();
    ASSERT_EQ(bytes.size(), size_t(w) * h * bands);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < bands; ++b) {
          const uint8_t index = formula(x, y, 0);
          const uint8_t want = bands == 1 ? index : paletteEntry(index)[size_t(b)];
          ASSERT_EQ(uint8_t(bytes[(size_t(y) * w + x) * bands + b]), want) << x << "," << y << " band " << b;
        }
  }
}

TEST_F(Vdtool, SignedSamplesKeepTheirType) {
  const std::string dem = dir.file("dem.tif");
  const int w = 50, h = 30;
  writeSigned(dem, w, h);
  const std::string copy = dir.file("copy.tif");
  Outcome r = vdtool({"--quiet", "convert", dem, copy, "--tile", "16"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = vdtool({"info", "--json", copy});
  EXPECT_THAT(r.out, HasSubstr("int16"));
  const std::string raw = dir.file("copy.raw"), floats = dir.file("copy-float.raw");
  ASSERT_EQ(vdtool({"--quiet", "extract", copy, raw}).code, 0);
  ASSERT_EQ(vdtool({"--quiet", "extract", copy, floats, "--type", "float32"}).code, 0);
  const std::string bytes = vdtest::readFile(raw), values = vdtest::readFile(floats);
  ASSERT_EQ(bytes.size(), size_t(w) * h * 2);
  ASSERT_EQ(values.size(), size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      ASSERT_EQ(sampleAt<int16_t>(bytes, i), signedFormula(x, y)) << x << "," << y;
      ASSERT_EQ(sampleAt<float>(values, i), float(signedFormula(x, y))) << x << "," << y;
    }
}

TEST_F(Vdtool, TagsPrintsTheBlockOfAnEntry) {
  auto u32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto record = [&](const std::string& key, uint32_t type, const std::string& payload) {
    // The leading word is the key length plus 16, the size of the four words after the key; the
    // key's NUL and the payload are not counted. IMAGE::SOM, with 10 characters, gives 26.
    return u32(uint32_t(key.size() + 16)) + key + '\0' + u32(type) + u32(1) + u32(1) + u32(1) + payload;
  };
  // Lengths are passed explicitly where a literal contains NUL bytes, which would otherwise cut it
  // short. In the file the block starts at 27 + 2 + 4 + 6 = 39, the offset stored in the entry
  // below.
  const std::string block = std::string("\xFF\xD1\0\1\0\0", 6) + record("IMAGE::SOM", 2, std::string("\0\1", 2)) +
                            record("IMAGE::TITLE", 5, std::string("valley\0", 7)) +
                            record("IMAGE::EOM", 2, std::string("\0\1", 2)) + "\xFF\xD2";
  // A 27-byte header, one directory entry locating the block just after it.
  const std::string file = dir.write("tags.img", std::string(27, 'h') + "\xFF\xD0" + u32(39) + "rest.." + block);
  const Outcome r = vdtool({"tags", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("IMAGE::TITLE"));
  EXPECT_THAT(r.out, HasSubstr("valley"));
  // The file has one entry, at index 0, so asking for index 1 must fail.
  EXPECT_EQ(vdtool({"tags", file, "--index", "1"}).code, 1);
}

TEST_F(Vdtool, HelpAndVersion) {
  for (const char* cmd : {"info", "extract", "convert", "tags", "formats"}) {
    const Outcome r = vdtool({cmd, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr(std::string("usage: vdtool ") + cmd));
  }
  const Outcome formats = vdtool({"formats"});
  EXPECT_EQ(formats.code, 0);
  EXPECT_THAT(formats.out, HasSubstr("compress"));
  EXPECT_THAT(formats.out, HasSubstr(".png"));
  const Outcome r = vdtool({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("vdtool "));
}

// Ctrl-C or SIGTERM part-way through a slow extract: exit 130 or 143, no output, no temporary file
// left.
TEST_F(Vdtool, InterruptLeavesNothingBehind) {
  const std::string big = dir.file("big.png");
  writeImage(big, 6000, 6000, 1);
  for (const auto& c : {std::make_pair(SIGINT, 130), std::make_pair(SIGTERM, 143)}) {
    vdtest::TempDir out;
    static int signal;
    signal = c.first;
    const Outcome r = vdtool({"--progress", "extract", big, out.file("big.raw")}, [](const std::string& err) {
      // Once the bar shows the decode under way.
      const size_t p = err.rfind('%');
      return p != std::string::npos && err.find("] ") != std::string::npos && err.rfind("100%") == std::string::npos
                 ? signal
                 : 0;
    });
    EXPECT_EQ(r.code, c.second) << r.err;
    EXPECT_THAT(r.err, HasSubstr("interrupted"));
    EXPECT_EQ(filesIn(out.path()), 0);
  }
}

// Past the file size limit the write fails: an output error, and the temporary file is removed
// rather than the process killed by SIGXFSZ with it left behind.
TEST_F(Vdtool, FileSizeLimitIsAnOutputError) {
  vdtest::TempDir out;
  for (const char* name : {"big.raw", "big.tif"}) {
    const Outcome r = vdtool({"extract", input, out.file(name)}, nullptr, Disturb{0, 0, 4096, nullptr});
    EXPECT_EQ(r.code, 3) << name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(name));
    EXPECT_EQ(filesIn(out.path()), 0) << name;
  }
}

// Ctrl-C while a server stalls: the request is dropped at once instead of after its timeouts.
TEST_F(Vdtool, InterruptStopsAStalledRequest) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir served;
  writeImage(served.file("a.tif"), 64, 64, 1);
  vdtest::HttpTestServer server(served.path());
  vdtest::TempDir out;
  const std::vector<std::vector<std::string>> runs = {{"info", server.url("a.tif")},
                                                      {"extract", server.url("a.tif"), out.file("a.raw")}};
  for (const auto& args : runs) {
    const auto start = std::chrono::steady_clock::now();
    // Once the tool waits for the stalled answer, however slowly a busy machine started it.
    server.reset();
    server.fault("stall", -1, "100");
    const Outcome r =
        vdtool(args, nullptr, Disturb{SIGINT, 100, RLIM_INFINITY, [&] { return server.stats().requests > 0; }});
    EXPECT_EQ(r.code, 130) << args[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("interrupted"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << args[0];
  }
  EXPECT_EQ(filesIn(out.path()), 0);
}

// A password and a token in the URL are sent, never printed: not on success, not in any error.
TEST_F(Vdtool, CredentialsAreNeverPrinted) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir served;
  writeImage(served.file("a.tif"), 64, 64, 1);
  served.write("bad.tif", "II*\0garbage");
  vdtest::HttpTestServer server(served.path());
  const std::string base = "http://reader:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/";
  auto url = [&](const std::string& name) { return base + name + "?token=tok3n&part=1"; };
  vdtest::TempDir out;
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"info", url("a.tif")}, 0},
      {{"info", "--json", url("a.tif")}, 0},
      {{"extract", url("a.tif"), out.file("a.png")}, 0},
      {{"info", url("missing.tif")}, 1},
      {{"info", url("bad.tif")}, 1},
      {{"extract", url("a.tif"), out.file("a.png"), "--geo", "0,0,1,1"}, 1},
      {{"extract", url("a.tif"), url("out.xyz")}, 2},
      {{"extract", url("a.tif"), out.file("nodir/a.png")}, 3},
      {{"info", "ftp://reader:s3cret@127.0.0.1/a.tif?token=tok3n"}, 1},
      {{url("a.tif")}, 2},
  };
  for (const auto& c : cases) {
    const Outcome r = vdtool(c.args);
    const std::string printed = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << printed;
    for (const char* secret : {"s3cret", "tok3n", "reader"}) EXPECT_THAT(printed, Not(HasSubstr(secret))) << c.args[0];
    if (c.args[0] == "info") {
      EXPECT_THAT(printed, HasSubstr("127.0.0.1")) << printed;
    }
  }
  // A bearer token sent in the Authorization header of an object store's requests.
  ASSERT_EQ(mkdir(served.file("bucket").c_str(), 0755), 0);
  served.write("bucket/a.tif", vdtest::readFile(served.file("a.tif")));
  setenv("GS_ENDPOINT_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  setenv("GOOGLE_OAUTH_ACCESS_TOKEN", "bear3r", 1);
  for (const char* object : {"gs://bucket/a.tif", "gs://bucket/missing.tif"}) {
    const Outcome r = vdtool({"info", "--json", object});
    EXPECT_EQ(r.code, std::string(object).find("missing") == std::string::npos ? 0 : 1) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("gs://bucket/"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("bear3r")));
  }
  EXPECT_EQ(server.lastAuthorization(), "Bearer bear3r");
  unsetenv("GS_ENDPOINT_URL");
  unsetenv("GOOGLE_OAUTH_ACCESS_TOKEN");
}

// A file read in a way its user should hear of (old-style JPEG) is read, with one warning line.
TEST_F(Vdtool, ReadersWarningsArePrinted) {
  writeImage(dir.file("ramp.jpg"), 40, 24, 3);
  const std::string old = dir.write("old.tif", vdtest::oldStyleJpeg(vdtest::readFile(dir.file("ramp.jpg")), 40, 24));
  const Outcome r = vdtool({"extract", old, dir.file("old.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("vdtool: warning: " + old + ": old-style JPEG"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A FIFO named like a side file is passed over without blocking; as the input it is refused.
TEST_F(Vdtool, FifosNeverBlock) {
  const std::string tif = dir.file("a.tif");
  writeImage(tif, 16, 16, 1);
  const std::string png = dir.file("b.png");
  writeImage(png, 16, 16, 1);
  for (const std::string& side : {tif + ".ovr", dir.file("b.pgw"), dir.file("b.png.aux.xml")})
    ASSERT_EQ(mkfifo(side.c_str(), 0600), 0) << side;
  const std::string fifo = dir.file("c.tif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {tif, png}) {
    const Outcome r = vdtool({"info", path});
    EXPECT_EQ(r.code, 0) << path << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("16 x 16"));
  }
  const Outcome r = vdtool({"info", fifo});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("c.tif: not a regular file"));
}

// s3:// URLs with credentials from the environment: read when the store accepts the signature, and
// in every refusal one line naming the object, never the key, the token or the signature.
TEST_F(Vdtool, ObjectStoreUrlsAndTheirSecrets) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir served;
  mkdir(served.file("bucket").c_str(), 0700);
  writeImage(served.file("bucket/a.tif"), 64, 64, 1);
  vdtest::HttpTestServer server(served.path());
  server.command("s3 AKIDPLANTED pl4nted/Secret us-east-1 pl4ntedToken");
  vdtest::TempDir home, out;
  setenv("HOME", home.path().c_str(), 1);
  setenv("AWS_ENDPOINT_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  setenv("AWS_ACCESS_KEY_ID", "AKIDPLANTED", 1);
  setenv("AWS_SESSION_TOKEN", "pl4ntedToken", 1);
  const struct {
    const char* secret;  // AWS_SECRET_ACCESS_KEY; null for none
    std::vector<std::string> args;
    int code;
    const char* expected;
  } cases[] = {
      {"pl4nted/Secret", {"info", "s3://bucket/a.tif"}, 0, "64 x 64"},
      {"pl4nted/Secret", {"info", "--json", "s3://bucket/a.tif"}, 0, "s3://bucket/a.tif"},
      {"pl4nted/Secret", {"extract", "s3://bucket/a.tif", out.file("a.png")}, 0, ""},
      {"pl4nted/Secret", {"--progress", "extract", "s3://bucket/a.tif", out.file("c.png")}, 0, "100%"},
      {"pl4nted/Wrong", {"--progress", "extract", "s3://bucket/a.tif", out.file("d.png")}, 1, "access denied"},
      {"pl4nted/Secret", {"info", "s3://bucket/missing.tif"}, 1, "s3://bucket/missing.tif: not found (HTTP 404)"},
      {"pl4nted/Wrong",
       {"info", "s3://bucket/a.tif"},
       1,
       "s3://bucket/a.tif: access denied (HTTP 403: SignatureDoesNotMatch)"},
      {"pl4nted/Wrong", {"extract", "s3://bucket/a.tif", out.file("b.png")}, 1, "access denied"},
      {nullptr, {"info", "s3://bucket/a.tif"}, 1, "s3://bucket/a.tif: no credentials found"},
  };
  for (const auto& c : cases) {
    if (c.secret)
      setenv("AWS_SECRET_ACCESS_KEY", c.secret, 1);
    else
      unsetenv("AWS_SECRET_ACCESS_KEY");
    const Outcome r = vdtool(c.args);
    const std::string printed = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << printed;
    EXPECT_THAT(printed, HasSubstr(c.expected));
    for (const char* secret : {"pl4nted", "Signature=", "Credential="})
      EXPECT_THAT(printed, Not(HasSubstr(secret))) << c.args[0];
  }
  server.command("expire");
  setenv("AWS_SECRET_ACCESS_KEY", "pl4nted/Secret", 1);
  const Outcome expired = vdtool({"info", "s3://bucket/a.tif"});
  EXPECT_EQ(expired.code, 1);
  EXPECT_THAT(expired.err, HasSubstr("ExpiredToken"));
  EXPECT_THAT(expired.out + expired.err, Not(HasSubstr("pl4nted")));
  for (const char* name : {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
    unsetenv(name);
}

// info on each store and each source of credentials it takes, with the planted secrets of all
// of them in the environment at once: read when they are right, refused naming the object when
// they are wrong, and no secret printed either way.
TEST_F(Vdtool, EveryStoreAndCredentialSource) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir served, home;
  for (const char* d : {"bucket", "devaccount", "devaccount/images"}) mkdir(served.file(d).c_str(), 0700);
  writeImage(served.file("bucket/a.tif"), 64, 64, 1);
  writeImage(served.file("devaccount/images/a.tif"), 64, 64, 1);
  mkdir(home.file(".aws").c_str(), 0700);
  home.write(".aws/credentials", "[team]\naws_access_key_id = AKIDPLANTED\naws_secret_access_key = pl4nted/Secret\n");
  home.write(".aws/config", "[profile team]\nregion = eu-west-1\n");
  vdtest::HttpTestServer server(served.path());
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string azureKey = "cGw0bnRlZCBhY2NvdW50IGtleSAxMjM0NTY3ODkwMTI=";
  const std::string sas = "sv=2020-10-02&sr=b&sp=r&sig=pl4ntedSig";
  setenv("HOME", home.path().c_str(), 1);
  using Env = std::vector<std::pair<const char*, std::string>>;
  const struct {
    const char* name;
    std::vector<std::string> commands;  // to the server
    Env env;
    const char* url;
    const char* expected;  // "" for success
  } cases[] = {
      {"keys in the environment",
       {"s3 AKIDPLANTED pl4nted/Secret us-east-1 pl4ntedToken"},
       {{"AWS_ACCESS_KEY_ID", "AKIDPLANTED"},
        {"AWS_SECRET_ACCESS_KEY", "pl4nted/Secret"},
        {"AWS_SESSION_TOKEN", "pl4ntedToken"}},
       "s3://bucket/a.tif",
       ""},
      {"a profile of the shared files",
       {"s3 AKIDPLANTED pl4nted/Secret eu-west-1"},
       {{"AWS_PROFILE", "team"}},
       "s3://bucket/a.tif",
       ""},
      {"a profile the store refuses",
       {"s3 AKIDPLANTED pl4nted/Other eu-west-1"},
       {{"AWS_PROFILE", "team"}},
       "s3://bucket/a.tif",
       "s3://bucket/a.tif: access denied (HTTP 403: SignatureDoesNotMatch)"},
      {"anonymous",
       {"s3 AKIDPLANTED pl4nted/Secret us-east-1", "public"},
       {{"AWS_NO_SIGN_REQUEST", "YES"}},
       "s3://bucket/a.tif",
       ""},
      {"requester pays",
       {"s3 AKIDPLANTED pl4nted/Secret us-east-1", "payer"},
       {{"AWS_ACCESS_KEY_ID", "AKIDPLANTED"},
        {"AWS_SECRET_ACCESS_KEY", "pl4nted/Secret"},
        {"AWS_REQUEST_PAYER", "requester"}},
       "s3://bucket/a.tif",
       ""},
      {"an expired session token",
       {"s3 AKIDPLANTED pl4nted/Secret us-east-1 pl4ntedToken", "expire"},
       {{"AWS_ACCESS_KEY_ID", "AKIDPLANTED"},
        {"AWS_SECRET_ACCESS_KEY", "pl4nted/Secret"},
        {"AWS_SESSION_TOKEN", "pl4ntedToken"}},
       "s3://bucket/a.tif",
       "s3://bucket/a.tif: HTTP status 400: ExpiredToken"},
      {"HMAC keys",
       {"s3 GOOGPLANTED pl4nted/Secret auto"},
       {{"GS_ACCESS_KEY_ID", "GOOGPLANTED"}, {"GS_SECRET_ACCESS_KEY", "pl4nted/Secret"}},
       "gs://bucket/a.tif",
       ""},
      {"a bearer token",
       {"bearer ya29.pl4nted"},
       {{"GOOGLE_OAUTH_ACCESS_TOKEN", "ya29.pl4nted"}},
       "gs://bucket/a.tif",
       ""},
      {"an old bearer token",
       {"bearer ya29.pl4ntedNew"},
       {{"GOOGLE_OAUTH_ACCESS_TOKEN", "ya29.pl4nted"}},
       "gs://bucket/a.tif",
       "gs://bucket/a.tif: authentication required (HTTP 401"},
      {"a shared key",
       {"azure devaccount " + azureKey},
       {{"AZURE_STORAGE_ACCOUNT", "devaccount"}, {"AZURE_STORAGE_KEY", azureKey}},
       "az://images/a.tif",
       ""},
      {"a wrong shared key",
       {"azure devaccount " + azureKey},
       {{"AZURE_STORAGE_ACCOUNT", "devaccount"}, {"AZURE_STORAGE_KEY", "cGw0bnRlZCB3cm9uZw=="}},
       "az://images/a.tif",
       "az://images/a.tif: access denied (HTTP 403: AuthenticationFailed)"},
      {"a SAS token",
       {"sas " + sas},
       {{"AZURE_STORAGE_ACCOUNT", "devaccount"}, {"AZURE_STORAGE_SAS_TOKEN", sas}},
       "az://images/a.tif",
       ""},
  };
  const Env endpoints = {{"AWS_ENDPOINT_URL", endpoint},
                         {"GS_ENDPOINT_URL", endpoint},
                         {"AZURE_STORAGE_ENDPOINT", endpoint + "/devaccount"}};
  for (const auto& c : cases) {
    server.command("reset");
    for (const std::string& line : c.commands) server.command(line);
    for (const auto& e : endpoints) setenv(e.first, e.second.c_str(), 1);
    for (const auto& e : c.env) setenv(e.first, e.second.c_str(), 1);
    const Outcome r = vdtool({"info", c.url});
    const std::string printed = r.out + r.err;
    EXPECT_EQ(r.code, *c.expected ? 1 : 0) << c.name << ": " << printed;
    EXPECT_THAT(printed, HasSubstr(*c.expected ? c.expected : "64 x 64")) << c.name;
    for (const char* secret : {"pl4nted", azureKey.c_str(), "Signature=", "Credential=", "sig="})
      EXPECT_THAT(printed, Not(HasSubstr(secret))) << c.name;
    for (const auto& e : c.env) unsetenv(e.first);
  }
  for (const auto& e : endpoints) unsetenv(e.first);
}

// A second vdtool run reads the blocks the first left in the cache folder: one request to ask
// whether the object changed, or none within VD_CACHE_MAX_AGE.
TEST_F(Vdtool, ALaterRunReadsFromTheCacheFolder) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  vdtest::TempDir served, cache, out;
  writeImage(served.file("big.tif"), 400, 300, 3);
  vdtest::HttpTestServer server(served.path());
  setenv("VD_CACHE_DIR", cache.file("blocks").c_str(), 1);
  const std::vector<std::string> args = {"extract", server.url("big.tif"), out.file("a.raw")};
  ASSERT_EQ(vdtool(args).code, 0);
  EXPECT_GT(server.stats().requests, 1u);
  server.reset();
  ASSERT_EQ(vdtool(args).code, 0);
  EXPECT_EQ(server.stats().requests, 1u);
  server.reset();
  setenv("VD_CACHE_MAX_AGE", "3600", 1);
  const Outcome r = vdtool(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.stats().requests, 0u);
  unsetenv("VD_CACHE_MAX_AGE");
  unsetenv("VD_CACHE_DIR");
}

}  // namespace

// GeoTIFFs made by GDAL, each beside what gdalinfo -json says of it (gdal/make_fixtures.py
// remakes both): user-defined projections, US survey feet, a rotated grid with overviews, a
// palette, an Int16 DEM with a vertical system and nodata, NaN nodata, Int32 pixel-is-point.
namespace {

const struct GdalMade {
  const char* name;
  int epsg;  // as vdtool names it: only a code PROJ identifies with full confidence (0: none)
} kGdalMade[] = {
    {"albers-nad83", 0},   {"albers-usft", 0}, {"cea", 0},    {"stateplane-usft", 2227}, {"rotated", 32633},
    {"palette", 4326},     {"dem-int16", 0},   {"nan", 3857}, {"bands", 32633},          {"int8", 4326},
    {"int32-point", 4269},
};

void PrintTo(const GdalMade& c, std::ostream* os) { *os << c.name; }

std::string gdalMade(const std::string& name) { return std::string(VD_GDAL_FIXTURES) + "/" + name; }

Json jsonOf(const std::vector<std::string>& args) {
  const Outcome r = vdtool(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0 ? Json::parse(r.out) : Json::object();
}

void expectSameTransform(const Json& ours, const std::array<double, 6>& want) {
  ASSERT_TRUE(ours.is_array() && ours.size() == 6) << ours;
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(ours[i].get<double>(), want[i], 1e-9 * std::max(1.0, std::fabs(want[i])));
}

void expectSameCrs(const Json& ours, const Json& gdal) {
  ASSERT_TRUE(ours.is_object() && ours.contains("wkt")) << ours;
  const Support::Crs a = Support::Crs::fromUserInput(ours["wkt"].get<std::string>());
  const Support::Crs b = Support::Crs::fromUserInput(gdal["coordinateSystem"]["wkt"].get<std::string>());
  EXPECT_TRUE(a.isEquivalentTo(b)) << a.toWkt2() << "\n---\n" << b.toWkt2();
}

// What a band's nodata and colours are, as gdalinfo writes them: NaN as "NaN", interpretations
// capitalized, colour tables of four 8-bit components.
void expectSameBand(const Json& ours, const Json& ourPalette, const Json& gdal) {
  std::string type = gdal["type"];
  std::transform(type.begin(), type.end(), type.begin(), ::tolower);
  // GDAL 3.6 tells signed bytes by an item.
  const bool signedByte =
      gdal.value("metadata", Json::object()).value("IMAGE_STRUCTURE", Json::object()).value("PIXELTYPE", "") ==
      "SIGNEDBYTE";
  EXPECT_EQ(ours["type"], type == "byte" ? (signedByte ? "int8" : "uint8") : type);
  if (!gdal.contains("noDataValue"))
    EXPECT_EQ(ours["nodata"], nullptr);
  else if (gdal["noDataValue"].is_string())
    EXPECT_EQ(ours["nodata"], "nan");
  else
    EXPECT_EQ(ours["nodata"], gdal["noDataValue"]);
  std::string colour = gdal["colorInterpretation"];
  std::transform(colour.begin(), colour.end(), colour.begin(), ::tolower);
  EXPECT_EQ(ours["color_interpretation"], colour);
  EXPECT_EQ(ours["description"], gdal.value("description", ""));
  EXPECT_EQ(ours["metadata"], gdal.value("metadata", Json::object()).value("", Json::object()));
  if (gdal.contains("colorTable"))
    EXPECT_EQ(ourPalette["entries"], gdal["colorTable"]["entries"]);
  else
    EXPECT_EQ(ourPalette, nullptr);
}

}  // namespace

class GdalMadeFile : public ::testing::TestWithParam<GdalMade> {};

TEST_P(GdalMadeFile, InfoAgreesWithGdalinfo) {
  const GdalMade& c = GetParam();
  {
    const Json gdal = Json::parse(vdtest::readFile(gdalMade(std::string(c.name) + ".gdalinfo.json")));
    const Json ours = jsonOf({"info", "--json", gdalMade(std::string(c.name) + ".tif")});
    EXPECT_EQ(Json::array({ours["width"], ours["height"]}), gdal["size"]);
    expectSameCrs(ours["crs"], gdal);
    EXPECT_EQ(ours["crs"]["epsg"], c.epsg ? Json(c.epsg) : Json());
    expectSameTransform(ours["transform"], gdal["geoTransform"].get<std::array<double, 6>>());
    // The bounds hold the four corners (of a rotated grid too).
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const char* corner : {"upperLeft", "upperRight", "lowerLeft", "lowerRight"}) {
      const std::array<double, 2> p = gdal["cornerCoordinates"][corner].get<std::array<double, 2>>();
      minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]), minY = std::min(minY, p[1]),
      maxY = std::max(maxY, p[1]);
    }
    // (gdalinfo rounds them to the millimetre)
    EXPECT_NEAR(ours["bounds"]["min_x"].get<double>(), minX, 1e-3);
    EXPECT_NEAR(ours["bounds"]["min_y"].get<double>(), minY, 1e-3);
    EXPECT_NEAR(ours["bounds"]["max_x"].get<double>(), maxX, 1e-3);
    EXPECT_NEAR(ours["bounds"]["max_y"].get<double>(), maxY, 1e-3);
    ASSERT_EQ(ours["bands"].size(), gdal["bands"].size());
    for (size_t b = 0; b < gdal["bands"].size(); ++b)
      expectSameBand(ours["bands"][b], ours.value("palette", Json()), gdal["bands"][b]);
    // Overviews GDAL stored are the levels after the first.
    const Json& overviews = gdal["bands"][0].value("overviews", Json::array());
    for (size_t i = 0; i < overviews.size(); ++i) EXPECT_EQ(ours["levels"][i + 1], overviews[i]["size"]);
  }
}

// convert and extract read back: the same CRS, a transform covering the extent the pixels show
// (a level's terms scaled by its true size ratio, rotation included), type, nodata and palette.
TEST_P(GdalMadeFile, OutputsKeepWhatPlacesAndDescribesThePixels) {
  vdtest::TempDir dir;
  const GdalMade& c = GetParam();
  {
    const std::string in = gdalMade(std::string(c.name) + ".tif");
    const Json gdal = Json::parse(vdtest::readFile(gdalMade(std::string(c.name) + ".gdalinfo.json")));
    const Json source = jsonOf({"info", "--json", in});
    const auto gt = gdal["geoTransform"].get<std::array<double, 6>>();
    const bool pngable = source["bands"][0]["type"] == "uint8" || source["bands"][0]["type"] == "uint16";
    const struct {
      const char* what;
      std::vector<std::string> args;
      std::string out;
      int level, x, y;
    } runs[] = {
        {"convert", {"convert", in, "OUT"}, "c.tif", 0, 0, 0},
        {"convert a level", {"convert", in, "OUT", "--level", "1"}, "c1.tif", 1, 0, 0},
        {"extract a window of a level",
         {"extract", in, "OUT", "--level", "1", "--window", "2,1,4,3"},
         "e1.tif",
         1,
         2,
         1},
        {"extract to PNG", {"extract", in, "OUT", "--level", "1"}, "e1.png", 1, 0, 0},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(c.name) + ": " + run.what);
      if (run.level >= int(source["levels"].size())) continue;
      if (run.out.find(".png") != std::string::npos && !pngable) continue;
      const std::string out = dir.file(std::string(c.name) + "." + run.out);
      std::vector<std::string> args{"--quiet"};
      for (const std::string& a : run.args) args.push_back(a == "OUT" ? out : a);
      const Outcome r = vdtool(args);
      ASSERT_EQ(r.code, 0) << r.err;
      const Json back = jsonOf({"info", "--json", out});
      expectSameCrs(back["crs"], gdal);
      const double sx = source["width"].get<double>() / source["levels"][run.level][0].get<double>();
      const double sy = source["height"].get<double>() / source["levels"][run.level][1].get<double>();
      const double px = run.x * sx, py = run.y * sy;
      expectSameTransform(back["transform"], {gt[0] + px * gt[1] + py * gt[2], gt[1] * sx, gt[2] * sy,
                                              gt[3] + px * gt[4] + py * gt[5], gt[4] * sx, gt[5] * sy});
      // PNG keeps no band descriptions or items, and its reader delivers a palette's colours.
      if (run.out.find(".png") != std::string::npos) {
        EXPECT_EQ(back["bands"][0]["type"], source["bands"][0]["type"]);
        continue;
      }
      expectSameBand(back["bands"][0], back.value("palette", Json()), gdal["bands"][0]);
    }
  }
}

TEST(GdalMade, ScaledValuesHaveNoNodataValue) {
  vdtest::TempDir dir;
  const std::string out = dir.file("scaled.tif");
  const Outcome r = vdtool({"--quiet", "convert", gdalMade("dem-int16.tif"), out, "--scale", "-300,1000"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json back = jsonOf({"info", "--json", out});
  EXPECT_EQ(back["bands"][0]["type"], "uint8");
  EXPECT_EQ(back["bands"][0]["nodata"], nullptr);
  EXPECT_EQ(back["bands"][0]["description"], "elevation");
}

// --bands: each picked band keeps its description and items under its new number.
TEST(GdalMade, PickedBandsKeepTheirDescriptions) {
  vdtest::TempDir dir;
  const struct {
    std::string command, out, bands;
    std::vector<std::string> descriptions, wavelengths;
  } cases[] = {{"convert", "c.tif", "3,1", {"blue", "red edge"}, {"490", "705"}},
               {"extract", "e.tif", "2", {"green"}, {"560"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = dir.file(c.out);
    const Outcome r = vdtool({"--quiet", c.command, gdalMade("bands.tif"), out, "--bands", c.bands});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json back = jsonOf({"info", "--json", out});
    ASSERT_EQ(back["bands"].size(), c.descriptions.size());
    for (size_t b = 0; b < c.descriptions.size(); ++b) {
      EXPECT_EQ(back["bands"][b]["description"], c.descriptions[b]);
      EXPECT_EQ(back["bands"][b]["metadata"], Json({{"WAVELENGTH", c.wavelengths[b]}}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GdalMade, GdalMadeFile, ::testing::ValuesIn(kGdalMade),
                         [](const ::testing::TestParamInfo<GdalMade>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
