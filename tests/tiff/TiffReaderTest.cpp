// Opening TIFF files and decoding windows: a table over sample layouts, compressions, tiling and
// planar configuration, compared with the pixel formula the fixtures were written from.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/support/Limits.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffReaderTestUtil.h"
#include "support/OldStyleJpeg.h"
#include "support/Picture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace tifftest;

namespace {

// Round trips through small TIFF files: a test writes a file into its own temporary directory,
// opens it, decodes a window and compares the samples with the function they were written from.
// layout() describes a file, and cases() pairs such descriptions with what the reader should
// report, for the table-driven test. Lossless grayscale, palette and RGB data must match exactly,
// while JPEG and YCbCr data get a tolerance for the codec or the colour conversion. Where a test
// drives libtiff directly, the handle must be closed before the reader opens the path. The decode
// limits and the format registry are static state that outlives a single test.
Layout layout(const char* name, uint16_t bits, uint16_t samples, uint16_t format, uint16_t photometric,
              uint16_t compression, bool tiled, uint16_t planar = PLANARCONFIG_CONTIG, uint16_t predictor = 0) {
  Layout l;
  l.name = name;
  l.bits = bits;
  l.samples = samples;
  l.format = format;
  l.photometric = photometric;
  l.compression = compression;
  l.tiled = tiled;
  l.planar = planar;
  l.predictor = predictor;
  l.tile = tiled ? 16 : 5;
  // Gray accounts for one sample and RGB for three, so a second or fourth one has to be declared
  // as extra. CMYK with 4 samples and the 5-band gray layout skip both branches and keep the
  // Layout default.
  if (photometric == PHOTOMETRIC_RGB && samples == 4) l.extraSamples = 1;
  if (photometric == PHOTOMETRIC_MINISBLACK && samples == 2) l.extraSamples = 1;
  return l;
}

// What the source should announce for a layout: the sample type and colour space of its default
// pixel. The space must also match the one in the image properties.
struct Expected {
  ImageBufferInfo::SampleType type;
  ColorSpace space;
};

const uint16_t U = SAMPLEFORMAT_UINT, S = SAMPLEFORMAT_INT, F = SAMPLEFORMAT_IEEEFP;
const uint16_t GRAY = PHOTOMETRIC_MINISBLACK, WHITE = PHOTOMETRIC_MINISWHITE, RGB = PHOTOMETRIC_RGB;
// Names for the bool parameter of layout(), so that a table row does not end in a bare true or
// false.
const bool TILED = true, STRIPS = false;

struct Case {
  Layout l;
  Expected e;
};

// Rows of 1, 2 and 4 bits expect UInt8, because packed samples are delivered one to a byte.
// Palette rows expect Grayscale: the default pixel carries indices, and the colours are found in
// the Clut. Predictor 2 is paired with integer samples and predictor 3 with floating point, as
// TIFF defines them.
std::vector<Case> cases() {
  // Without a channel count the space has its own number of channels; rows with an alpha or spare
  // band pass the count themselves, such as RGB with 4.
  const auto G = ColorSpace(ColorSpace::Grayscale);
  const auto C = ColorSpace(ColorSpace::RGB);
  return {
      {layout("u1 white strips", 1, 1, U, WHITE, COMPRESSION_NONE, STRIPS), {ImageBufferInfo::UInt8, G}},
      {layout("u1 tiled packbits", 1, 1, U, GRAY, COMPRESSION_PACKBITS, TILED), {ImageBufferInfo::UInt8, G}},
      {layout("u2 tiled", 2, 1, U, GRAY, COMPRESSION_NONE, TILED), {ImageBufferInfo::UInt8, G}},
      {layout("u4 strips lzw", 4, 1, U, GRAY, COMPRESSION_LZW, STRIPS), {ImageBufferInfo::UInt8, G}},
      {layout("u8 palette", 8, 1, U, PHOTOMETRIC_PALETTE, COMPRESSION_DEFLATE, TILED), {ImageBufferInfo::UInt8, G}},
      {layout("u4 palette strips", 4, 1, U, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, STRIPS),
       {ImageBufferInfo::UInt8, G}},
      {layout("u8 rgb deflate pred", 8, 3, U, RGB, COMPRESSION_ADOBE_DEFLATE, TILED, PLANARCONFIG_CONTIG, 2),
       {ImageBufferInfo::UInt8, C}},
      {layout("u8 rgb planar strips zstd", 8, 3, U, RGB, COMPRESSION_ZSTD, STRIPS, PLANARCONFIG_SEPARATE),
       {ImageBufferInfo::UInt8, C}},
      {layout("u8 rgba planar tiled lzma", 8, 4, U, RGB, COMPRESSION_LZMA, TILED, PLANARCONFIG_SEPARATE),
       {ImageBufferInfo::UInt8, ColorSpace(ColorSpace::RGB, 4)}},
      {layout("u8 gray alpha lzw pred", 8, 2, U, GRAY, COMPRESSION_LZW, STRIPS, PLANARCONFIG_CONTIG, 2),
       {ImageBufferInfo::UInt8, ColorSpace(ColorSpace::Grayscale, 2)}},
      {layout("u8 cmyk", 8, 4, U, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, TILED),
       {ImageBufferInfo::UInt8, ColorSpace(ColorSpace::CMYK)}},
      {layout("u8 multispectral 5", 8, 5, U, GRAY, COMPRESSION_DEFLATE, TILED, PLANARCONFIG_SEPARATE),
       {ImageBufferInfo::UInt8, ColorSpace(ColorSpace::Multispectral, 5)}},
      {layout("u16 white tiled", 16, 1, U, WHITE, COMPRESSION_NONE, TILED), {ImageBufferInfo::UInt16, G}},
      {layout("u16 rgb lzw pred", 16, 3, U, RGB, COMPRESSION_LZW, TILED, PLANARCONFIG_CONTIG, 2),
       {ImageBufferInfo::UInt16, C}},
      {layout("u32 strips deflate", 32, 1, U, GRAY, COMPRESSION_DEFLATE, STRIPS), {ImageBufferInfo::UInt32, G}},
      {layout("s8 tiled", 8, 1, S, GRAY, COMPRESSION_NONE, TILED), {ImageBufferInfo::Int8, G}},
      {layout("s16 strips deflate pred", 16, 1, S, GRAY, COMPRESSION_DEFLATE, STRIPS, PLANARCONFIG_CONTIG, 2),
       {ImageBufferInfo::Int16, G}},
      {layout("s32 planar", 32, 2, S, GRAY, COMPRESSION_ZSTD, TILED, PLANARCONFIG_SEPARATE),
       {ImageBufferInfo::Int32, ColorSpace(ColorSpace::Grayscale, 2)}},
      {layout("s16 white", 16, 1, S, WHITE, COMPRESSION_NONE, TILED), {ImageBufferInfo::Int16, G}},
      {layout("f32 float pred", 32, 1, F, GRAY, COMPRESSION_DEFLATE, TILED, PLANARCONFIG_CONTIG, 3),
       {ImageBufferInfo::Float32, G}},
      {layout("f64 strips lzw", 64, 1, F, GRAY, COMPRESSION_LZW, STRIPS), {ImageBufferInfo::Float64, G}},
  };
}

}  // namespace

