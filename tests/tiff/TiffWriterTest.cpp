/*
 * Pushes formula-made pixels through TiffWriter and checks the resulting files with libtiff and
 * libgeotiff, in two tests also with the library's own reader. A test passes the options to the
 * constructor, sets properties, georeferencing and tags, and then lets fill() drive resize, begin,
 * load, nextStrip and end; the navigator and decoder tests let the library make those calls. The
 * file is then decoded by readTiff() and compared with the same formula, sample by sample.
 * Comparison is exact except for JPEG, judged by its signal-to-noise ratio, and the
 * resampling-method test, which allows a difference of one. The failure tests watch the directory
 * itself, so that a leftover file or a changed target shows up.
 */
#include <vandrel/tiff/TiffWriter.h>

#include <geotiff.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffWriterFixture.h"
#include "support/MemoryFormat.h"
#include "support/ResampleReference.h"
#include "support/TempDir.h"
#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace Vandrel::Tiff;
using tifftest::Level;
namespace fs = std::filesystem;

namespace {

// Sample order is fixed to interleaved because fill() builds its blocks band after band within
// each pixel.
ImageBufferInfo layoutOf(ColorSpace cs, ImageBufferInfo::SampleType type) {
  return ImageBufferInfo(ImageBufferInfo::Interleaved, cs, type);
}

// Sorted, because directory iteration has no defined order and the results are compared with a
// fixed list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps each byte as stored, which the header and tag searches rely on. A file that
// cannot be opened gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One row of the round-trip table. The name serves both as the trace shown on failure and as the
// file name, so it must be unique and valid in a path.
struct LayoutCase {
  const char* name;
  ColorSpace cs;
  ImageBufferInfo::SampleType type;
  TiffCompression compression;
  TiffPredictor predictor;
  bool tiled;
};

}  // namespace

// Crosses sample types, colour spaces, codecs, predictors and block shapes. A new row must use a
// codec that can work without loss, since a single differing sample fails the test.
TEST(TiffWriter, RoundTripsEveryLayoutExactlyWithLosslessCodecs) {
  using T = ImageBufferInfo;
  const LayoutCase cases[] = {
      {"gray8-none-tiles", ColorSpace(ColorSpace::Grayscale), T::UInt8, TiffCompression::None, TiffPredictor::None,
       true},
      {"gray8-none-strips", ColorSpace(ColorSpace::Grayscale), T::UInt8, TiffCompression::None, TiffPredictor::None,
       false},
      {"rgb8-lzw-tiles", ColorSpace(ColorSpace::RGB), T::UInt8, TiffCompression::LZW, TiffPredictor::Horizontal, true},
      {"rgb8-deflate-strips", ColorSpace(ColorSpace::RGB), T::UInt8, TiffCompression::Deflate, TiffPredictor::None,
       false},
      {"rgba8-zstd-tiles", ColorSpace(ColorSpace::RGB, 4), T::UInt8, TiffCompression::ZSTD, TiffPredictor::Horizontal,
       true},
      {"grayalpha16-deflate", ColorSpace(ColorSpace::Grayscale, 2), T::UInt16, TiffCompression::Deflate,
       TiffPredictor::Horizontal, true},
      {"rgb16-lzw-strips", ColorSpace(ColorSpace::RGB), T::UInt16, TiffCompression::LZW, TiffPredictor::Horizontal,
       false},
      {"cmyk8-zstd", ColorSpace(ColorSpace::CMYK), T::UInt8, TiffCompression::ZSTD, TiffPredictor::None, true},
      {"gray32-deflate", ColorSpace(ColorSpace::Grayscale), T::UInt32, TiffCompression::Deflate,
       TiffPredictor::Horizontal, true},
      {"elev-f32-fp-predictor", ColorSpace(ColorSpace::Elevation, 1), T::Float32, TiffCompression::Deflate,
       TiffPredictor::FloatingPoint, true},
      {"ms5-f32-zstd-strips", ColorSpace(ColorSpace::Multispectral, 5), T::Float32, TiffCompression::ZSTD,
       TiffPredictor::FloatingPoint, false},
      {"gray-f64-lzw", ColorSpace(ColorSpace::Grayscale), T::Float64, TiffCompression::LZW,
       TiffPredictor::FloatingPoint, true},
      {"rgb-f64-none-strips", ColorSpace(ColorSpace::RGB), T::Float64, TiffCompression::None, TiffPredictor::None,
       false},
      {"rgb8-webp-lossless", ColorSpace(ColorSpace::RGB), T::UInt8, TiffCompression::WEBP, TiffPredictor::None, true},
      {"gray-i8-none", ColorSpace(ColorSpace::Grayscale), T::Int8, TiffCompression::None, TiffPredictor::None, true},
      {"dem-i16-deflate-pred", ColorSpace(ColorSpace::Elevation, 1), T::Int16, TiffCompression::Deflate,
       TiffPredictor::Horizontal, false},
      {"rgb-i32-lzw-pred", ColorSpace(ColorSpace::RGB), T::Int32, TiffCompression::LZW, TiffPredictor::Horizontal,
       true},
  };
  vdtest::TempDir dir;
  // With 32 x 16 tiles the image needs 3 x 3 of them, the last column holding 6 pixels and the
  // last row 13 lines. With strips of 7 rows it needs 7, the last holding 3 rows. Padding and
  // short blocks are thus covered in both forms.
  const int width = 70, height = 45;  // neither a multiple of the tile nor of the strip
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TiffWriteOptions o;
    o.tiled = c.tiled;
    o.tileWidth = 32;
    o.tileHeight = 16;
    o.rowsPerStrip = 7;
    o.compression = c.compression;
    o.predictor = c.predictor;
    // The comparison below tolerates no difference, so the WEBP row has to be coded without loss.
    o.webpLossless = true;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    TiffWriter writer{FileSpecification(path), o};
    const ImageBufferInfo layout = layoutOf(c.cs, c.type);
    writer.setProperties(layout);
    const tifftest::Formula f = tifftest::pattern(c.type);
    // The Float32 formula yields multiples of 1/8 of modest size, which a float holds exactly, so
    // the comparison in double precision needs no tolerance there either.
    tifftest::fill(writer, layout, width, height, f);
    // Checked while the writer is still alive: once fill() has called end(), the file must be
    // complete under its final name and the byte count must match it. Nothing may be left for the
    // destructor to write.
    EXPECT_EQ(writer.getNumBytesWritten(), fs::file_size(path));
    EXPECT_EQ(writer.getLevelsWritten(), 1);

    const std::vector<Level> back = tifftest::readTiff(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].tiled, c.tiled);
    // readTiff() caps the rows per strip at the image height, which does not matter here because 7
    // is less than 45.
    EXPECT_EQ(back[0].blockH, c.tiled ? 16u : 7u);
    EXPECT_EQ(back[0].bits, 8 * ImageBufferInfo::bytesPerSample(c.type));
    // These are the TIFF tag's values: 1 for none, 2 for horizontal differencing, 3 for floating
    // point. readTiff() asks for the tag just with LZW, Deflate and ZSTD and otherwise reports 1,
    // so rows with another codec must name no predictor.
    EXPECT_EQ(back[0].predictor, c.predictor == TiffPredictor::None         ? 1
                                 : c.predictor == TiffPredictor::Horizontal ? 2
                                                                            : 3);
    EXPECT_EQ(tifftest::mismatches(back[0], tifftest::reference(width, height, c.cs.samplesPerPixel(), f)), 0u);
  }
}

