// Arbitrary path texts through the file specification's splitting and suffix rules and the
// conversions to and from file URLs.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/URL.h>

using namespace Vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Up to the first zero byte is the path; what follows is a suffix or a name to set.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\0');
  const std::string path = bytes.substr(0, cut);
  const std::string extra = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
  try {
    FileSpecification f(path);
    (void)f.getName();
    (void)f.getSuffix();
    FileSpecification bare = f.withoutSuffix();
    bare.replaceSuffix(extra.c_str());
    FileSpecification renamed(f);
    renamed.setName(extra.c_str());
    FileSpecification joined(path.c_str(), extra.c_str());
    (void)(joined == renamed);
    const URL url(f);
    const FileSpecification back(url);
    (void)back.c_str();
  } catch (const Exception&) {
  }
  return 0;
}
