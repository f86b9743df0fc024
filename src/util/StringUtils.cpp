/*
 * Gives narrow and 16-bit text the same C-style string operations, plus number formatting and
 * parsing, case mapping and conversion between the two forms. Narrow overloads largely hand over
 * to the C library; the 16-bit ones loop over units, or widen to wchar_t where the library's
 * collation or number parsing is needed. The pointer routines expect zero-terminated input and
 * leave buffer sizes to the caller. Case mapping and form conversion return new strings and turn a
 * null pointer into an empty one.
 */
#include <vandrel/util/StringUtils.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace Vandrel {

namespace {

using Unit = unsigned short;

template <class C>
std::size_t length(const C* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Compares up to n units as unsigned values, so units with the top bit set sort after the others.
// The result is the difference of the first unequal pair, or 0; a shared terminator ends the
// comparison early, so nothing behind it is read.
template <class C>
int compareUnits(const C* a, const C* b, std::size_t n) {
  using U = std::make_unsigned_t<C>;
  for (std::size_t i = 0; i < n; ++i) {
    const U x = static_cast<U>(a[i]);
    const U y = static_cast<U>(b[i]);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) break;
  }
  return 0;
}

int sign(int v) { return (v > 0) - (v < 0); }

// The terminator ends the set and is not a member of it, so looking for a zero unit gives false.
template <class C>
bool inSet(C c, const C* set) {
  for (; *set != 0; ++set)
    if (*set == c) return true;
  return false;
}

// The units as wchar_t, for the C library's wide functions.
std::wstring toWchar(const Unit* s) {
  std::wstring w;
  for (; *s != 0; ++s) w.push_back(static_cast<wchar_t>(*s));
  return w;
}

template <class S>
void decimal(int value, S& out) {
  // Digits of the magnitude as unsigned, so the smallest int needs no special case.
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  char digits[16];
  // Digits come out lowest first and are then read backwards: -120 stores '0', '2', '1', and out
  // receives '-' followed by "120". The do loop runs once even for 0, which therefore gives "0".
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  out.clear();
  if (value < 0) out.push_back('-');
  while (n > 0) out.push_back(static_cast<typename S::value_type>(digits[--n]));
}

// The cast matters: tolower is undefined for negative values other than EOF, and a plain char may
// be negative.
int foldNarrow(char c) { return std::tolower(static_cast<unsigned char>(c)); }

unsigned int foldWide(Unit c) { return static_cast<unsigned int>(std::towlower(c)); }

}  // namespace

int StringUtils::len(const char* s) { return static_cast<int>(std::strlen(s)); }
int StringUtils::len(const Unit* s) { return static_cast<int>(length(s)); }

int StringUtils::cmp(const char* a, const char* b) { return sign(std::strcmp(a, b)); }
// The largest size_t serves as the count, so only a difference or the terminator stops the loop.
// Unlike the narrow overload, the result is a unit difference and not just -1, 0 or 1.
int StringUtils::cmp(const Unit* a, const Unit* b) { return compareUnits(a, b, static_cast<std::size_t>(-1)); }

int StringUtils::ncmp(const char* a, const char* b, unsigned int n) { return sign(std::strncmp(a, b, n)); }
int StringUtils::ncmp(const Unit* a, const Unit* b, unsigned int n) { return compareUnits(a, b, n); }

int StringUtils::coll(const char* a, const char* b) { return std::strcoll(a, b); }
// Both widened temporaries live until the end of the full expression, so the pointers stay valid
// during the call. The order follows the current locale.
int StringUtils::coll(const Unit* a, const Unit* b) { return std::wcscoll(toWchar(a).c_str(), toWchar(b).c_str()); }