// Samples beyond those the photometric interpretation accounts for must be declared as extras. RGB
// with 5 samples has two: the first is taken as unassociated alpha, the second stays unspecified.
// Multispectral data counts as one gray sample plus unspecified extras, with no alpha among them.
TEST(TiffWriter, PhotometricFollowsTheColourSpace) {
  const struct {
    ColorSpace cs;
    uint16_t photometric;
    std::vector<uint16_t> extras;
  } cases[] = {
      {ColorSpace(ColorSpace::Grayscale), PHOTOMETRIC_MINISBLACK, {}},
      {ColorSpace(ColorSpace::Grayscale, 2), PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}},
      {ColorSpace(ColorSpace::RGB), PHOTOMETRIC_RGB, {}},
      {ColorSpace(ColorSpace::RGB, 5), PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
      {ColorSpace(ColorSpace::CMYK), PHOTOMETRIC_SEPARATED, {}},
      {ColorSpace(ColorSpace::Multispectral, 3),
       PHOTOMETRIC_MINISBLACK,
       {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
  };
  vdtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs.samplesPerPixel());
    // The same name serves each case, so from the second one on the writer also has to replace a
    // finished file.
    const std::string path = dir.file("p.tif");
    TiffWriter writer{FileSpecification(path)};
    writer.setProperties(layoutOf(c.cs, ImageBufferInfo::UInt8));
    tifftest::fill(writer, writer.getProperties(), 20, 10, tifftest::pattern(ImageBufferInfo::UInt8));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, count = 0;
    uint16_t* extras = nullptr;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(photometric, c.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &extras);
    // The array belongs to libtiff and goes with the handle, so it is copied into a vector before
    // TIFFClose. A count of 0 gives an empty vector, which matches the cases without extras.
    EXPECT_EQ(std::vector<uint16_t>(extras, extras + count), c.extras);
    TIFFClose(tif);
  }
}

