// Arbitrary bytes as a tag block. A block that reads completely must write back to bytes that read
// into an equal handle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vandrel/metadata/TagMetadata.h>

namespace {

// Input that reads successfully is written out, read into a second handle and written again.
// Handles are compared through their written bytes, and any mismatch or failed step aborts so that
// the fuzzer records a crash.
std::string writeBlock(const MetadataHandle* h) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (f == nullptr) std::abort();
  if (Mwrite_metadata(h, f) != MSUCCESS) std::abort();
  // Closing flushes the stream and settles data and size, so it must precede the copy.
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

int readBlock(MetadataHandle* h, const void* data, std::size_t size) {
  // fmemopen may refuse a zero size, which would abort below.
  if (size == 0) return MFAIL;
  FILE* f = fmemopen(const_cast<void*>(data), size, "rb");
  if (f == nullptr) std::abort();
  const int r = Mread_metadata(h, f);
  std::fclose(f);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  MetadataHandle h;
  Minit(&h);
  const int r = readBlock(&h, data, size);
  // The end tag must be last, e.g. index 4 of 5 tags.
  if (r == MSUCCESS && Mget_index(&h, "IMAGE::EOM") == h.numTags - 1) {
    const std::string first = writeBlock(&h);
    MetadataHandle again;
    Minit(&again);
    if (readBlock(&again, first.data(), first.size()) != MSUCCESS) std::abort();
    if (writeBlock(&again) != first) std::abort();
    Mdestroy(&again);
  }
  Mdestroy(&h);
  return 0;
}