const char* StringUtils::str(const char* s, const char* sub) { return std::strstr(s, sub); }
const Unit* StringUtils::str(const Unit* s, const Unit* sub) {
  // The length leaves out the terminator, so a match may end in the middle of s. An empty sub has
  // n = 0 and matches at once, even in an empty s.
  const std::size_t n = length(sub);
  for (;; ++s) {
    if (compareUnits(s, sub, n) == 0) return s;
    // Tested after the comparison, so the position of the terminator is tried too. Near the end of
    // s, compareUnits stops at the terminator because it differs from the unit in sub.
    if (*s == 0) return nullptr;
  }
}

const char* StringUtils::chr(const char* s, int c) { return std::strchr(s, c); }
const Unit* StringUtils::chr(const Unit* s, int c) {
  const Unit u = static_cast<Unit>(c);
  for (;; ++s) {
    // The match is tested before the end, so searching for 0 returns the terminator's position, as
    // strchr does.
    if (*s == u) return s;
    if (*s == 0) return nullptr;
  }
}

const char* StringUtils::rchr(const char* s, int c) { return std::strrchr(s, c); }
const Unit* StringUtils::rchr(const Unit* s, int c) {
  const Unit u = static_cast<Unit>(c);
  const Unit* found = nullptr;
  for (;; ++s) {
    // Later matches overwrite earlier ones. The order of the two tests lets a search for 0 find
    // the terminator.
    if (*s == u) found = s;
    if (*s == 0) return found;
  }
}

unsigned int StringUtils::spn(const char* s, const char* set) { return static_cast<unsigned int>(std::strspn(s, set)); }
unsigned int StringUtils::spn(const Unit* s, const Unit* set) {
  unsigned int n = 0;
  while (s[n] != 0 && inSet(s[n], set)) ++n;
  return n;
}

unsigned int StringUtils::cspn(const char* s, const char* set) {
  return static_cast<unsigned int>(std::strcspn(s, set));
}
unsigned int StringUtils::cspn(const Unit* s, const Unit* set) {
  // Counts the units before the first member of the set; without a member this is the whole
  // length.
  unsigned int n = 0;
  while (s[n] != 0 && !inSet(s[n], set)) ++n;
  return n;
}

const char* StringUtils::pbrk(const char* s, const char* set) { return std::strpbrk(s, set); }
const Unit* StringUtils::pbrk(const Unit* s, const Unit* set) {
  for (; *s != 0; ++s)
    if (inSet(*s, set)) return s;
  return nullptr;
}

char* StringUtils::cpy(char* dst, const char* src) { return std::strcpy(dst, src); }
Unit* StringUtils::cpy(Unit* dst, const Unit* src) {
  std::size_t i = 0;
  // The condition looks at the unit just copied, so the terminator is copied before the loop ends.
  // dst needs room for it.
  do dst[i] = src[i];
  while (src[i++] != 0);
  return dst;
}

