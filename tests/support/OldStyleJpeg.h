// An old-style JPEG TIFF built around a JPEG stream, for readers that must still open such files.
#pragma once

#include <cstdint>
#include <string>

namespace vdtest {

// As scanners wrote them: one strip that is a whole JPEG stream (of 8-bit YCbCr at full
// resolution), which the interchange-format tags name too.
inline std::string oldStyleJpeg(const std::string& jpeg, uint32_t width, uint32_t height) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t bitsAt = 8 + 2 + 14 * 12 + 4, dataAt = bitsAt + 6, length = uint32_t(jpeg.size());
  const Entry entries[] = {{256, 4, 1, width},  {257, 4, 1, height},    {258, 3, 3, bitsAt}, {259, 3, 1, 6},
                           {262, 3, 1, 6},      {273, 4, 1, dataAt},    {277, 3, 1, 3},      {278, 4, 1, height},
                           {279, 4, 1, length}, {284, 3, 1, 1},         {512, 3, 1, 1},      {513, 4, 1, dataAt},
                           {514, 4, 1, length}, {530, 3, 2, 0x00010001}};
  std::string out("II*\0\x08\0\0\0", 8);
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put(14, 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);
  for (int i = 0; i < 3; ++i) put(8, 2);
  return out + jpeg;
}

}  // namespace vdtest