// Palette pixels are indices, so averaging them would name an unrelated colour: the mean of
// entries 10 and 200 is entry 105, which has nothing to do with either. No resampling method is
// set here, so the writer itself has to choose nearest for a palette.
TEST(TiffWriter, PalettesCarryTheirColourTableAndReduceByNearest) {
  std::vector<unsigned char> table;
  // Entry i is (i, 255 - i, 7). Red and green run in opposite directions and blue is constant, so
  // swapped channels or a shifted table would show.
  for (int i = 0; i < 256; ++i) table.insert(table.end(), {(unsigned char)i, (unsigned char)(255 - i), 7});
  vdtest::TempDir dir;
  const std::string path = dir.file("palette.tif");
  TiffWriteOptions o;
  // With 16 x 16 tiles the 25 x 17 level is still one row too tall for a single tile, which is why
  // a third level of 13 x 9 is expected.
  o.tileWidth = o.tileHeight = 16;
  o.overviews = true;
  o.compression = TiffCompression::LZW;
  TiffWriter writer{FileSpecification(path), o};
  writer.setProperties(layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
  writer.setClut(Clut(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, table.data()));
  const tifftest::Formula f = [](int x, int y, int) { return double((x * 31 + y * 17) % 200); };
  tifftest::fill(writer, writer.getProperties(), 50, 33, f);

  const std::vector<Level> back = tifftest::readTiff(path);
  ASSERT_EQ(back.size(), 3u);  // 50 x 33, 25 x 17, 13 x 9
  Level expected = tifftest::reference(50, 33, 1, f);
  for (const Level& l : back) {
    EXPECT_EQ(l.photometric, PHOTOMETRIC_PALETTE);
    EXPECT_EQ(tifftest::mismatches(l, expected), 0u) << l.width;
    // The expectation is halved along with the loop, so it must be updated after the comparison.
    // Nearest keeps the upper-left pixel of each 2 x 2 block.
    expected = tifftest::halve(expected, true, true, false);
  }
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b), 1);
  // The TIFF colour map holds 16-bit entries, so an 8-bit value is multiplied by 257, which takes
  // 255 to exactly 65535. Entry 10 has green 255 - 10 = 245. Entry 255 is used by no pixel, as the
  // formula stays below 200, yet it must be in the table.
  EXPECT_EQ(r[10], 10 * 257);
  EXPECT_EQ(g[10], 245 * 257);
  EXPECT_EQ(b[255], 7 * 257);
  TIFFClose(tif);
}

TEST(TiffWriter, OverviewsEqualTheSourceHalvedDownToOneTile) {
  const struct {
    const char* name;
    ColorSpace cs;
    ImageBufferInfo::SampleType type;
    std::optional<Support::Resampling> resampling;
    bool tiled;
  } cases[] = {
      {"rgb16-average", ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16, std::nullopt, true},
      {"gray8-average-strips", ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8, Support::Resampling::Average,
       false},
      {"f32-average", ColorSpace(ColorSpace::Elevation, 1), ImageBufferInfo::Float32, std::nullopt, true},
      {"f64-average", ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::Float64, std::nullopt, true},
      {"classes-nearest", ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt32, Support::Resampling::Nearest,
       true},
      {"dem-i16-average", ColorSpace(ColorSpace::Elevation, 1), ImageBufferInfo::Int16, std::nullopt, true},
      {"i8-average-strips", ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::Int8, std::nullopt, false},
  };
  vdtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffWriteOptions o;
    o.tiled = c.tiled;
    // The stripped cases need this size too: their levels are expected to end at 19 x 12, the
    // first that fits 32 x 32, although their blocks are strips of 5 rows.
    o.tileWidth = o.tileHeight = 32;
    o.rowsPerStrip = 5;
    o.overviews = true;
    o.resampling = c.resampling;
    o.compression = TiffCompression::Deflate;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(layoutOf(c.cs, c.type));
    const tifftest::Formula f = tifftest::pattern(c.type);
    // The odd width leaves a last column without a partner: column 75 of level 1 covers column 150
    // alone, so its samples are means of two pixels instead of four.
    tifftest::fill(writer, writer.getProperties(), 151, 90, f);
    const std::vector<Level> back = tifftest::readTiff(path);
    ASSERT_EQ(back.size(), 4u);  // 151 x 90, 76 x 45, 38 x 23, 19 x 12
    EXPECT_EQ(writer.getLevelsWritten(), 4);
    const bool integers = c.type != ImageBufferInfo::Float32 && c.type != ImageBufferInfo::Float64;
    Level expected = tifftest::reference(151, 90, c.cs.samplesPerPixel(), f);
    for (size_t i = 0; i < back.size(); ++i) {
      // Full resolution has to come first and be unmarked; each later directory must carry the
      // reduced-image flag, by which readers tell overviews from further pages.
      EXPECT_EQ(back[i].subfile, i == 0 ? 0u : uint32_t(FILETYPE_REDUCEDIMAGE));
      EXPECT_EQ(tifftest::mismatches(back[i], expected), 0u) << "level " << i;
      // Each level is derived from the one before it, with its rounding, and not from full
      // resolution. Averaging 4 x 4 blocks of the source in one step could round differently and
      // would not match.
      expected = tifftest::halve(expected, integers, c.resampling == Support::Resampling::Nearest,
                                 c.type == ImageBufferInfo::Float32);
    }
  }
}