// Checks the announced properties first, then the pixels of two windows. With tiles of 16, an
// image of 37 x 23 leaves 5 columns and 7 rows in the edge tiles; with strips of 5 the last one
// has 3 rows.
TEST(TiffReaderTest, EveryLayoutDecodesToTheFormula) {
  vdtest::TempDir dir;
  const int width = 37, height = 23;  // partial tiles and a short last strip
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.l.name);
    // The same path is rewritten for the next case, so the source is kept local to the loop body
    // and goes out of scope before the file is replaced.
    const std::string path = dir.file("layout.tif");
    writeTiff(path, c.l, width, height);
    SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
    ASSERT_EQ(source->getDimensions(), _dimension<int>(width, height));
    // This local name hides the function tifftest::delivered, which is why the pixel comparison
    // below has to qualify its call.
    const ImageBufferInfo& delivered = source->getDefaultPixel().getProperties();
    EXPECT_EQ(delivered.getSampleType(), c.e.type);
    EXPECT_EQ(delivered.colorSpace(), c.e.space);
    EXPECT_EQ(source->getProperties().getColorSpace(), c.e.space);
    EXPECT_EQ(source->getProperties().getFormat().getID(), Tiff::kFormatID);
    if (c.l.photometric == PHOTOMETRIC_PALETTE) {
      const Clut& clut = source->getProperties().getClut();
      ASSERT_EQ(clut.getLength(), 1 << c.l.bits);
      // The table holds three 16-bit values per entry, so 3 * 3 + 1 is the green of entry 3. The
      // fixture's map stores 65535 - i there, which gives 65532 for both the 16-entry and the
      // 256-entry palette.
      EXPECT_EQ(static_cast<const uint16_t*>(clut.getTable())[3 * 3 + 1], 65535 - 3);
    }
    // Corners are inclusive, so the second window is 22 x 14. It crosses the tile edges at column
    // 16 and row 16, and starts and ends inside a strip, so offsets into partly used chunks are
    // tested too.
    for (const auto& r : std::vector<std::array<int, 4>>{{0, 0, width - 1, height - 1}, {9, 4, 30, 17}}) {
      Window w = decode(*source, 0, r[0], r[1], r[2], r[3]);
      // Counts mismatches to keep the log short: the counter is raised only on a wrong sample, and
      // the first three of a window are reported.
      int bad = 0;
      for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x)
          for (int b = 0; b < w.bands; ++b)
            if (w.at(x, y, b) != tifftest::delivered(c.l, formula(c.l, r[0] + x, r[1] + y, b, 0)) && ++bad < 4)
              ADD_FAILURE() << "(" << r[0] + x << "," << r[1] + y << ") band " << b << ": " << w.at(x, y, b);
    }
  }
}

