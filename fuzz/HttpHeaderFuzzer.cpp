// The response lines an HTTP server sends: status lines, header fields, Content-Range, Retry-After;
// and an object store's error body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpHeaders.h"

using namespace Vandrel::Support::Http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // Each line on its own, as the transfer's header callback sees them.
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    const char* line = text + start;
    const size_t n = end - start + (end < size ? 1 : 0);
    int status = 0;
    if (parseStatusLine(line, n, status) && (status < 0 || status > 999)) std::abort();
    std::string name, value;
    if (splitHeaderLine(line, n, name, value)) {
      if (name.empty()) std::abort();
      ContentRange r;
      if (parseContentRange(value.data(), value.size(), r)) {
        if (!r.unsatisfied && r.first > r.last) std::abort();
        if (r.totalKnown && !r.unsatisfied && r.last >= r.total) std::abort();
        if (r.unsatisfied && !r.totalKnown) std::abort();
      }
      const long ms = parseRetryAfter(value.data(), value.size());
      if (ms < -1 || ms > 3600L * 1000) std::abort();
    }
    uint64_t v = 0;
    parseUnsigned(line, n, v);
    start = end + 1;
  }
  const std::string code = storeErrorCode(text, size);
  if (code.size() > 64 || code.find_first_of("<>& \r\n") != std::string::npos) std::abort();
  return 0;
}
