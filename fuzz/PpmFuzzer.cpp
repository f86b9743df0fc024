// PPM and PGM bytes from outside: opening them, then decoding windows.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/ppm/PpmFormat.h>

#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::installCopier();
  try {
    auto source = Vandrel::Ppm::openBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.ppm");
    fuzzing::exercise(*source->imp());
  } catch (const Vandrel::Exception&) {
  }
  return 0;
}
