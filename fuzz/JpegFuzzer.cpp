// JPEG bytes from outside: opening them, then decoding windows.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/jpeg/JpegFormat.h>

#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::installCopier();
  try {
    auto source = Vandrel::Jpeg::openBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.jpg");
    fuzzing::exercise(*source->imp());
  } catch (const Vandrel::Exception&) {
  }
  return 0;
}
