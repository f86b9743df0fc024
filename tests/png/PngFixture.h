// PNG fixtures written in the test with libpng itself, from a pixel formula, so the reader is
// checked against computed pixels rather than against the plug-in's own writer.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

namespace pngtest {

struct Shape {
  const char* name;
  int colorType;  ///< PNG_COLOR_TYPE_*
  int bitDepth;
  bool interlaced;
  bool transparency;  ///< a tRNS chunk: a colour key, or alphas for the first palette entries
  int width;
  int height;
};

/// Sample b of pixel (x, y) as stored in the file (an index for palette files).
inline unsigned fileSample(const Shape& s, int x, int y, int b) {
  const unsigned v = unsigned(x * 3 + y * 7 + b * 85) ^ unsigned(x * y);
  return s.bitDepth == 16 ? (v * 257u + unsigned(y)) & 0xFFFF : v & ((1u << s.bitDepth) - 1);
}

inline int fileChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

/// Palette entry i and its alpha (the first 7 entries are partly transparent when asked for).
inline png_color paletteEntry(int i) { return png_color{png_byte(i * 7), png_byte(255 - i), png_byte(i * 3)}; }
inline unsigned paletteAlpha(const Shape& s, int i) { return s.transparency && i < 7 ? unsigned(i * 30) : 255u; }
/// The colour key of gray and RGB files with transparency: the value of pixel (1, 0).
inline unsigned keySample(const Shape& s, int b) { return fileSample(s, 1, 0, b); }

/// The channels a decode delivers and sample b of pixel (x, y) there (scaled to 8 bits for
/// gray of fewer bits, looked up for palettes, with alpha from tRNS).
inline int decodedChannels(const Shape& s) {
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) return s.transparency ? 4 : 3;
  return fileChannels(s.colorType) + (s.transparency ? 1 : 0);
}
inline unsigned decodedSample(const Shape& s, int x, int y, int b) {
  const unsigned max = s.bitDepth == 16 ? 65535u : 255u;
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
    const int i = int(fileSample(s, x, y, 0));
    const png_color e = paletteEntry(i);
    const unsigned rgba[4] = {e.red, e.green, e.blue, paletteAlpha(s, i)};
    return rgba[b];
  }
  const int n = fileChannels(s.colorType);
  if (b == n) {  // the alpha made from the colour key
    bool key = true;
    for (int k = 0; k < n; ++k) key = key && fileSample(s, x, y, k) == keySample(s, k);
    return key ? 0 : max;
  }
  const unsigned v = fileSample(s, x, y, b);
  return s.bitDepth < 8 ? v * 255u / ((1u << s.bitDepth) - 1) : v;
}

/// The file's bytes; empty when libpng failed. A plain C-style frame, so the jump is safe.
inline bool writeFixtureTo(const Shape& s, std::FILE* out) {
  const int n = fileChannels(s.colorType);
  std::vector<png_byte> image(std::size_t(s.height) * (std::size_t(s.width) * n * 2 + 1));
  const std::size_t rowBytes = (std::size_t(s.width) * n * s.bitDepth + 7) / 8;
  std::vector<png_bytep> rows(std::size_t(s.height));
  for (int y = 0; y < s.height; ++y) {
    png_bytep row = image.data() + std::size_t(y) * rowBytes;
    rows[std::size_t(y)] = row;
    for (int x = 0; x < s.width; ++x)
      for (int b = 0; b < n; ++b) {
        const unsigned v = fileSample(s, x, y, b);
        const std::size_t i = std::size_t(x) * n + b;
        if (s.bitDepth == 16) {
          row[2 * i] = png_byte(v >> 8);
          row[2 * i + 1] = png_byte(v);
        } else if (s.bitDepth == 8) {
          row[i] = png_byte(v);
        } else {
          const std::size_t bit = i * s.bitDepth;
          row[bit / 8] |= png_byte(v << (8 - s.bitDepth - bit % 8));
        }
      }
  }
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  for (int i = 0; i < 256; ++i) palette.push_back(paletteEntry(i));
  for (int i = 0; i < std::min(7, 1 << std::min(s.bitDepth, 8)); ++i) alphas.push_back(png_byte(paletteAlpha(s, i)));
  png_color_16 key{};
  key.gray = png_uint_16(keySample(s, 0));
  key.red = png_uint_16(keySample(s, 0));
  key.green = png_uint_16(keySample(s, 1));
  key.blue = png_uint_16(keySample(s, 2));

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << std::min(s.bitDepth, 8));
  if (s.transparency) {
    if (s.colorType == PNG_COLOR_TYPE_PALETTE)
      png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    else
      png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_text text{};
  char keyName[] = "Title";
  char value[] = "valley";
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = keyName;
  text.text = value;
  png_set_text(png, info, &text, 1);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline bool writeFixture(const Shape& s, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = writeFixtureTo(s, f);
  return std::fclose(f) == 0 && ok;
}

}  // namespace pngtest
