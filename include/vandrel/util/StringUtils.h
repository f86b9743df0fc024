// Narrow and 16-bit wide string functions: the library's one place for character-string work.
#pragma once

#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A wide string: 16-bit units on every host, whatever the width of wchar_t.
using VDWString = std::basic_string<unsigned short>;

/// Static string functions in two widths. The wide forms work unit by unit (no surrogate pairs).
/// Unless a function says otherwise, pointers must not be null, destinations must be large enough
/// and source and destination must not overlap.
class VD_API StringUtils {
 public:
  StringUtils() = delete;

  // Twins of the standard string functions; units compare as unsigned values.
  static int len(const char* s);
  static int len(const unsigned short* s);
  /// The narrow form returns exactly -1, 0 or 1; the wide form any negative, zero or positive value.
  static int cmp(const char* a, const char* b);
  static int cmp(const unsigned short* a, const unsigned short* b);
  static int ncmp(const char* a, const char* b, unsigned int n);
  static int ncmp(const unsigned short* a, const unsigned short* b, unsigned int n);
  /// Collation of the current locale.
  static int coll(const char* a, const char* b);
  static int coll(const unsigned short* a, const unsigned short* b);
  static const char* str(const char* s, const char* sub);
  static const unsigned short* str(const unsigned short* s, const unsigned short* sub);
  /// c = 0 finds the terminator. The wide form looks at the low 16 bits of c.
  static const char* chr(const char* s, int c);
  static const unsigned short* chr(const unsigned short* s, int c);
  static const char* rchr(const char* s, int c);
  static const unsigned short* rchr(const unsigned short* s, int c);
  static unsigned int spn(const char* s, const char* set);
  static unsigned int spn(const unsigned short* s, const unsigned short* set);
  static unsigned int cspn(const char* s, const char* set);
  static unsigned int cspn(const unsigned short* s, const unsigned short* set);
  static const char* pbrk(const char* s, const char* set);
  static const unsigned short* pbrk(const unsigned short* s, const unsigned short* set);
  static char* cpy(char* dst, const char* src);
  static unsigned short* cpy(unsigned short* dst, const unsigned short* src);
  /// Pads with zeros up to n; writes no terminator when src has n units or more.
  static char* ncpy(char* dst, const char* src, unsigned int n);
  static unsigned short* ncpy(unsigned short* dst, const unsigned short* src, unsigned int n);
  static char* cat(char* dst, const char* src);
  static unsigned short* cat(unsigned short* dst, const unsigned short* src);
  /// Appends at most n units, then always a terminator.
  static char* ncat(char* dst, const char* src, unsigned int n);
  static unsigned short* ncat(unsigned short* dst, const unsigned short* src, unsigned int n);

  // Numbers and text. An empty string object reads as the empty text.
  static void itoa(int value, std::string& out);
  static void itoa(int value, VDWString& out);
  static std::string itoa(int value);
  /// Leading white space, an optional sign, decimal digits; 0 without digits. Out-of-range values
  /// saturate at the limits of long.
  static long atol(const std::string& s);
  static long atol(const VDWString& s);
  /// The strtod reading; 0.0 when the text starts with no number.
  static double atod(const std::string& s);
  static double atod(const VDWString& s);

  // Case, by the current locale. Null gives the empty string.
  static std::string toLower(const char* s);
  static std::string toUpper(const char* s);
  static VDWString toLower(const unsigned short* s);
  static VDWString toUpper(const unsigned short* s);
  /// Compares the texts folded to lower case, so '[' to '`' sort before every letter. The
  /// string-object forms compare the zero-terminated texts (nothing after an embedded zero counts).
  static int compare_no_case(const char* a, const char* b);
  static int compare_no_case(const std::string& a, const std::string& b);
  static int compare_no_case(const unsigned short* a, const unsigned short* b);
  static int compare_no_case(const VDWString& a, const VDWString& b);

  // Width conversions; null gives the empty string. The mapping is fixed, whatever the current
  // locale: a byte widens to the unit of the same value (0x00-0xFF), and a unit narrows to the byte
  // of the same value when it is below 0x100, otherwise to a zero byte, which ends the result.
  static VDWString towcs(const char* s);
  static VDWString towcs(const std::string& s);
  static VDWString towcs(const unsigned short* s);
  static VDWString towcs(const VDWString& s);
  static std::string tostr(const unsigned short* s);
  static std::string tostr(const VDWString& s);
  static std::string tostr(const char* s);
  static std::string tostr(const std::string& s);
  static std::string tovdstr(const unsigned short* s);
  static std::string tovdstr(const VDWString& s);
  static std::string tovdstr(const char* s);
  static std::string tovdstr(const std::string& s);
};

}  // namespace Vandrel