// Decodes one window three times from the same source, varying the target buffer: gray with the
// file's own map attached, then RGB of 16 and of 8 bits with no map.
TEST(TiffReaderTest, PaletteIndicesCopyIntoTheirSchemeAndExpandIntoColour) {
  // The fixture's colour map is (i * 257, 65535 - i, i * 31): an index read as a gray level is
  // near none of its entries, so a buffer holding the map must be given the indices themselves.
  registerStandardFormats();
  vdtest::TempDir dir;
  const Layout l = layout("u8 palette", 8, 1, U, PHOTOMETRIC_PALETTE, COMPRESSION_DEFLATE, TILED);
  const std::string path = dir.file("palette.tif");
  writeTiff(path, l, 37, 23);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  const Clut& map = source->getProperties().getClut();
  // Entry 3 is (771, 65532, 93). The modulo does not bite for 8-bit indices, since 255 * 257 is
  // exactly 65535.
  const auto entry = [](int i, int b) { return b == 0 ? i * 257 % 65536 : b == 1 ? 65535 - i : i * 31; };
  const ImageBufferInfo gray(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8);
  const ImageBufferInfo rgb8(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8);
  const ImageBufferInfo rgb16(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt16);
  // Pairs a target format and optional map with the value expected for an index and band. The
  // format is held by reference, so the three ImageBufferInfo objects above must outlive the
  // table. Scaling to 8 bits rounds to nearest: entry 3 becomes (3, 255, 0), as 65532 * 255 /
  // 65535 is 254.99 and 93 * 255 / 65535 is 0.36.
  const struct {
    const char* name;
    const ImageBufferInfo& into;
    const Clut* table;
    std::function<double(int index, int band)> want;
  } cases[] = {
      {"indices into a buffer with the same map", gray, &map, [](int i, int) { return double(i); }},
      {"colours of 16 bits", rgb16, nullptr, [&](int i, int b) { return double(entry(i, b)); }},
      {"colours scaled to 8 bits", rgb8, nullptr,
       [&](int i, int b) { return std::floor(entry(i, b) * 255.0 / 65535 + 0.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window has 28 x 19 pixels and is read 7 rows at a time, so the last strip is a short one
    // of 5 rows.
    const Window w = decode(*source, 0, 3, 2, 30, 20, 7, &c.into, c.table);
    int bad = 0;
    for (int y = 0; y < w.height; ++y)
      for (int x = 0; x < w.width; ++x) {
        // The stored index is worked out from image coordinates, hence the window's origin (3, 2)
        // is added. It is the starting point for the colour cases as well, whose expected values
        // are looked up from it.
        const int index = int(formula(l, 3 + x, 2 + y, 0, 0));
        for (int b = 0; b < w.bands; ++b)
          if (w.at(x, y, b) != c.want(index, b) && ++bad < 4)
            ADD_FAILURE() << "(" << x << "," << y << ") band " << b << ": " << w.at(x, y, b) << " for index " << index;
      }
  }
}

// The values handed to the writer are compared directly with the decoded RGB, so the conversion to
// YCbCr and back has to cancel out apart from the codec's loss.
TEST(TiffReaderTest, JpegYCbCrIsDeliveredAsRgb) {
  vdtest::TempDir dir;
  Layout l = layout("jpeg", 8, 3, U, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, TILED);
  const std::string path = dir.file("jpeg.tif");
  // A smooth picture, so the lossy codec stays close.
  quiet();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tif);
  // Values run from 20 at the first pixel to 236 in the last band at (39, 39), so nothing is
  // clipped at 0 or 255 and the error measured is the codec's own.
  writeDirectory(tif, l, 40, 40, 0, 0, [](int x, int y, int s) { return 20.0 + x * 2 + y * 2 + s * 30; });
  TIFFWriteDirectory(tif);
  TIFFClose(tif);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
  EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace(), ColorSpace(ColorSpace::RGB));
  Window w = decode(*source, 0, 0, 0, 39, 39);
  double error = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int s = 0; s < 3; ++s) error += std::fabs(w.at(x, y, s) - (20.0 + x * 2 + y * 2 + s * 30));
  // The bound is on the mean over 4800 samples; a single sample may be further off, as is normal
  // for a lossy codec.
  EXPECT_LT(error / (40 * 40 * 3), 3.0);
}

