// Cloud-optimized TIFF fixtures for the remote-reading tests and benchmarks, written byte by byte:
// the header, every level's directory with its arrays, then the tiles, coarsest level first.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdtest {

struct CogShape {
  int width = 1024;
  int height = 1024;
  int tile = 256;
  /// Directories in the file: the full image and levels - 1 halvings of it.
  int levels = 3;
  bool deflate = true;
};

/// Sample c (0..2) of pixel (x, y) of the file's level: a gradient with some noise, which DEFLATE
/// shrinks about as much as it shrinks aerial imagery.
inline uint8_t cogSample(int x, int y, int level, int c) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(level * 3 + c) * 83492791u;
  h ^= h >> 13;
  return static_cast<uint8_t>((x + 2 * y) / 8 + c * 60 + level * 20 + (h & 15));
}

/// Writes the RGB, 8-bit, tiled COG described by shape; throws std::runtime_error on failure.
inline void writeCog(const std::string& path, const CogShape& shape) {
  struct Level {
    int w, h, across, down;
    uint32_t ifd, offsetsAt, countsAt;
  };
  std::vector<Level> levels;
  uint32_t at = 8;
  for (int l = 0; l < shape.levels; ++l) {
    Level v;
    v.w = l == 0 ? shape.width : (levels.back().w + 1) / 2;
    v.h = l == 0 ? shape.height : (levels.back().h + 1) / 2;
    v.across = (v.w + shape.tile - 1) / shape.tile;
    v.down = (v.h + shape.tile - 1) / shape.tile;
    const uint32_t n = static_cast<uint32_t>(v.across * v.down);
    v.ifd = at;
    at += 2 + 12 * 12 + 4 + 6 + 2;  // entries, next offset, BitsPerSample's three shorts, padding
    v.offsetsAt = n > 1 ? at : v.ifd + 2 + 12 * 10 + 8;
    if (n > 1) at += 4 * n;
    v.countsAt = n > 1 ? at : v.ifd + 2 + 12 * 11 + 8;
    if (n > 1) at += 4 * n;
    levels.push_back(v);
  }

  std::vector<uint8_t> head(at, 0);
  auto put16 = [&](uint32_t pos, uint32_t v) {
    head[pos] = static_cast<uint8_t>(v);
    head[pos + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](uint32_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) head[pos + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  head[0] = head[1] = 'I';
  put16(2, 42);
  put32(4, levels[0].ifd);
  for (size_t l = 0; l < levels.size(); ++l) {
    const Level& v = levels[l];
    const uint32_t n = static_cast<uint32_t>(v.across * v.down);
    uint32_t e = v.ifd;
    put16(e, 12);
    e += 2;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      put16(e, tag);
      put16(e + 2, type);
      put32(e + 4, count);
      if (type == 3 && count == 1)
        put16(e + 8, value);
      else
        put32(e + 8, value);
      e += 12;
    };
    const uint32_t bits = v.ifd + 2 + 12 * 12 + 4;
    entry(254, 4, 1, l == 0 ? 0 : 1);  // reduced-resolution image
    entry(256, 4, 1, static_cast<uint32_t>(v.w));
    entry(257, 4, 1, static_cast<uint32_t>(v.h));
    entry(258, 3, 3, bits);
    entry(259, 3, 1, shape.deflate ? 8 : 1);
    entry(262, 3, 1, 2);  // RGB
    entry(277, 3, 1, 3);
    entry(284, 3, 1, 1);  // chunky
    entry(322, 3, 1, static_cast<uint32_t>(shape.tile));
    entry(323, 3, 1, static_cast<uint32_t>(shape.tile));
    entry(324, 4, n, n > 1 ? v.offsetsAt : 0);
    entry(325, 4, n, n > 1 ? v.countsAt : 0);
    put32(e, l + 1 < levels.size() ? levels[l + 1].ifd : 0);
    for (int i = 0; i < 3; ++i) put16(bits + 2 * i, 8);
  }

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(head.data(), 1, head.size(), f);
  uint64_t pos = head.size();
  std::vector<uint8_t> raw(static_cast<size_t>(shape.tile) * shape.tile * 3), packed(compressBound(raw.size()));
  for (int l = shape.levels - 1; l >= 0; --l) {
    const Level& v = levels[static_cast<size_t>(l)];
    for (int ty = 0; ty < v.down; ++ty)
      for (int tx = 0; tx < v.across; ++tx) {
        uint8_t* p = raw.data();
        for (int y = ty * shape.tile; y < (ty + 1) * shape.tile; ++y)
          for (int x = tx * shape.tile; x < (tx + 1) * shape.tile; ++x)
            for (int c = 0; c < 3; ++c) *p++ = x < v.w && y < v.h ? cogSample(x, y, l, c) : 0;
        const uint8_t* data = raw.data();
        uLongf n = static_cast<uLongf>(raw.size());
        if (shape.deflate) {
          n = static_cast<uLongf>(packed.size());
          if (compress2(packed.data(), &n, raw.data(), raw.size(), 1) != Z_OK) throw std::runtime_error("deflate");
          data = packed.data();
        }
        std::fwrite(data, 1, n, f);
        const uint32_t k = static_cast<uint32_t>(ty * v.across + tx);
        put32(v.offsetsAt + 4 * k, static_cast<uint32_t>(pos));
        put32(v.countsAt + 4 * k, static_cast<uint32_t>(n));
        pos += n;
      }
  }
  if (pos > 0xFFFFFFFFu) throw std::runtime_error("too big for a classic TIFF");
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(head.data(), 1, head.size(), f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace vdtest
