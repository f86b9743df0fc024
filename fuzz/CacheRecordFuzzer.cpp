// The record files of the persistent block cache (an object's ETag, size and time of checking).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DiskBlockCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Vandrel::Support::DiskBlockCache::Record r;
  if (Vandrel::Support::DiskBlockCache::parseRecord(bytes, r) && (r.etag.empty() || r.etag.size() > 1024)) std::abort();
  return 0;
}
