// Percent-encoded texts from outside: decoding and encoding arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vandrel/file/URLUtils.h>

using namespace Vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* s = text.c_str();  // up to the first zero byte
  const std::string decoded = URLUtils::unencode(s);
  if (decoded.size() > text.size()) std::abort();
  const std::string encoded = URLUtils::encode(s);
  if (encoded.size() > 3 * text.size()) std::abort();
  // Decoding undoes encoding for every text without '+', which decoding turns into a space.
  if (std::string(s).find('+') == std::string::npos && URLUtils::unencode(encoded.c_str()) != s) std::abort();
  return 0;
}
