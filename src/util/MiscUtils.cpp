/*
 * Converts bytes to hexadecimal text and back, and formats version numbers through the message
 * catalogue. The converters write to buffers the caller must size, and add no terminator.
 */
#include <vandrel/util/MiscUtils.h>

#include "common/MessageFormat.h"

namespace Vandrel {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of each character as a hexadecimal digit, -1 for the others.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                 : -1);
  }
};
constexpr HexTable kHex;

// The cast keeps characters with negative values from indexing before the table.
int hexValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

}  // namespace

// Needs two characters of output per byte, high digit first: 0x3F becomes "3F".
void MiscUtils::bin2hex(const unsigned char* begin, const unsigned char* end, char* out) {
  for (const unsigned char* p = begin; p < end; ++p) {
    *out++ = kDigits[*p >> 4];
    *out++ = kDigits[*p & 0x0F];
  }
}

// Writes one byte per pair and does not report bad digits: "7F" gives 127, "4G" gives 4 and "G4"
// gives 0. From "7FA" only the first pair is used.
void MiscUtils::hex2bin(const char* begin, const char* end, unsigned char* out) {
  // Whole pairs only: a last lone character has no partner inside the range.
  for (const char* p = begin; end - p >= 2; p += 2) {
    const int high = hexValue(p[0]);
    const int low = high < 0 ? -1 : hexValue(p[1]);
    *out++ = static_cast<unsigned char>(high < 0 ? 0 : low < 0 ? high : high * 16 + low);
  }
}

std::string MiscUtils::makeVersionString(unsigned long a, unsigned long b, unsigned long c) {
  return formatMessageIn(100, VD_MSG_VERSION_THREE, a, b, c);
}

std::string MiscUtils::makeVersionString(unsigned long a, unsigned long b) {
  return formatMessageIn(100, VD_MSG_VERSION_TWO, a, b);
}

}  // namespace Vandrel
