// WebP bytes from outside: opening them, then decoding windows, within small limits.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <vandrel/file/URL.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/webp/WebpFormat.h>

#include "RasterFuzz.h"

// Opens each input from memory as WebP and decodes small windows of it; a library exception counts
// as an accepted refusal, so the run still returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static's initializer runs once, on the first input, so the copier and limits are set
  // before anything is opened.
  static const bool ready = [] {
    fuzzing::installCopier();
    Vandrel::Support::Limits limits;
    limits.maxChunkBytes = 16 << 20;
    limits.maxRowBytes = 16 << 20;
    limits.maxDecodeBytes = 64 << 20;
    Vandrel::Support::Limits::set(limits);
    return true;
  }();
  (void)ready;
  try {
    auto bytes = std::make_shared<Vandrel::Support::MemoryByteSource>(data, size, "fuzz.webp");
    auto source = Vandrel::Webp::open(bytes, Vandrel::URL("fuzz.webp"));
    fuzzing::exercise(*source->imp());
  } catch (const Vandrel::Exception&) {
  }
  return 0;
}
