// TIFF files written with libtiff from a pixel formula, so the tests compute the pixels they expect.
#pragma once

#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tifftest {

/// How one image directory is laid out.
struct Layout {
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = 0;  // 0: no tag
  bool tiled = true;
  uint32_t tile = 16;  // tile side, or rows per strip
  uint16_t extraSamples = 0;
  std::string name;
};

/// Sample s of pixel (x, y) of level n, as written: a number of the layout's range.
inline double formula(const Layout& l, int x, int y, int s, int level) {
  const int64_t v = int64_t(x) * 3 + int64_t(y) * 5 + s * 7 + level * 11;
  if (l.format == SAMPLEFORMAT_IEEEFP) return v * 0.5 - 40.25;
  const int64_t range = l.bits >= 32 ? (int64_t(1) << 32) : (int64_t(1) << l.bits);
  if (l.format == SAMPLEFORMAT_INT) return static_cast<double>(v % range - range / 2);
  int64_t u = v % range;
  if (l.bits == 32) u = u * 65537 % range;  // reach the high bits too
  return static_cast<double>(u);
}

/// What the plug-in delivers for a written value.
inline double delivered(const Layout& l, double written) {
  if (l.format != SAMPLEFORMAT_UINT) return written;
  const double maxValue = l.bits >= 32 ? 4294967295.0 : double((int64_t(1) << l.bits) - 1);
  double v = written;
  if (l.photometric == PHOTOMETRIC_MINISWHITE) v = maxValue - v;
  if (l.bits < 8 && l.photometric != PHOTOMETRIC_PALETTE) v = v * (255 / maxValue);
  return v;
}

/// Writes value v at sample index i of a row laid out as the layout says.
inline void put(const Layout& l, std::vector<uint8_t>& row, size_t i, double v) {
  if (l.bits < 8) {
    const size_t bit = i * l.bits;
    row[bit / 8] |= static_cast<uint8_t>(static_cast<unsigned>(v) << (8 - l.bits - bit % 8));
    return;
  }
  uint8_t* p = row.data() + i * (l.bits / 8);
  if (l.format == SAMPLEFORMAT_IEEEFP) {
    if (l.bits == 32) {
      float f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    } else {
      std::memcpy(p, &v, 8);
    }
  } else if (l.format == SAMPLEFORMAT_INT) {
    int64_t s = static_cast<int64_t>(v);
    if (l.bits == 8) *reinterpret_cast<int8_t*>(p) = static_cast<int8_t>(s);
    if (l.bits == 16) {
      int16_t t = static_cast<int16_t>(s);
      std::memcpy(p, &t, 2);
    }
    if (l.bits == 32) {
      int32_t t = static_cast<int32_t>(s);
      std::memcpy(p, &t, 4);
    }
  } else {
    uint64_t u = static_cast<uint64_t>(v);
    if (l.bits == 8) *p = static_cast<uint8_t>(u);
    if (l.bits == 16) {
      uint16_t t = static_cast<uint16_t>(u);
      std::memcpy(p, &t, 2);
    }
    if (l.bits == 32) {
      uint32_t t = static_cast<uint32_t>(u);
      std::memcpy(p, &t, 4);
    }
  }
}

/// Extra tags of the first directory.
struct Extras {
  std::function<void(TIFF*)> tags;
  std::function<void(GTIF*)> keys;
};

inline TIFFExtendProc& previousExtender() {
  static TIFFExtendProc p = nullptr;
  return p;
}

