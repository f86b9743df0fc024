/*
 * Turns raw response text, given as pointer and length with no terminator needed, into numbers,
 * ranges and names. The numbers of Content-Range and Retry-After go through parseUnsigned, which
 * holds the digit and overflow checks, and trim narrows the view without copying. The parsers that
 * return bool write their outputs only after the text has passed their checks, so false leaves the
 * caller's variables as they were. No state is kept between calls.
 */
#include "HttpHeaders.h"

#include <cstring>
#include <string>

namespace Vandrel {
namespace Support {
namespace Http {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void trim(const char*& text, size_t& n) {
  while (n > 0 && isBlank(text[0])) ++text, --n;
  while (n > 0 && isBlank(text[n - 1])) --n;
}

}  // namespace

bool parseUnsigned(const char* text, size_t n, uint64_t& value) {
  if (n == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isDigit(text[i])) return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a digit of 5 passes and gives 2^64 - 1; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

bool parseStatusLine(const char* line, size_t n, int& status) {
  if (n < 5 || std::memcmp(line, "HTTP/", 5) != 0) return false;
  size_t i = 5;
  while (i < n && !isBlank(line[i])) ++i;  // the version
  while (i < n && line[i] == ' ') ++i;
  size_t digits = 0;
  int code = 0;
  while (i < n && isDigit(line[i]) && digits < 3) code = code * 10 + (line[i++] - '0'), ++digits;
  // The loop stops after three digits, so the next character must be a blank or the end; otherwise
  // "2000" would pass as 200.
  if (digits != 3 || (i < n && !isBlank(line[i]))) return false;
  status = code;
  return true;
}

bool splitHeaderLine(const char* line, size_t n, std::string& name, std::string& value) {
  // The first colon splits, so later ones stay in the value: "A: b:c" gives "a" and "b:c".
  const void* colon = std::memchr(line, ':', n);
  if (!colon) return false;
  size_t nameLength = static_cast<size_t>(static_cast<const char*>(colon) - line);
  const char* namePart = line;
  trim(namePart, nameLength);
  if (nameLength == 0) return false;
  for (size_t i = 0; i < nameLength; ++i)
    if (isBlank(namePart[i])) return false;
  name.assign(namePart, nameLength);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const char* v = static_cast<const char*>(colon) + 1;
  size_t valueLength = n - static_cast<size_t>(v - line);
  trim(v, valueLength);
  value.assign(v, valueLength);
  return true;
}

bool parseContentRange(const char* text, size_t n, ContentRange& range) {
  trim(text, n);
  if (n < 6 || std::memcmp(text, "bytes", 5) != 0 || !isBlank(text[5])) return false;
  size_t i = 6;
  while (i < n && isBlank(text[i])) ++i;
  const char* slash = static_cast<const char*>(std::memchr(text + i, '/', n - i));
  if (!slash) return false;
  const size_t slashAt = static_cast<size_t>(slash - text);
  ContentRange r;
  const char* totalText = slash + 1;
  const size_t totalLength = n - slashAt - 1;
  if (totalLength == 1 && totalText[0] == '*') {
    r.totalKnown = false;
  } else {
    if (!parseUnsigned(totalText, totalLength, r.total)) return false;
    r.totalKnown = true;
  }
  if (slashAt - i == 1 && text[i] == '*') {
    if (!r.totalKnown) return false;
    r.unsatisfied = true;
    range = r;
    return true;
  }
  // For "bytes 0-99/1000", i is 6, the dash is at 7 and the slash at 10, so first takes 1
  // character and last takes 2. An empty side, as in "-99/1000", fails in parseUnsigned.
  const char* dash = static_cast<const char*>(std::memchr(text + i, '-', slashAt - i));
  if (!dash) return false;
  const size_t dashAt = static_cast<size_t>(dash - text);
  if (!parseUnsigned(text + i, dashAt - i, r.first)) return false;
  if (!parseUnsigned(dash + 1, slashAt - dashAt - 1, r.last)) return false;
  if (r.first > r.last) return false;
  if (r.totalKnown && r.last >= r.total) return false;
  range = r;
  return true;
}

long parseRetryAfter(const char* text, size_t n) {
  trim(text, n);
  uint64_t seconds = 0;
  if (!parseUnsigned(text, n, seconds)) return -1;
  const uint64_t kHour = 3600;
  // Capped before the multiplication, so the result fits a 32-bit long: 120 gives 120000, 7200
  // gives 3600000.
  return static_cast<long>((seconds < kHour ? seconds : kHour) * 1000);
}

std::string storeErrorCode(const char* body, size_t n) {
  const std::string text(body, n);
  const size_t open = text.find("<Code>");
  if (open == std::string::npos) return std::string();
  const size_t from = open + 6;
  const size_t close = text.find("</Code>", from);
  // A body cut off before the closing tag yields no code.
  if (close == std::string::npos || close == from || close - from > 64) return std::string();
  for (size_t i = from; i < close; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')) return std::string();
  }
  return text.substr(from, close - from);
}

}  // namespace Http
}  // namespace Support
}  // namespace Vandrel
