// Arbitrary bytes as an image file of the main format: the first byte picks the directory entry,
// the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/PyxonMetadata.h>

using namespace Vandrel;

namespace {

// One file per process, removed when it ends.
struct Scratch {
  std::string path =
      (std::filesystem::temp_directory_path() / ("vd-pyxon-fuzz-" + std::to_string(std::random_device{}()) + ".pyx"))
          .string();
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::string& scratchFile() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int index = static_cast<signed char>(data[0]) % 4;
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    const PyxonMetadata m(FileSpecification(scratchFile()), index);
    const PyxonMetadata copy(m);
    std::size_t seen = 0;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      const MetadataElement& e = *it;
      // An empty key is allowed in a tag block, and keyExists never finds one.
      if (!e.empty() && !copy.keyExists(e.getKey().c_str())) std::abort();
      ++seen;
    }
    if (static_cast<int>(seen) != m.size()) std::abort();
  } catch (const Exception&) {
    std::abort();  // only an unopenable file may throw, and this one exists
  }
  return 0;
}