namespace {

// RGB of a YCbCr sample with the default coefficients and reference range.
int rgbOf(double y, double cb, double cr, int band) {
  // Chroma is centred on 128. Pixel (1, 3) of the fixture has luma 49, blue 101 and red 147, which
  // gives 75.6, 44.7 and 1.2, thus (76, 45, 1).
  const double v = band == 0   ? y + 1.402 * (cr - 128)
                   : band == 1 ? y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)
                               : y + 1.772 * (cb - 128);
  // Clamping comes before rounding, since strong chroma can push a band outside 0 to 255.
  return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// Blue depends on the column alone and red on the row alone, so swapped chroma or mixed-up rows
// and columns change the result. The values stay within a byte even in the padding of edge tiles:
// luma reaches 195 at (31, 31).
double lumaAt(int x, int y) { return 40 + x * 3 + y * 2; }
double blueAt(int x, int) { return 100 + x; }
double redAt(int, int y) { return 150 - y; }

}  // namespace

// Covers the two ways chroma is stored, per pixel and per 2 x 2 block, each in strips and in
// tiles. Full chroma goes through writeDirectory; subsampled chunks are packed by hand below.
TEST(TiffReaderTest, YCbCrOtherThanJpegIsDeliveredAsRgb) {
  struct YCase {
    const char* name;
    bool tiled;
    uint16_t compression;
    int subsampling;  // 1: a pixel's own chroma; 2: one chroma pair for each 2 x 2 block
    int width, height;
  } const table[] = {
      {"tiled lzw, edge tiles", true, COMPRESSION_LZW, 1, 37, 23},
      {"strips, short last strip", false, COMPRESSION_NONE, 1, 20, 13},
      {"strips, 2 x 2 subsampled", false, COMPRESSION_NONE, 2, 10, 8},
      {"tiled deflate, 2 x 2 subsampled", true, COMPRESSION_ADOBE_DEFLATE, 2, 24, 20},
  };
  vdtest::TempDir dir;
  quiet();
  for (const YCase& c : table) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("ycbcr.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    // The format's default is 2 x 2, so full chroma has to be stated as 1 x 1 too. It is set
    // before the chunks are written, because libtiff derives their size from it.
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(c.subsampling), uint16_t(c.subsampling));
    Layout l = layout("ycbcr", 8, 3, U, PHOTOMETRIC_YCBCR, c.compression, c.tiled);
    if (c.subsampling == 1) {
      writeDirectory(tif, l, c.width, c.height, 0, 0, [](int x, int y, int s) {
        return s == 0 ? lumaAt(x, y) : s == 1 ? blueAt(x, y) : redAt(x, y);
      });
    } else {
      // Packed as the format keeps subsampled data: the four lumas of a block, then its chroma.
      const uint32_t side = c.tiled ? 16 : uint32_t(c.width), rows = c.tiled ? 16 : 4;
      // This branch does not use writeDirectory, so it sets the tags itself. They must be in place
      // before the first chunk is encoded.
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
      if (c.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, rows);
      } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
      }
      // Chunks are numbered left to right, then top to bottom, as libtiff counts them. The 24 x 20
      // image has tiles 0 to 3; for strips the inner loop runs once per row of chunks, because
      // side is the full width.
      uint32_t chunk = 0;
      for (uint32_t y0 = 0; y0 < uint32_t(c.height); y0 += rows)
        for (uint32_t x0 = 0; x0 < uint32_t(c.width); x0 += side, ++chunk) {
          std::vector<uint8_t> bytes;
          // The loops cover the whole chunk, past the image's edge in edge tiles, since a tile is
          // stored at full size. With 6 bytes for a block of four pixels, a 16 x 16 tile takes 384
          // bytes and a 10 x 4 strip takes 60.
          for (uint32_t by = y0; by < y0 + rows; by += 2)
            for (uint32_t bx = x0; bx < x0 + side; bx += 2) {
              // k % 2 steps across and k / 2 steps down, so the lumas go row by row within the
              // block. The block at (2, 4) is stored as 54, 57, 56, 59, followed by blue 102 and
              // red 146.
              for (uint32_t k = 0; k < 4; ++k) bytes.push_back(uint8_t(lumaAt(int(bx + k % 2), int(by + k / 2))));
              bytes.push_back(uint8_t(blueAt(int(bx), int(by))));
              bytes.push_back(uint8_t(redAt(int(bx), int(by))));
            }
          const tmsize_t n = tmsize_t(bytes.size());
          ASSERT_GE(c.tiled ? TIFFWriteEncodedTile(tif, chunk, bytes.data(), n)
                            : TIFFWriteEncodedStrip(tif, chunk, bytes.data(), n),
                    0);
        }
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    SmartPointer<ImageSource> source = Tiff::open(FileSpecification(path));
    EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace(), ColorSpace(ColorSpace::RGB));
    EXPECT_EQ(source->getDefaultPixel().getProperties().getSampleType(), ImageBufferInfo::UInt8);
    // A window off the chunk grid, so that partial chunks and the row order both show.
    const int x0 = 1, y0 = 3, x1 = c.width - 2, y1 = c.height - 1;
    // The origin (1, 3) is odd in both directions, so with subsampling the window begins at the
    // lower right pixel of a block and chroma must be found from the image position, not the
    // window's.
    Window w = decode(*source, 0, x0, y0, x1, y1, 5);
    int bad = 0;
    for (int y = 0; y < w.height; ++y)
      for (int x = 0; x < w.width; ++x) {
        const int px = x0 + x, py = y0 + y;
        // Clearing the lowest bit gives the block's top left pixel, whose chroma the writer stored
        // for all four: pixel (1, 3) is checked against the chroma of (0, 2).
        const int cx = c.subsampling == 2 ? px & ~1 : px, cy = c.subsampling == 2 ? py & ~1 : py;
        for (int b = 0; b < 3; ++b) {
          const int want = rgbOf(lumaAt(px, py), blueAt(cx, cy), redAt(cx, cy), b);
          // Two levels of difference are allowed for rounding in the colour conversion.
          if (std::abs(w.at(x, y, b) - want) > 2 && ++bad < 4)
            ADD_FAILURE() << "(" << px << "," << py << ") band " << b << ": " << w.at(x, y, b) << ", not " << want;
        }
      }
  }
}

