// Arbitrary bytes as a registry value file, read as a text and as a number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/RegistryValue.h"

using namespace Vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string text = registry::decodeText(bytes, size);
  if (text.size() > size) __builtin_trap();
  uint32_t value = 0;
  if (registry::decodeNumber(bytes, size, value)) {
    // A number that decodes is digits with white space around it, so its text reads the same.
    if (std::to_string(value).size() > size) __builtin_trap();
  }
  return 0;
}
