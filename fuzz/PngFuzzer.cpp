// PNG bytes from outside: opening them, then decoding windows. Each input is read as it is, then
// once more with its chunk checksums made right, so that mutations also reach the image data
// instead of stopping at the checksum test.
#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include <vandrel/png/PngFormat.h>

#include "RasterFuzz.h"

namespace {

// Walks the chunks after the signature and rewrites each checksum that fits in the bytes.
void fixChecksums(std::string& png) {
  auto* b = reinterpret_cast<unsigned char*>(&png[0]);
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint64_t length = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
    if (length > png.size() - at - 12) break;
    const uint32_t crc = uint32_t(::crc32(0L, b + at + 4, uInt(length + 4)));
    unsigned char* out = b + at + 8 + length;
    out[0] = static_cast<unsigned char>(crc >> 24), out[1] = static_cast<unsigned char>(crc >> 16);
    out[2] = static_cast<unsigned char>(crc >> 8), out[3] = static_cast<unsigned char>(crc);
    at += 12 + std::size_t(length);
  }
}

void run(const std::string& bytes) {
  try {
    auto source = Vandrel::Png::openBytes(bytes, "fuzz.png");
    fuzzing::exercise(*source->imp());
  } catch (const Vandrel::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::installCopier();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  run(bytes);
  fixChecksums(bytes);
  run(bytes);
  return 0;
}