TEST(TiffWriter, OverviewsTakeAnyMethodAndLeaveNodataOut) {
  // Tall enough that the rows of each level go on in several bands; a nodata square and a
  // bright field beside a dark one, so that lanczos would ring and averaging would darken.
  const int width = 70, height = 150;
  // The valid values lie in 30 to 42 on the left and 217 to 220 on the right, so 7 cannot be
  // mistaken for data. The range check at the end of the test depends on that gap.
  const tifftest::Formula f = [](int x, int y, int) -> double {
    if (x >= 20 && x < 31 && y >= 40 && y < 61) return 7;  // the nodata value
    return x < 35 ? 30 + (y % 5) * 3 : 220 - (x + y) % 4;
  };
  vdtest::TempDir dir;
  for (Support::Resampling m : {Support::Resampling::Lanczos, Support::Resampling::Mode, Support::Resampling::Cubic,
                                Support::Resampling::Average}) {
    SCOPED_TRACE(Support::resamplingName(m));
    TiffWriteOptions o;
    o.tileWidth = o.tileHeight = 32;
    o.overviews = true;
    o.resampling = m;
    const std::string path = dir.file(std::string(Support::resamplingName(m)) + ".tif");
    TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    // Set before fill(), since the overviews can leave out only a value the writer knows.
    writer.setTag(WriterKeys::kNoData, "7");
    tifftest::fill(writer, writer.getProperties(), width, height, f);
    const std::vector<Level> back = tifftest::readTiff(path);
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 1; i < back.size(); ++i) {
      // The reference starts from the finer level as read back from the file, so a difference of
      // one allowed at one level does not build up in the next.
      ResampleReference::Image<uint8_t> finer, want;
      finer.width = int(back[i - 1].width), finer.height = int(back[i - 1].height);
      for (double v : back[i - 1].pixels) finer.pixels.push_back(uint8_t(v));
      want.width = (finer.width + 1) / 2, want.height = (finer.height + 1) / 2;
      // The source window is twice the target size even where the finer level is odd. For the step
      // from 35 x 75 to 18 x 38 it is 36 x 76, one beyond the edge each way, which keeps the scale
      // at exactly 2.
      ResampleReference::resample(finer, want, m, 0, 0, 2.0 * want.width, 2.0 * want.height, true, 7);
      ASSERT_EQ(back[i].width, uint32_t(want.width));
      size_t off = 0;
      // Counts the samples that are off by more than one, leaving room for a different rounding of
      // the weighted sums.
      for (size_t k = 0; k < want.pixels.size(); ++k) off += std::fabs(back[i].pixels[k] - want.pixels[k]) > 1;
      EXPECT_EQ(off, 0u) << "level " << i;
    }
    // The nodata square stays nodata at level 1 where the footprint reads nothing else (kernels
    // fill it from the pixels around it), and no valid pixel leaves the range of the data.
    if (!(m == Support::Resampling::Lanczos || m == Support::Resampling::Cubic)) {
      // Pixel (12, 25) of level 1 covers columns 24 and 25 and rows 50 and 51 of the source, well
      // inside the nodata square.
      EXPECT_EQ(back[1].at(12, 25, 0), 7);
    }
    // Mixing nodata into a mean would land in the gap: three pixels of 30 and one of 7 give 24.25.
    // Kernel overshoot beyond 220 or below 30 fails here as well.
    for (double v : back[1].pixels) EXPECT_TRUE(v == 7 || (v >= 30 && v <= 220)) << v;
  }
}

// The RGB cases must be stored as YCbCr. readTiff() asks libtiff to convert those back to RGB, so
// the pixels can be compared with the formula directly while the tag still shows what the file
// holds.
TEST(TiffWriter, JpegIsCloseToTheSource) {
  const struct {
    const char* name;
    ColorSpace cs;
    bool tiled;
    uint16_t photometric;
  } cases[] = {
      {"rgb-tiles", ColorSpace(ColorSpace::RGB), true, PHOTOMETRIC_YCBCR},
      {"rgb-strips", ColorSpace(ColorSpace::RGB), false, PHOTOMETRIC_YCBCR},  // 7 rows asked, 16 written
      {"gray-tiles", ColorSpace(ColorSpace::Grayscale), true, PHOTOMETRIC_MINISBLACK},
      {"cmyk-strips", ColorSpace(ColorSpace::CMYK), false, PHOTOMETRIC_SEPARATED},
  };
  vdtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    TiffWriteOptions o;
    o.compression = TiffCompression::JPEG;
    o.jpegQuality = 95;
    o.tiled = c.tiled;
    o.tileWidth = o.tileHeight = 32;
    // Seven rows do not fit JPEG's block grid, so the writer is expected to raise the strip height
    // to 16, for CMYK as well as for RGB.
    o.rowsPerStrip = 7;
    TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(layoutOf(c.cs, ImageBufferInfo::UInt8));
    // Slow waves between 28 and 228: JPEG keeps smooth content well, and no sample is clipped at 0
    // or 255. The phase differs from band to band, so exchanged bands would ruin the result.
    const tifftest::Formula f = [](int x, int y, int b) {
      return 128 + 100 * std::sin(x * 0.05 + b) * std::cos(y * 0.07 - b * 0.5);
    };
    tifftest::fill(writer, writer.getProperties(), 96, 70, f);
    const std::vector<Level> back = tifftest::readTiff(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].photometric, c.photometric);
    EXPECT_EQ(back[0].blockH, c.tiled ? 32u : 16u);
    const Level expected = tifftest::reference(96, 70, c.cs.samplesPerPixel(),
                                               [&](int x, int y, int b) { return double(uint8_t(f(x, y, b))); });
    ASSERT_EQ(back[0].pixels.size(), expected.pixels.size());
    double se = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) se += std::pow(back[0].pixels[i] - expected.pixels[i], 2);
    // 40 dB corresponds to a mean squared error of 65025 / 10000, about 6.5, or roughly 2.5 gray
    // levels per sample. A perfect match divides by zero, giving infinity, which passes too.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(expected.pixels.size())));
    EXPECT_GE(psnr, 40.0);
  }
}

