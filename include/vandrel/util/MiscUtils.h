// Hexadecimal text of bytes, and version texts.
#pragma once

#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

class VD_API MiscUtils {
 public:
  /// Two upper-case hexadecimal digits per byte of [begin, end) into out; no terminating zero.
  static void bin2hex(const unsigned char* begin, const unsigned char* end, char* out);
  /// One byte per two characters of [begin, end), read as a hexadecimal number (a pair reads as far
  /// as its leading hexadecimal digits go, so "zz" is 0 and "1z" is 1). A last lone character is
  /// ignored: (end - begin) / 2 bytes are written.
  static void hex2bin(const char* begin, const char* end, unsigned char* out);
  /// The three-part version text of the message texts ("1.2.3"), at most 99 characters.
  static std::string makeVersionString(unsigned long a, unsigned long b, unsigned long c);
  /// The two-part version text ("1.2").
  static std::string makeVersionString(unsigned long a, unsigned long b);
};

}  // namespace Vandrel