// Wraps an ordinary JPEG stream in a TIFF of the old JPEG kind, so the JPEG reader's result for
// the same stream serves as the reference. The same file is then opened again under a lowered
// chunk limit.
TEST(TiffReaderTest, OldStyleJpegIsDeliveredAsRgbWithAWarning) {
  vdtest::TempDir dir;
  const vdtest::Picture picture(200, 100, 3);
  vdtest::fill(*createWriter(dir.file("p.jpg")), picture);
  dir.write("old.tif", vdtest::oldStyleJpeg(vdtest::readFile(dir.file("p.jpg")), 200, 100));
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(dir.file("old.tif")));
  EXPECT_EQ(source->getDefaultPixel().getProperties().colorSpace(), ColorSpace(ColorSpace::RGB));
  EXPECT_TRUE(source->getMetadata()->keyExists(Tiff::Keys::kWarning));
  EXPECT_FALSE(source->getMetadata()->keyExists(Tiff::Keys::kPredictor));  // no codec of that kind
  // The same stream as the JPEG reader decodes it: only the colour conversion's rounding differs.
  const Window w = decode(*source, 0, 3, 2, 32, 28);
  const Window want = decode(*openImage(dir.file("p.jpg")), 0, 3, 2, 32, 28);
  double error = 0, worst = 0;
  // Samples are paired by position, which relies on both windows having the same size and band
  // count: 30 x 27 pixels of 3 bands, 2430 samples.
  for (size_t i = 0; i < w.samples.size(); ++i) {
    error += std::fabs(w.samples[i] - want.samples[i]);
    worst = std::max(worst, std::fabs(w.samples[i] - want.samples[i]));
  }
  // The mean reveals a general shift, the worst case a local fault: one sample wrong by 10 moves
  // the mean by just 0.004 but breaks the second bound.
  EXPECT_LT(error / double(w.samples.size()), 1.0);
  EXPECT_LE(worst, 4);
  // The limits gate weighs the RGBA interface's raster of 4 bytes a pixel, not the 3 delivered.
  const Support::Limits saved = Support::Limits::get();
  Support::Limits small = saved;
  // 60000 bytes: below the 80000 of the RGBA raster, yet not exceeded by three bytes a pixel, so a
  // gate counting the delivered samples would let the file through.
  small.maxChunkBytes = 200 * 100 * 3;
  Support::Limits::set(small);
  // Stays empty if the file opens after all, and the search for the message then fails the test.
  std::string refusal;
  try {
    Tiff::open(FileSpecification(dir.file("old.tif")));
  } catch (const Exception& e) {
    refusal = e.what();
  }
  // The limits are shared by the whole process, so they are put back before the outcome is
  // checked.
  Support::Limits::set(saved);
  EXPECT_NE(refusal.find("tile too large"), std::string::npos) << refusal;
}