// The upper-left coordinate of GeoInfo is the centre of the first pixel, while the file's raster
// space counts from that pixel's outer corner. In the wgs84 case the centre 10.005 / 49.995 at
// 0.01 per pixel therefore means a corner at 10 / 50.
TEST(TiffWriter, GeoreferencingAndTagsRoundTrip) {
  vdtest::TempDir dir;
  const struct {
    const char* name;
    GeoInfo geo;
    const char* epsg;
    int modelType;
  } cases[] = {
      {"utm", GeoInfo(2.0, 3.0, _point<double>(500000.0, 4100000.0, 0.0), 0.0, 0.0), "32633", ModelTypeProjected},
      {"wgs84", GeoInfo(0.01, 0.01, _point<double>(10.005, 49.995, 0.0), 0.0, 0.0), "4326", ModelTypeGeographic},
      {"rotated", GeoInfo(2.0, 3.0, _point<double>(1000.0, 5000.0, 0.0), 0.5, -0.25), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    TiffWriter writer{FileSpecification(path)};
    writer.setGeoInfo(c.geo);
    // The rotated case has no code. Its transform must still be written, and the checks of the
    // model and code keys are skipped for it.
    if (*c.epsg) writer.setTag(WriterKeys::kEpsg, c.epsg);
    writer.setTag(WriterKeys::kDescription, "a test image");
    writer.setTag(WriterKeys::kSoftware, "vd_common");
    writer.setTag(WriterKeys::kNoData, "-9999");
    writer.setTag("GDAL::AREA_OR_POINT", "Area");
    writer.setProperties(layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::Float32));
    tifftest::fill(writer, writer.getProperties(), 20, 10, tifftest::pattern(ImageBufferInfo::Float32));

    // Opened through libgeotiff's variant, which registers the GeoTIFF tags with libtiff, so that
    // GTIFNew can read the keys.
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    GTIF* gt = GTIFNew(tif);
    ASSERT_NE(gt, nullptr);
    // The centre of pixel (i, j) through the file's own model.
    for (const auto& pixel : {std::pair<int, int>(0, 0), std::pair<int, int>(7, 3)}) {
      // GTIFImageToPCS overwrites its arguments with map coordinates, which is why the pixel
      // indices are kept apart. In the utm case pixel (7, 3) must come out at 500000 + 7 * 2 =
      // 500014 and 4100000 - 3 * 3 = 4099991.
      double x = pixel.first + 0.5, y = pixel.second + 0.5;
      ASSERT_TRUE(GTIFImageToPCS(gt, &x, &y));
      const double i = pixel.first, j = pixel.second;
      EXPECT_NEAR(x, c.geo.getULeft().x + c.geo.getXres() * i + c.geo.getXrot() * j, 1e-9);
      EXPECT_NEAR(y, c.geo.getULeft().y + c.geo.getYrot() * i - c.geo.getYres() * j, 1e-9);
    }
    unsigned short raster = 0, model = 0, code = 0;
    // GTIFKeyGet returns how many values it copied, so 1 means the key is present. These keys hold
    // 16-bit values, hence the unsigned short variables.
    EXPECT_EQ(GTIFKeyGet(gt, GTRasterTypeGeoKey, &raster, 0, 1), 1);
    EXPECT_EQ(raster, RasterPixelIsArea);
    if (c.modelType) {
      EXPECT_EQ(GTIFKeyGet(gt, GTModelTypeGeoKey, &model, 0, 1), 1);
      EXPECT_EQ(model, c.modelType);
      EXPECT_EQ(
          GTIFKeyGet(gt, c.modelType == ModelTypeProjected ? ProjectedCSTypeGeoKey : GeographicTypeGeoKey, &code, 0, 1),
          1);
      EXPECT_EQ(std::to_string(code), c.epsg);
    }
    // The GTIF object works on the TIFF handle and has to be released before that is closed. The
    // strings read below belong to the handle as well and are compared while it is open.
    GTIFFree(gt);
    char* text = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
    EXPECT_STREQ(text, "a test image");
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text), 1);
    EXPECT_STREQ(text, "vd_common");
    XTIFFClose(tif);
    // The nodata value and the metadata items are stored as plain text in tags, so searching the
    // raw bytes finds them without a reader. The GDAL:: prefix of the key must not appear in the
    // item's name.
    const std::string bytes = contentOf(path);
    EXPECT_NE(bytes.find("-9999"), std::string::npos);
    EXPECT_NE(bytes.find("<Item name=\"AREA_OR_POINT\">Area</Item>"), std::string::npos);
  }
}

