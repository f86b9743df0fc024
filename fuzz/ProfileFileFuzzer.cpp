// The shared credentials and config files of the object store tools.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ProfileFile.h"

// Aborts when a parsed item breaks the rules checked here: a key is non-empty and holds no '=',
// and neither key nor value contains a line feed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& section : Vandrel::Support::parseProfileFile(text))
    for (const auto& item : section.second) {
      if (item.first.empty() || item.first.find('=') != std::string::npos) std::abort();
      // An '=' is tested for in keys only, so a value may hold one.
      if (item.first.find('\n') != std::string::npos || item.second.find('\n') != std::string::npos) std::abort();
    }
  return 0;
}
