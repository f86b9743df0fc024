#pragma once
// Parsing of the few HTTP response header fields that ranged reading relies on. The texts come from
// the server, so every parser is total: bad text gives false, never an exception or a wrap-around.

#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {
namespace Http {

/// "bytes first-last/total", "bytes first-last/*" or "bytes */total" (the answer to a range that
/// lies past the end).
struct ContentRange {
  bool unsatisfied = false;  ///< the "*/total" form: no bytes, only the size
  uint64_t first = 0;
  uint64_t last = 0;  ///< inclusive
  bool totalKnown = false;
  uint64_t total = 0;
};

/// A decimal number without sign, all of text; false on anything else or above 2^64 - 1.
VD_SUPPORT_API bool parseUnsigned(const char* text, size_t n, uint64_t& value);

/// "HTTP/1.1 206 Partial Content" (any HTTP version, the reason optional): the status code.
VD_SUPPORT_API bool parseStatusLine(const char* line, size_t n, int& status);

/// "Name: value" with the line end: the name in lower case, the value without surrounding blanks.
/// False for a line without a colon or with an empty name (the status line, the blank last line).
VD_SUPPORT_API bool splitHeaderLine(const char* line, size_t n, std::string& name, std::string& value);

/// The Content-Range value. False unless first <= last, and last < total when the total is known.
VD_SUPPORT_API bool parseContentRange(const char* text, size_t n, ContentRange& range);

/// The Retry-After value in milliseconds when it is a number of seconds (capped at an hour); -1 for
/// anything else (a date is not worth a clock comparison here).
VD_SUPPORT_API long parseRetryAfter(const char* text, size_t n);

/// The code of an object store's XML error body ("<Code>AccessDenied</Code>"): letters, digits and
/// dots, at most 64 of them; empty when there is none.
VD_SUPPORT_API std::string storeErrorCode(const char* body, size_t n);

}  // namespace Http
}  // namespace Support
}  // namespace Vandrel
