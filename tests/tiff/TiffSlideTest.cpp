// Slides as scanners write them: JPEG or JPEG 2000 tiles, a thumbnail, label and macro images,
// and the scanner's fields in the image description; read as OpenSlide reads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/formats.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/tiff/TiffFormat.h>

#include "jpeg2000/Jpeg2000Fixture.h"
#include "support/TempDir.h"

using namespace Vandrel;

namespace {

constexpr int kTile = 64;
// Fields are separated by bars, with spaces around the equals signs. The metadata test expects
// them back trimmed, and MPP and AppMag as numbers.
const char* const kDescription =
    "Aperio Image Library v12.0.5\r\n200x150 [0,100 200x150] (64x64) J2K/KDU Q=30|AppMag = 20|MPP = 0.4990|"
    "Filename = fixture";

// The pattern wraps at 256 and differs between bands, so shifted tiles or swapped bands show up:
// (50, 40) in band 1 gives 150 + 80 + 70 = 300, stored as 44.
uint8_t pixelOf(int x, int y, int c) { return uint8_t((x * 3 + y * 2 + c * 70) & 0xFF); }

// YCbCr of an RGB pixel, as a scanner stores its 33003 tiles.
int32_t yccOf(int x, int y, int c) {
  // Full-range conversion as in JFIF. Pixel (0, 0) is RGB 0, 70, 140 and becomes 57, 175, 87.
  // Rounding here and again when decoding is why the YCbCr test allows a small difference.
  const double r = pixelOf(x, y, 0), g = pixelOf(x, y, 1), b = pixelOf(x, y, 2);
  const double v[3] = {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                       128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
  return int32_t(std::lround(std::clamp(v[c], 0.0, 255.0)));
}

// Writes one uncompressed RGB image as a single strip, then ends its directory, so the order of
// calls is the order of images in the file. The subfile type is added to each byte, which makes
// the label and macro images tell apart by content.
void writeStripped(TIFF* tif, int w, int h, uint32_t subfile, const char* description) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  std::vector<uint8_t> rows(size_t(w) * h * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + subfile);
  TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
  TIFFWriteDirectory(tif);
}

// A slide of 200 x 150 in 64-pixel tiles (JPEG 2000 of either colour space, or JPEG), a thumbnail,
// a level at a quarter (50 x 38), a label and a macro image. A tile at (skipX, skipY) of the full
// level is left out.
std::string writeSlide(const vdtest::TempDir& dir, uint16_t compression, int skipX = -1, int skipY = -1) {
  // The compression code keeps the slides that one test writes side by side from overwriting each
  // other, and the suffix separates a slide with a tile left out.
  const std::string path = dir.file(std::to_string(compression) + (skipX >= 0 ? "-sparse" : "") + ".svs");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // Writes one tiled level. Its pixels are picked from the full-size pattern at every scale-th
  // position, not averaged, which lets a test tell a stored level from one made by halving.
  auto tiled = [&](int w, int h, int scale, uint32_t subfile) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, kDescription);
    // The JPEG tags exist only once the compression has been set, so this block must come after
    // it. The colour mode lets libtiff take RGB tiles and do the conversion to subsampled YCbCr
    // itself, and the photometric value set above is replaced to match.
    if (compression == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Counts round up: 200 x 150 needs 4 x 3 tiles. Edge tiles are written whole, with the pattern
    // carried on beyond the image.
    for (int ty = 0; ty < (h + kTile - 1) / kTile; ++ty)
      for (int tx = 0; tx < (w + kTile - 1) / kTile; ++tx) {
        // Only the full level loses its tile; the quarter level stays complete. With the default
        // of -1 no tile matches.
        if (scale == 1 && tx == skipX && ty == skipY) continue;
        if (compression == COMPRESSION_JPEG) {
          std::vector<uint8_t> rgb(size_t(kTile) * kTile * 3);
          for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x)
              for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * kTile + x) * 3 + c] = pixelOf((tx * kTile + x) * scale, (ty * kTile + y) * scale, c);
          // TIFFComputeTile wants pixel coordinates, not tile indices, hence the multiplication by
          // kTile.
          TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, uint32_t(tx * kTile), uint32_t(ty * kTile), 0, 0), rgb.data(),
                               tmsize_t(rgb.size()));
          continue;
        }
        jp2test::Shape s{"tile", kTile, kTile, 3, 8, false, false, 0, 3};
        // The samples handed to the encoder must already be in the space named here: yccOf for
        // 33003, pixelOf otherwise.
        s.space = compression == 33003 ? OPJ_CLRSPC_SYCC : OPJ_CLRSPC_SRGB;
        const std::vector<uint8_t> code = jp2test::encode(s, [&](int x, int y, int c) {
          // Maps a pixel of this tile to the full level: at scale 4, pixel (10, 5) of tile (0, 0)
          // takes the value of (40, 20).
          const int gx = (tx * kTile + x) * scale, gy = (ty * kTile + y) * scale;
          return compression == 33003 ? yccOf(gx, gy, c) : pixelOf(gx, gy, c);
        });
        // The data is already a JPEG 2000 stream, so it is stored raw; the encoded call would pass
        // it to a libtiff codec.
        TIFFWriteRawTile(tif, TIFFComputeTile(tif, uint32_t(tx * kTile), uint32_t(ty * kTile), 0, 0),
                         const_cast<uint8_t*>(code.data()), tmsize_t(code.size()));
      }
    TIFFWriteDirectory(tif);
  };
  // The order matters to the tests, which expect the associated images listed as thumbnail, label,
  // macro. The full level, thumbnail and quarter all carry subfile type 0, so that tag alone does
  // not separate levels from the thumbnail.
  tiled(200, 150, 1, 0);
  writeStripped(tif, 40, 30, 0, "Aperio Image Library v12.0.5\r\n200x150 -> 40x30 - |AppMag = 20");
  tiled(50, 38, 4, 0);
  writeStripped(tif, 30, 20, FILETYPE_REDUCEDIMAGE, "Aperio Image Library v12.0.5\r\nlabel 30x20");
  writeStripped(tif, 60, 20, FILETYPE_REDUCEDIMAGE | 8, "Aperio Image Library v12.0.5\r\nmacro 60x20");
  // Closing flushes the file, which the callers open by its path straight after.
  TIFFClose(tif);
  return path;
}