// The image is far too small to need 64-bit offsets, so the format can only come from the option.
// The levels are 40, 20 and 10 pixels square, the last being the first to fit a 16 x 16 tile.
TEST(TiffWriter, BigTiffOnRequest) {
  vdtest::TempDir dir;
  const std::string path = dir.file("big.tif");
  TiffWriteOptions o;
  o.bigTiff = TiffBigTiff::Always;
  o.overviews = true;
  o.tileWidth = o.tileHeight = 16;
  o.compression = TiffCompression::Deflate;
  TiffWriter writer{FileSpecification(path), o};
  writer.setProperties(layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8));
  const tifftest::Formula f = tifftest::pattern(ImageBufferInfo::UInt8);
  tifftest::fill(writer, writer.getProperties(), 40, 40, f);
  EXPECT_TRUE(writer.isBigTiff());
  // A little-endian BigTIFF starts with II and version 43, which is the plus sign; classic TIFF
  // has 42. The explicit length is needed because the string constructor would otherwise stop at
  // the zero byte.
  EXPECT_EQ(contentOf(path).substr(0, 4), std::string("II+\0", 4));
  const std::vector<Level> back = tifftest::readTiff(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(tifftest::mismatches(back[0], tifftest::reference(40, 40, 3, f)), 0u);
}

TEST(TiffWriter, ChoosesBigTiffWhenTheFileMightPass4GiB) {
  const struct {
    int side;
    TiffCompression compression;
    bool big;
  } cases[] = {
      {70000, TiffCompression::None, true},      // 4.6 GiB of pixels
      {60000, TiffCompression::None, false},     // 3.4 GiB
      {50000, TiffCompression::Deflate, true},   // 2.3 GiB, twice that allowed for the codec
      {40000, TiffCompression::Deflate, false},  // 1.5 GiB
  };
  vdtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    TiffWriteOptions o;
    o.compression = c.compression;
    TiffWriter writer{FileSpecification(dir.file("huge.tif")), o};
    writer.setProperties(layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    // No strip is ever loaded, so the huge sizes cost neither pixel memory nor time. The choice
    // has to follow from the dimensions, the layout and the codec alone.
    writer.resize(_dimension<int>(c.side, c.side));
    writer.begin();  // decided here; the unfinished file goes with the writer
    EXPECT_EQ(writer.isBigTiff(), c.big);
  }
  // Each writer was destroyed at the end of its turn without end() being called, and neither a
  // target nor a working file may remain.
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Each row pairs a layout with options that do not go together, apart from the last, whose tile
// width of 100 is invalid for any layout.
TEST(TiffWriter, RefusesWhatItCannotWriteBeforeTouchingTheTarget) {
  vdtest::TempDir dir;
  const std::string path = dir.file("refused.tif");
  const struct {
    const char* name;
    ImageBufferInfo layout;
    TiffWriteOptions options;
  } cases[] = {
      {"jpeg-16bit", layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16),
       [] {
         TiffWriteOptions o;
         o.compression = TiffCompression::JPEG;
         return o;
       }()},
      {"webp-gray", layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8),
       [] {
         TiffWriteOptions o;
         o.compression = TiffCompression::WEBP;
         return o;
       }()},
      {"float-predictor-on-integers", layoutOf(ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt16),
       [] {
         TiffWriteOptions o;
         o.compression = TiffCompression::Deflate;
         o.predictor = TiffPredictor::FloatingPoint;
         return o;
       }()},
      {"tile-not-multiple-of-16", layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8),
       [] {
         TiffWriteOptions o;
         o.tileWidth = 100;
         return o;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffWriter writer{FileSpecification(path), c.options};
    // Outside the EXPECT_THROW on purpose: setting the layout has to succeed, and the refusal must
    // come from the calls that fill() makes.
    writer.setProperties(c.layout);
    EXPECT_THROW(tifftest::fill(writer, c.layout, 20, 20, tifftest::pattern(c.layout.getSampleType())),
                 InvalidArgumentException);
    // Listed while the writer still exists, so cleaning up in the destructor would not be enough:
    // the refusal has to come before any file is created.
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
}

// A new file may take the old one's place only after a complete fill. Both the plain and the
// cloud-optimized form have to keep to this.
TEST(TiffWriter, AnInterruptedOrShortFillLeavesTheOldTargetUntouched) {
  vdtest::TempDir dir;
  const std::string path = dir.write("old.tif", "the old file");
  for (bool cog : {false, true}) {
    SCOPED_TRACE(cog);
    TiffWriteOptions o;
    o.tileWidth = o.tileHeight = 16;
    o.cloudOptimized = cog;
    o.compression = TiffCompression::Deflate;
    {
      TiffWriter writer{FileSpecification(path), o};
      writer.setProperties(layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8));
      // fill() throws when a third strip is due, after two have been loaded. The image must
      // therefore be tall enough for more than two strips, or the fill would finish and replace
      // the target.
      EXPECT_THROW(tifftest::fill(writer, writer.getProperties(), 64, 64, tifftest::pattern(ImageBufferInfo::UInt8), 2),
                   Interrupt);
    }
    // The inner block has ended, so the writer is gone and must have removed whatever it had
    // created beside the target.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"old.tif"});
    EXPECT_EQ(contentOf(path), "the old file");

    // Ending the fill before the last row: nothing is written either.
    TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8));
    writer.resize(_dimension<int>(64, 64));
    writer.begin();
    // Moves on one strip without loading it, which leaves rows outstanding when end() is called.
    writer.nextStrip();
    EXPECT_THROW(writer.end(), IOException);
    // Just the content is checked here, since this writer is still alive; the directory is listed
    // after the loop, when all the writers are gone.
    EXPECT_EQ(contentOf(path), "the old file");
  }
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"old.tif"});
}