char* StringUtils::ncpy(char* dst, const char* src, unsigned int n) { return std::strncpy(dst, src, n); }
Unit* StringUtils::ncpy(Unit* dst, const Unit* src, unsigned int n) {
  unsigned int i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  // Fills the rest with zeros up to n, as strncpy does. When src has n or more units nothing is
  // left to fill, and dst gets no terminator.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char* StringUtils::cat(char* dst, const char* src) { return std::strcat(dst, src); }
Unit* StringUtils::cat(Unit* dst, const Unit* src) {
  cpy(dst + length(dst), src);
  return dst;
}

char* StringUtils::ncat(char* dst, const char* src, unsigned int n) { return std::strncat(dst, src, n); }
Unit* StringUtils::ncat(Unit* dst, const Unit* src, unsigned int n) {
  Unit* end = dst + length(dst);
  unsigned int i = 0;
  for (; i < n && src[i] != 0; ++i) end[i] = src[i];
  // The terminator comes on top of the n units, so dst needs room for its old text, up to n more
  // units and one zero.
  end[i] = 0;
  return dst;
}

void StringUtils::itoa(int value, std::string& out) { decimal(value, out); }
void StringUtils::itoa(int value, VDWString& out) { decimal(value, out); }
std::string StringUtils::itoa(int value) {
  std::string s;
  decimal(value, s);
  return s;
}

long StringUtils::atol(const std::string& s) {
  // strtol rather than atol: same reading, but defined (saturating) for out-of-range values.
  return std::strtol(s.c_str(), nullptr, 10);
}

// wcstol reads like strtol: leading white space is skipped, reading stops at the first unit that
// does not fit, no digits give 0 and out-of-range values saturate.
long StringUtils::atol(const VDWString& s) { return std::wcstol(toWchar(s.c_str()).c_str(), nullptr, 10); }

double StringUtils::atod(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
double StringUtils::atod(const VDWString& s) { return std::wcstod(toWchar(s.c_str()).c_str(), nullptr); }

std::string StringUtils::toLower(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  out.resize(std::strlen(s));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return out;
}

std::string StringUtils::toUpper(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  out.resize(std::strlen(s));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return out;
}

// Maps unit by unit, so the result has the length of the input. The mapping depends on the C
// library's current locale.
VDWString StringUtils::toLower(const Unit* s) {
  VDWString out;
  if (s == nullptr) return out;
  out.resize(length(s));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Unit>(std::towlower(s[i]));
  return out;
}

VDWString StringUtils::toUpper(const Unit* s) {
  VDWString out;
  if (s == nullptr) return out;
  out.resize(length(s));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Unit>(std::towupper(s[i]));
  return out;
}

int StringUtils::compare_no_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = foldNarrow(*a);
    const int y = foldNarrow(*b);
    // The difference of the folded characters gives the order; "ab" against "AC" gives 'b' - 'c',
    // which is -1. A shorter text sorts first because its terminator folds to 0.
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

int StringUtils::compare_no_case(const std::string& a, const std::string& b) {
  return compare_no_case(a.c_str(), b.c_str());
}

int StringUtils::compare_no_case(const Unit* a, const Unit* b) {
  for (;; ++a, ++b) {
    const unsigned int x = foldWide(*a);
    const unsigned int y = foldWide(*b);
    // The folded values are unsigned, so their difference would wrap; a comparison picks the sign
    // instead.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int StringUtils::compare_no_case(const VDWString& a, const VDWString& b) {
  return compare_no_case(a.c_str(), b.c_str());
}

VDWString StringUtils::towcs(const char* s) {
  VDWString out;
  if (s == nullptr) return out;
  out.resize(std::strlen(s));
  // Each byte becomes the unit of the same value. Without the cast a negative char would be
  // sign-extended, and 0xE9 would turn into 0xFFE9.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return out;
}

// Goes through c_str(), so the result ends at the first zero byte, even if the string is longer.
VDWString StringUtils::towcs(const std::string& s) { return towcs(s.c_str()); }
VDWString StringUtils::towcs(const Unit* s) { return s == nullptr ? VDWString() : VDWString(s); }
VDWString StringUtils::towcs(const VDWString& s) { return s; }

// Keeps the units below 0x100 as bytes and drops everything from the first larger one: 0x61, 0xE9,
// 0x20AC, 0x62 gives the two bytes 0x61 and 0xE9.
std::string StringUtils::tostr(const Unit* s) {
  std::string out;
  if (s == nullptr) return out;
  // A unit without a narrow form becomes a zero byte, which ends the text.
  for (; *s != 0 && *s < 0x100; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

std::string StringUtils::tostr(const VDWString& s) { return tostr(s.c_str()); }
std::string StringUtils::tostr(const char* s) { return s == nullptr ? std::string() : std::string(s); }
std::string StringUtils::tostr(const std::string& s) { return s; }

std::string StringUtils::tovdstr(const Unit* s) { return tostr(s); }
std::string StringUtils::tovdstr(const VDWString& s) { return tostr(s); }
std::string StringUtils::tovdstr(const char* s) { return tostr(s); }
std::string StringUtils::tovdstr(const std::string& s) { return tostr(s); }

}  // namespace Vandrel
