// Writing and reading a tag block of 1000 mixed tags through FILE streams, beside fwrite and fread
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/TagMetadata.h>

namespace {

constexpr int kTags = 1000;

/// A handle with kTags tags of every type, about one in nine a text, then the end tag.
struct Block {
  MetadataHandle h;
  std::string bytes;

  Block() {
    Minit(&h);
    const double values[8] = {1.5, -2, 3, 4, 5, 6, 7, 8};
    const int types[] = {TYPE_BYTE,  TYPE_SHORT,  TYPE_LONG,  TYPE_FLOAT, TYPE_DOUBLE,
                         TYPE_SBYTE, TYPE_SSHORT, TYPE_SLONG, TYPE_ASCII};
    for (int i = 0; i < kTags; ++i) {
      const std::string key = "IMAGE::TAG_" + std::to_string(i);
      const int type = types[i % 9];
      const int dims[2] = {1 + i % 4, 1 + i % 2};
      const std::string text = "a text value number " + std::to_string(i);
      Mset_tag(&h, key.c_str(), type, 1 + i % 2, dims,
               type == TYPE_ASCII ? static_cast<const void*>(text.c_str()) : static_cast<const void*>(values));
    }
    set_eom_tag(&h);
    FILE* f = std::tmpfile();
    Mwrite_metadata(&h, f);
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(&bytes[0], 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  ~Block() { Mdestroy(&h); }
};

const Block& block() {
  static const Block b;
  return b;
}

FILE* fileWith(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  return f;
}

void BM_TagBlockWrite(benchmark::State& state) {
  const Block& b = block();
  FILE* f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    if (Mwrite_metadata(&b.h, f) != MSUCCESS) state.SkipWithError("write failed");
    std::fflush(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes.size()));
  std::fclose(f);
}

void BM_FwriteBaseline(benchmark::State& state) {
  const Block& b = block();
  FILE* f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    std::fwrite(b.bytes.data(), 1, b.bytes.size(), f);
    std::fflush(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes.size()));
  std::fclose(f);
}

void BM_TagBlockRead(benchmark::State& state) {
  const Block& b = block();
  FILE* f = fileWith(b.bytes);
  for (auto _ : state) {
    std::rewind(f);
    MetadataHandle h;
    Minit(&h);
    if (Mread_metadata(&h, f) != MSUCCESS || h.numTags != kTags + 2) state.SkipWithError("read failed");
    Mdestroy(&h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes.size()));
  std::fclose(f);
}

void BM_FreadBaseline(benchmark::State& state) {
  const Block& b = block();
  FILE* f = fileWith(b.bytes);
  std::vector<char> into(b.bytes.size());
  for (auto _ : state) {
    std::rewind(f);
    benchmark::DoNotOptimize(std::fread(into.data(), 1, into.size(), f));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes.size()));
  std::fclose(f);
}

BENCHMARK(BM_TagBlockWrite);
BENCHMARK(BM_FwriteBaseline);
BENCHMARK(BM_TagBlockRead);
BENCHMARK(BM_FreadBaseline);

}  // namespace
