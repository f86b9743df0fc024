// JPEG 2000 bytes from outside (JP2 files and raw codestreams): opening them, then decoding
// windows of a few levels with OpenJPEG's threads off and small limits.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <vandrel/file/URL.h>
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/MemoryByteSource.h>
#include <vandrel/support/ThreadPool.h>

#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzing::installCopier();
    Vandrel::Support::Limits limits;
    limits.maxChunkBytes = 16 << 20;
    limits.maxRowBytes = 16 << 20;
    limits.maxDecodeBytes = 64 << 20;
    limits.maxSide = 1 << 20;
    Vandrel::Support::Limits::set(limits);
    Vandrel::Support::ThreadPool::setThreads(1);
    return true;
  }();
  (void)ready;
  try {
    auto bytes = std::make_shared<Vandrel::Support::MemoryByteSource>(data, size, "fuzz.jp2");
    auto source = Vandrel::Jpeg2000::open(bytes, Vandrel::URL("fuzz.jp2"));
    fuzzing::exercise(*source->imp());
  } catch (const Vandrel::Exception&) {
  }
  return 0;
}