// Covers the two ways in which pixels reach the writer without fill(): a navigator using it as its
// target buffer, and saveDecoded() running a decoder into a file.
TEST(TiffWriter, StreamsANavigatorsLoadAndSavesADecodersLevel) {
  vdtest::RegistryScope transformers;
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  auto log = std::make_shared<vdtest::CallLog>();
  vdtest::MemoryImage image;  // 1000 x 600, 4 levels, georeferenced
  vdtest::MemorySourceImp* imp = nullptr;
  SmartPointer<ImageSource> source = vdtest::memorySource(image, log, &imp);
  vdtest::TempDir dir;

  // The whole road: a navigator's full-resolution load streams into the writer.
  const std::string path = dir.file("scene.tif");
  TiffWriteOptions o;
  o.compression = TiffCompression::Deflate;
  o.overviews = true;
  TiffWriter writer{FileSpecification(path), o};
  // Stands in for setProperties() and setGeoInfo(), taking the description from the source. It has
  // to come before the load, which starts and ends the writing itself.
  writer.copyFrom(*source);
  ImageNavigator nav(source);
  nav.fullExtent();
  nav.loadImage(writer);
  std::vector<Level> back = tifftest::readTiff(path);
  ASSERT_EQ(back.size(), 3u);  // 1000 x 600, 500 x 300, 250 x 150
  EXPECT_EQ(tifftest::mismatches(
                back[0], tifftest::reference(1000, 600, 3,
                                             [](int x, int y, int b) { return double(vdtest::sampleAt(x, y, 0, b)); })),
            0u);

  // save: level 1, a window, as a cloud-optimized file georeferenced to that window.
  std::unique_ptr<ImageDecoder> decoder(imp->createDecoder());
  // Both corners are inclusive, so 100 to 299 and 50 to 149 make a window of 200 x 100, counted in
  // pixels of level 1.
  const ImageDecoder::Rect window(_point<int>(100, 50, 0), _point<int>(299, 149, 0));
  // Level and window are chosen before initialize(), and finish() follows once the pixels have
  // been saved.
  decoder->setLevel(1);
  decoder->setSupport(window);
  decoder->initialize();
  const std::string saved = dir.file("window.tif");
  saveDecoded(*decoder, vdtest::decodedLayout(), Clut(),
              Support::AffineTransform::fromGeoInfo(imp->getGeoInfo()).ofWindow(1000, 600, 500, 300, 100, 50), nullptr,
              window, FileSpecification(saved), true);
  decoder->finish();
  back = tifftest::readTiff(saved);
  ASSERT_EQ(back.size(), 1u);  // 200 x 100 fits one 256 x 256 tile
  EXPECT_EQ(back[0].compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(tifftest::mismatches(back[0], tifftest::reference(200, 100, 3,
                                                              [](int x, int y, int b) {
                                                                return double(vdtest::sampleAt(x + 100, y + 50, 1, b));
                                                              })),
            0u);
  TIFF* tif = XTIFFOpen(saved.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  GTIF* gt = GTIFNew(tif);
  // The centre of the saved file's first pixel. Level 1 pixel 100 covers full-resolution pixels
  // 200 and 201, whose centres average to 200.5; row 50 likewise gives 100.5. Ignoring the half
  // pixel would shift the window by half a full-resolution pixel.
  double x = 0.5, y = 0.5;
  ASSERT_TRUE(GTIFImageToPCS(gt, &x, &y));
  // Pixel (100, 50) of level 1 is pixel (200.5, 100.5) of full resolution.
  EXPECT_NEAR(x, image.geo.getULeft().x + 200.5 * image.geo.getXres(), 1e-9);
  EXPECT_NEAR(y, image.geo.getULeft().y - 100.5 * image.geo.getYres(), 1e-9);
  GTIFFree(gt);
  XTIFFClose(tif);
}

TEST(TiffWriter, TheReaderOpensWhatItWritesAndItsDecoderSavesThroughIt) {
  vdtest::RegistryScope transformers;
  DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  vdtest::TempDir dir;
  const std::string path = dir.file("geo.tif");
  TiffWriteOptions o;
  o.tileWidth = o.tileHeight = 32;
  o.overviews = true;
  o.compression = TiffCompression::ZSTD;
  // With pixels of 2 x 3 the outer corner is 500000 / 4100003. The half-pixel shift there and back
  // is exact in doubles, so the test can ask for equal georeferencing without a tolerance.
  const GeoInfo geo(2.0, 3.0, _point<double>(500001.0, 4100001.5, 0.0), 0.0, 0.0);
  const ImageBufferInfo layout = layoutOf(ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
  const tifftest::Formula f = tifftest::pattern(ImageBufferInfo::UInt16);
  {
    TiffWriter writer{FileSpecification(path), o};
    writer.setProperties(layout);
    writer.setGeoInfo(geo);
    writer.setTag(WriterKeys::kEpsg, "32633");
    writer.setTag(WriterKeys::kNoData, "0");
    writer.setTag(WriterKeys::kDescription, "round trip");
    writer.setTag("GDAL::BAND2::NAME", "green");
    tifftest::fill(writer, layout, 150, 100, f);
  }
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  EXPECT_TRUE(source->getGeoInfo() == geo);
  EXPECT_EQ(source->getNumLevels(), 4);  // 150 x 100, 75 x 50, 38 x 25, 19 x 13
  const MetadataReader* md = source->getMetadata();
  ASSERT_NE(md, nullptr);
  EXPECT_TRUE(md->getValue(WriterKeys::kNoData) == MetadataValue("0"));
  EXPECT_TRUE(md->getValue(WriterKeys::kDescription) == MetadataValue("round trip"));
  EXPECT_TRUE(md->getValue("GDAL::BAND2::NAME") == MetadataValue("green"));
  // The nodata value was set for the whole file and must not come back as an item of a single
  // band.
  EXPECT_FALSE(md->keyExists("GDAL::BAND2::NODATA"));

  // The navigator's save: level 1, a window, as a cloud-optimized file (one level: it fits a tile).
  ImageNavigator nav(source);
  nav.setLevel(1);
  // The window is given in pixels of level 1, set just before, and its corners are inclusive: 10
  // to 69 by 5 to 44 is 60 x 40.
  nav.setSupport(ImageNavigator::Rect(_point<int>(10, 5, 0), _point<int>(69, 44, 0)));
  const std::string saved = dir.file("saved.tif");
  nav.saveImage(FileSpecification(saved), true);
  SmartPointer<ImageSource> back = Tiff::open(FileSpecification(saved));
  EXPECT_EQ(back->getWidth(), 60);
  EXPECT_EQ(back->getHeight(), 40);
  // The navigator reports the georeferencing of its current level and window, and the saved file
  // must agree with it exactly.
  EXPECT_TRUE(back->getGeoInfo() == nav.getGeoInfo());
  EXPECT_TRUE(back->getMetadata()->getValue(WriterKeys::kEpsg) == md->getValue(WriterKeys::kEpsg));
  const std::vector<Level> levels = tifftest::readTiff(saved);
  ASSERT_EQ(levels.size(), 1u);
  // Level 1 is the 2x2 mean of the samples that are not nodata (0).
  const Level full = tifftest::reference(150, 100, 3, f);
  // tifftest::halve() knows no nodata, so the reference resampler is used here. The formula does
  // give the value 0, for instance at pixel (0, 0) of band 0.
  ResampleReference::Image<uint16_t> finer, level1;
  finer.width = 150, finer.height = 100, finer.samples = 3;
  for (double v : full.pixels) finer.pixels.push_back(uint16_t(v));
  level1.width = 75, level1.height = 50, level1.samples = 3;
  ResampleReference::resample(finer, level1, Support::Resampling::Average, 0, 0, 150, 100, true, 0);
  // The expected window is cut from the rebuilt level at offset (10, 5); its last pixel, (69, 44),
  // lies inside the 75 x 50 level.
  const Level window = tifftest::reference(60, 40, 3, [&](int x, int y, int b) { return level1.at(x + 10, y + 5, b); });
  EXPECT_EQ(tifftest::mismatches(levels[0], window), 0u);
}

// Keys count bands from 1, while the items in the file count samples from 0, so BAND2 has to
// become sample 1 and turn back into BAND2 on reading. Description and scale also carry a role;
// other band items, such as the statistics, do not, and an item without a band has no sample.
TEST(TiffWriter, BandItemsAreWrittenInThePerBandForm) {
  vdtest::TempDir dir;
  const std::string path = dir.file("bands.tif");
  {
    TiffWriter writer{FileSpecification(path)};
    writer.setTag("GDAL::BAND1::DESCRIPTION", "elevation");
    writer.setTag("GDAL::BAND2::SCALE", "0.5");
    writer.setTag("GDAL::BAND2::STATISTICS_MEAN", "12");
    writer.setTag("GDAL::AREA_OR_POINT", "Area");
    const ImageBufferInfo layout = layoutOf(ColorSpace(ColorSpace::Multispectral, 2), ImageBufferInfo::UInt8);
    writer.setProperties(layout);
    tifftest::fill(writer, layout, 8, 8, tifftest::pattern(ImageBufferInfo::UInt8));
  }
  const std::string bytes = contentOf(path);
  // Each item is searched for separately, so their order in the file is left open, but the
  // attributes and their order within an item must match to the letter.
  for (const char* item :
       {"<Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">elevation</Item>",
        "<Item name=\"SCALE\" sample=\"1\" role=\"scale\">0.5</Item>",
        "<Item name=\"STATISTICS_MEAN\" sample=\"1\">12</Item>", "<Item name=\"AREA_OR_POINT\">Area</Item>"})
    EXPECT_NE(bytes.find(item), std::string::npos) << item;
  SmartPointer<ImageSource> back = Tiff::open(FileSpecification(path));
  EXPECT_TRUE(back->getMetadata()->getValue("GDAL::BAND1::DESCRIPTION") == MetadataValue("elevation"));
  EXPECT_TRUE(back->getMetadata()->getValue("GDAL::BAND2::SCALE") == MetadataValue("0.5"));
}