// Each test gets a fresh fixture and so its own directory, which outlives the slides opened in the
// test body.
class TiffSlide : public jp2test::Test {
 protected:
  vdtest::TempDir dir;
};

TEST_F(TiffSlide, Jpeg2000TilesDecodeInEitherColourSpace) {
  for (uint16_t compression : {uint16_t(33005), uint16_t(33003)}) {
    SCOPED_TRACE(compression);
    auto slide = openImage(writeSlide(dir, compression));
    ASSERT_EQ(slide->getWidth(), 200);
    ASSERT_EQ(slide->getHeight(), 150);
    // The window starts and ends inside tiles and crosses the tile edges at x = 64 and 128 and at
    // y = 64, so joining partial tiles is tested too.
    const vdtest::Decoded d = jp2test::window(*slide, 0, 50, 40, 149, 109, 16);
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(d.sample(x, y, c)) - int(pixelOf(50 + x, 40 + y, c))));
    // RGB tiles are lossless; YCbCr ones round twice.
    EXPECT_LE(worst, compression == 33005 ? 0 : 2);
    const MetadataReader* meta = slide->getMetadata();
    EXPECT_EQ(Tiff::compressionName(
                  int(static_cast<unsigned short>(meta->getValue(Tiff::Keys::kCompression).getMetadataValue()))),
              compression == 33005 ? "JPEG 2000 RGB" : "JPEG 2000 YCbCr");
  }
}

TEST_F(TiffSlide, TheScannersFieldsAreMetadata) {
  auto slide = openImage(writeSlide(dir, 33005));
  const MetadataReader* meta = slide->getMetadata();
  EXPECT_DOUBLE_EQ(static_cast<double>(meta->getValue("SLIDE::MPP").getMetadataValue()), 0.499);
  EXPECT_DOUBLE_EQ(static_cast<double>(meta->getValue("SLIDE::MAGNIFICATION").getMetadataValue()), 20.0);
  EXPECT_STREQ(static_cast<const char*>(meta->getValue("SLIDE::FILENAME").getMetadataValue()), "fixture");
}