inline void gdalTags(TIFF* tif) {
  static const TIFFFieldInfo fields[] = {
      {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
      {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
  TIFFMergeFieldInfo(tif, fields, 2);
  if (previousExtender()) previousExtender()(tif);
}

/// Makes the GeoTIFF and GDAL tags known and keeps libtiff's messages about the fixtures off the
/// output.
inline void quiet() {
  static bool done = false;
  if (!done) {
    XTIFFInitialize();
    previousExtender() = TIFFSetTagExtender(gdalTags);
    done = true;
  }
  TIFFSetWarningHandler(nullptr);
}

inline void fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }

/// Writes the current directory's tags and pixels: width x height of level `level` of the formula,
/// with the given subfile type.
inline void writeDirectory(TIFF* tif, const Layout& l, int width, int height, int level, uint32_t subfile,
                           const std::function<double(int, int, int)>& value = nullptr) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  if (subfile) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile);
  if (l.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
  if (l.extraSamples) {
    std::vector<uint16_t> kinds(l.extraSamples, EXTRASAMPLE_UNASSALPHA);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, l.extraSamples, kinds.data());
  }
  if (l.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t(1) << l.bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      r[i] = static_cast<uint16_t>(i * 257 % 65536);
      g[i] = static_cast<uint16_t>(65535 - i);
      b[i] = static_cast<uint16_t>(i * 31);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  auto sample = [&](int x, int y, int s) { return value ? value(x, y, s) : formula(l, x, y, s, level); };
  const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  const int inRow = planes == 1 ? l.samples : 1;
  if (l.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    const size_t rowBytes = (size_t(l.tile) * inRow * l.bits + 7) / 8;
    std::vector<uint8_t> tile(rowBytes * l.tile), row(rowBytes);
    for (int p = 0; p < planes; ++p)
      for (uint32_t ty = 0; ty < uint32_t(height); ty += l.tile)
        for (uint32_t tx = 0; tx < uint32_t(width); tx += l.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t y = 0; y < l.tile && ty + y < uint32_t(height); ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < l.tile && tx + x < uint32_t(width); ++x)
              for (int s = 0; s < inRow; ++s)
                put(l, row, x * inRow + s, sample(int(tx + x), int(ty + y), planes == 1 ? s : p));
            std::memcpy(tile.data() + y * rowBytes, row.data(), rowBytes);
          }
          if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)) < 0) fail("tile");
        }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.tile);
    const size_t rowBytes = (size_t(width) * inRow * l.bits + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
          for (int s = 0; s < inRow; ++s) put(l, row, size_t(x) * inRow + s, sample(x, y, planes == 1 ? s : p));
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), static_cast<uint16_t>(p)) < 0) fail("row");
      }
  }
}

/// One directory of a file: its level (its size is the full size halved that often) and kind.
struct Part {
  int level = 0;
  uint32_t subfile = 0;  // FILETYPE_REDUCEDIMAGE, FILETYPE_MASK, or 0 for a page
};

/// Writes a file of width x height with the parts after the first image, in the main chain or
/// as SubIFDs of the first image.
inline void writeTiff(const std::string& path, const Layout& l, int width, int height,
                      const std::vector<Part>& more = {}, bool asSubIfds = false, bool bigTiff = false,
                      const Extras& extras = {}) {
  quiet();
  TIFF* tif = TIFFOpen(path.c_str(), bigTiff ? "w8" : "w");
  if (!tif) fail("open " + path);
  auto side = [](int v, int n) {
    for (int i = 0; i < n; ++i) v = (v + 1) / 2;
    return v;
  };
  if (asSubIfds && !more.empty()) {
    std::vector<toff_t> offsets(more.size(), 0);
    TIFFSetField(tif, TIFFTAG_SUBIFD, static_cast<uint16_t>(more.size()), offsets.data());
  }
  if (extras.tags) extras.tags(tif);
  if (extras.keys) {
    GTIF* gt = GTIFNew(tif);
    extras.keys(gt);
    GTIFWriteKeys(gt);
    GTIFFree(gt);
  }
  writeDirectory(tif, l, width, height, 0, 0);
  if (!TIFFWriteDirectory(tif)) fail("directory");
  for (const Part& p : more) {
    writeDirectory(tif, l, side(width, p.level), side(height, p.level), p.level, p.subfile);
    if (!TIFFWriteDirectory(tif)) fail("directory");
  }
  TIFFClose(tif);
}

/// The bytes of a file.
inline std::vector<uint8_t> bytesOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail("read " + path);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

}  // namespace tifftest
