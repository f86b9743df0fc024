// Percent-encoding and decoding of URL texts.
#pragma once

#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

class VD_API URLUtils {
 public:
  URLUtils() = delete;

  /// Each of space " # % < > [ \ ] ^ ` { | } ~ becomes '%' and two upper-case hexadecimal digits;
  /// every other byte, control characters and bytes above 126 included, is copied. Null gives "".
  static std::string encode(const char* text);
  /// '+' becomes a space and "%hh" (two hexadecimal digits, either case) the byte it names; a '%'
  /// not followed by two hexadecimal digits is copied as it is. Null gives "".
  static std::string unencode(const char* text);
};

}  // namespace Vandrel