TEST(TiffReaderTest, RegistryRecognisesSuffixesAndFirstBytes) {
  vdtest::TempDir dir;
  registerStandardFormats();
  Tiff::registerFormat();  // again: idempotent
  for (const char* ext : {"tif", "tiff", "gtif", "gtiff"}) EXPECT_TRUE(ImageSourceImpRegistry::supportsExt(ext));
  EXPECT_TRUE(ImageSourceImpRegistry::supportsMime("image/tiff"));
  EXPECT_TRUE(ImageSourceImpRegistry::supportsFormat(Tiff::kFormatID));
  Layout l = layout("gray", 8, 1, U, GRAY, COMPRESSION_NONE, TILED);
  // The names have no suffix, so the format has to be recognised from the first bytes, which
  // differ between classic TIFF and BigTIFF.
  for (bool big : {false, true}) {
    const std::string path = dir.file(big ? "noname_big" : "noname");
    writeTiff(path, l, 20, 10, {}, false, big);
    // Built through the general constructor and not Tiff::open, so that the registry has to pick
    // the reader.
    ImageSource source{FileSpecification(path)};
    EXPECT_EQ(source.getWidth(), 20);
    EXPECT_STREQ(source.getProperties().getFormat().getVersion(), big ? "BigTIFF" : "6.0");
  }
  // Not TIFF: refused on its first bytes, named in the error.
  const std::string junk = dir.write("junk.tif", "P6 not a tiff at all");
  try {
    Tiff::open(FileSpecification(junk));
    FAIL();
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find(junk), std::string::npos) << e.what();
  }
  EXPECT_THROW(Tiff::open(FileSpecification(dir.file("missing.tif"))), IOException);
  // Neither name nor content belongs to TIFF here, and the general constructor must throw instead
  // of yielding a source without a reader.
  EXPECT_THROW(ImageSource(FileSpecification(dir.write("other", "GIF89a......"))), Exception);
}
