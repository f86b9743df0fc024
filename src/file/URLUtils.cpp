/*
 * Escapes and unescapes URL text through a fixed character list and a hex digit table. Both
 * directions make one pass over a null-terminated string and give an empty result for null.
 */
#include <vandrel/file/URLUtils.h>

#include <cstring>

namespace Vandrel {

namespace {

constexpr char kEscaped[] = " \"#%<>[\\]^`{|}~";
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string URLUtils::encode(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::strchr(kEscaped, *p) != nullptr) {
      const unsigned char c = static_cast<unsigned char>(*p);
      out += '%';
      // The high four bits come first, so '#' (0x23) becomes "%23".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += *p;
    }
  }
  return out;
}

std::string URLUtils::unencode(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '+') {
      out += ' ';
    } else if (*p == '%') {
      // p[1] is read only when it is not the terminator, so nothing past the text is touched.
      const int high = hexValue(p[1]);
      const int low = high < 0 ? -1 : hexValue(p[2]);
      if (low < 0) {
        // A malformed escape keeps its '%' and the loop goes on with the next character, so "%zz"
        // comes out unchanged.
        out += '%';
      } else {
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
        out += static_cast<char>(high * 16 + low);
        p += 2;
      }
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace Vandrel