TEST(TiffCompressionNames, EverySchemeLibtiffKnowsIsNamed) {
  EXPECT_EQ(Tiff::compressionName(34887), "LERC");
  EXPECT_EQ(Tiff::compressionName(5), "LZW");
  EXPECT_EQ(Tiff::compressionName(50000), "ZSTD");
  EXPECT_EQ(Tiff::compressionName(34676), "SGILog");
  EXPECT_EQ(Tiff::compressionName(4), "CCITT Group 4");
  // A code without a name must still give readable text that keeps the number.
  EXPECT_EQ(Tiff::compressionName(12345), "code 12345");
}

}  // namespace

namespace {

TEST_F(TiffSlide, LevelsAndAssociatedImagesComeFromTheSlide) {
  const std::string path = writeSlide(dir, 33005);
  auto slide = openImage(path);
  // 200 x 150, 100 x 75 made from it, and the file's quarter: 50 x 38.
  ASSERT_EQ(slide->getNumLevels(), 3);
  // The file's own quarter must be used as it is. Averaging 4 x 4 pixels of the full level would
  // give values about 7.5 higher wherever the pattern does not wrap, and the count below would not
  // be 0.
  const vdtest::Decoded quarter = jp2test::window(*slide, 2, 0, 0, 49, 37);
  int wrong = 0;
  for (int y = 0; y < 38; ++y)
    for (int x = 0; x < 50; ++x) wrong += quarter.sample(x, y, 1) != pixelOf(4 * x, 4 * y, 1);
  EXPECT_EQ(wrong, 0);
  std::vector<std::string> names;
  const MetadataReader* meta = slide->getMetadata();
  for (int i = 0; i < 3; ++i)
    names.push_back(static_cast<const char*>(meta->getValue(Tiff::Keys::kAssociated, i).getMetadataValue()));
  EXPECT_EQ(names, (std::vector<std::string>{"thumbnail", "label", "macro"}));
  const struct {
    const char* name;
    int width, height;
    uint32_t subfile;
  } images[] = {
      {"thumbnail", 40, 30, 0}, {"label", 30, 20, FILETYPE_REDUCEDIMAGE}, {"macro", 60, 20, FILETYPE_REDUCEDIMAGE | 8}};
  for (const auto& a : images) {
    SCOPED_TRACE(a.name);
    // The part after the # selects an associated image by the name listed in the metadata; it
    // opens as a source of its own with a single level.
    auto image = openImage(path + "#" + a.name);
    EXPECT_EQ(image->getWidth(), a.width);
    EXPECT_EQ(image->getHeight(), a.height);
    EXPECT_EQ(image->getNumLevels(), 1);
    const vdtest::Decoded d = jp2test::window(*image, 0, 0, 0, a.width - 1, a.height - 1);
    // Byte 5 is the last band of the second pixel. It must be 35 for the thumbnail, 36 for the
    // label and 44 for the macro image, so a mix-up between them is caught.
    EXPECT_EQ(d.bytes[5], uint8_t(5 * 7 + a.subfile));
  }
  EXPECT_THROW(openImage(path + "#nothing"), IOException);
}

TEST_F(TiffSlide, TheGlassIsWhiteOutsideAndWhereATileIsLeftOut) {
  // Leaves out tile (1, 1), which covers 64 to 127 in both directions.
  auto slide = openImage(writeSlide(dir, 33005, 1, 1));
  const Pixel& background = slide->getDefaultPixel();
  ASSERT_EQ(background.getDataSize(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<const uint8_t*>(background.getData())[c], 255);
  // The window begins at 60, so window position (2, 2) is slide pixel (62, 62) in tile (0, 0), and
  // (79, 79) is (139, 139) in tile (2, 2). These diagonal neighbours of the gap must keep their
  // pattern.
  const vdtest::Decoded d = jp2test::window(*slide, 0, 60, 60, 139, 139);
  EXPECT_EQ(d.sample(10, 10, 0), 255u);  // (70, 70), in the missing tile
  EXPECT_EQ(d.sample(67, 67, 2), 255u);  // (127, 127), its last pixel
  EXPECT_EQ(d.sample(2, 2, 1), unsigned(pixelOf(62, 62, 1)));
  EXPECT_EQ(d.sample(79, 79, 1), unsigned(pixelOf(139, 139, 1)));
}

// OpenSlide's C library, loaded when it is installed.
class OpenSlide {
 public:
  // Loads the library at run time, so the tests build and link without it. On each early return,
  // and when a function is not found, lib ends up null and present() is false.
  OpenSlide() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;  // its own allocations would be reported as leaks
#endif
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the library's symbols from being used to resolve others loaded later.
    lib = dlopen("libopenslide.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "openslide_open"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "openslide_close"));
    levelCount = reinterpret_cast<decltype(levelCount)>(dlsym(lib, "openslide_get_level_count"));
    levelSize = reinterpret_cast<decltype(levelSize)>(dlsym(lib, "openslide_get_level_dimensions"));
    downsample = reinterpret_cast<decltype(downsample)>(dlsym(lib, "openslide_get_level_downsample"));
    readRegion = reinterpret_cast<decltype(readRegion)>(dlsym(lib, "openslide_read_region"));
    error = reinterpret_cast<decltype(error)>(dlsym(lib, "openslide_get_error"));
    if (!open || !close || !levelCount || !levelSize || !downsample || !readRegion || !error) lib = nullptr;
  }
  bool present() const { return lib != nullptr; }

  // The signatures are declared by hand and must match OpenSlide's C API, since dlsym cannot check
  // them. The pointers may be null, so present() has to be asked before calling one.
  void* (*open)(const char*) = nullptr;
  void (*close)(void*) = nullptr;
  int32_t (*levelCount)(void*) = nullptr;
  void (*levelSize)(void*, int32_t, int64_t*, int64_t*) = nullptr;
  double (*downsample)(void*, int32_t) = nullptr;
  // Arguments are the slide, the target, x and y in pixels of the full level, the level, and the
  // width and height in pixels of that level.
  void (*readRegion)(void*, uint32_t*, int64_t, int64_t, int32_t, int64_t, int64_t) = nullptr;
  const char* (*error)(void*) = nullptr;

 private:
  void* lib = nullptr;
};

TEST_F(TiffSlide, LevelsAndPixelsAreOpenSlides) {
  const OpenSlide peer;
  if (!peer.present()) GTEST_SKIP() << "OpenSlide (libopenslide0) is not installed, or this build is sanitized";
  for (uint16_t compression : {uint16_t(33003), uint16_t(33005), uint16_t(COMPRESSION_JPEG)}) {
    SCOPED_TRACE(compression);
    const std::string path = writeSlide(dir, compression);
    void* osr = peer.open(path.c_str());
    ASSERT_NE(osr, nullptr);
    // OpenSlide can return a handle that is already in an error state, so a non-null handle alone
    // is not enough.
    ASSERT_EQ(peer.error(osr), nullptr) << peer.error(osr);
    auto slide = openImage(path);
    // The level numbers differ: k = 1 is the quarter, which is our level 2. Its downsample is
    // slightly under 4 because 150 / 38 is 3.95, so the logarithm has to be rounded.
    for (int32_t k = 0; k < peer.levelCount(osr); ++k) {
      int64_t w = 0, h = 0;
      peer.levelSize(osr, k, &w, &h);
      // OpenSlide's levels are the slide's own; ours are every halving, some of them made.
      const int level = int(std::lround(std::log2(peer.downsample(osr, k))));
      SCOPED_TRACE(level);
      ASSERT_LT(level, slide->getNumLevels());
      const vdtest::Decoded d = jp2test::window(*slide, level, 0, 0, int(w) - 1, int(h) - 1);
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      std::vector<uint32_t> argb(size_t(w * h));
      // The origin is the same pixel at every level, so (0, 0) needs no scaling to the full
      // level's coordinates.
      peer.readRegion(osr, argb.data(), 0, 0, k, w, h);
      ASSERT_EQ(peer.error(osr), nullptr) << peer.error(osr);
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            // Pixels are 0xAARRGGBB: the shifts of 16, 8 and 0 pick red, green and blue for c = 0,
            // 1 and 2. Alpha is not compared.
            const int theirs = int(argb[size_t(y * w + x)] >> (16 - 8 * c) & 0xFF);
            worst = std::max(worst, std::abs(theirs - int(d.sample(x, y, c))));
          }
      // No tolerance even for the lossy schemes: both sides decode the same stored tiles, so
      // rounding and chroma upsampling have to agree exactly.
      EXPECT_EQ(worst, 0);
    }
    peer.close(osr);
  }
}

}  // namespace
