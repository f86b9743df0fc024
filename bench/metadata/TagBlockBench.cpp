// Tag blocks of 10^2 to 10^5 mixed tags written, read, copied and built, beside fwrite and fread of
// the same bytes and the allocations a handle of those tags needs (the floor no reader can beat).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/TagMetadata.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

/// glibc hands the top of its heap back to the system whenever more than 128 KiB of it is free, so
/// a loop that builds and frees a handle of 10^5 tags (some 20 MiB of small blocks) otherwise pays
/// for faulting all of it in again on every repetition, and the floor and the reader both measure
/// page faults rather than allocation. The heap is kept for the whole run, as a long-lived program
/// reading many blocks would have it.
[[maybe_unused]] const bool kHeapKept = [] {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
  return true;
}();

/// A handle with `tags` tags of every type, one in nine a text, then the end tag; and its bytes.
struct Block {
  MetadataHandle h;
  std::string bytes;

  explicit Block(int tags) {
    Minit(&h);
    const double values[8] = {1.5, -2, 3, 4, 5, 6, 7, 8};
    const int types[] = {TYPE_BYTE,  TYPE_SHORT,  TYPE_LONG,  TYPE_FLOAT, TYPE_DOUBLE,
                         TYPE_SBYTE, TYPE_SSHORT, TYPE_SLONG, TYPE_ASCII};
    for (int i = 0; i < tags; ++i) {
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

const Block& block(int tags) {
  static std::map<int, std::unique_ptr<Block>> blocks;
  auto& b = blocks[tags];
  if (!b) b = std::make_unique<Block>(tags);
  return *b;
}

FILE* fileWith(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  return f;
}

void perTag(benchmark::State& state, int tags, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * tags);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_TagBlockWrite(benchmark::State& state) {
  const Block& b = block(static_cast<int>(state.range(0)));
  FILE* f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    if (Mwrite_metadata(&b.h, f) != MSUCCESS) state.SkipWithError("write failed");
    std::fflush(f);
  }
  perTag(state, static_cast<int>(state.range(0)), b.bytes.size());
  std::fclose(f);
}

void BM_FwriteBaseline(benchmark::State& state) {
  const Block& b = block(static_cast<int>(state.range(0)));
  FILE* f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    std::fwrite(b.bytes.data(), 1, b.bytes.size(), f);
    std::fflush(f);
  }
  perTag(state, static_cast<int>(state.range(0)), b.bytes.size());
  std::fclose(f);
}

void BM_TagBlockRead(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const Block& b = block(tags);
  FILE* f = fileWith(b.bytes);
  for (auto _ : state) {
    std::rewind(f);
    MetadataHandle h;
    Minit(&h);
    if (Mread_metadata(&h, f) != MSUCCESS || h.numTags != tags + 2) state.SkipWithError("read failed");
    Mdestroy(&h);
  }
  perTag(state, tags, b.bytes.size());
  std::fclose(f);
}

void BM_FreadBaseline(benchmark::State& state) {
  const Block& b = block(static_cast<int>(state.range(0)));
  FILE* f = fileWith(b.bytes);
  std::vector<char> into(b.bytes.size());
  for (auto _ : state) {
    std::rewind(f);
    benchmark::DoNotOptimize(std::fread(into.data(), 1, into.size(), f));
    benchmark::ClobberMemory();
  }
  perTag(state, static_cast<int>(state.range(0)), b.bytes.size());
  std::fclose(f);
}

/// What any reader must do for the public structure: the table, and per tag a copy of its key and
/// of its values (for a text tag an array of text pointers and a copy of each text), then release
/// it all again as Mdestroy does.
void BM_AllocationFloor(benchmark::State& state) {
  const Block& b = block(static_cast<int>(state.range(0)));
  const MetadataHandle& src = b.h;
  std::vector<void*> owned;
  owned.reserve(static_cast<std::size_t>(src.numTags) * 3);
  auto copyOf = [](const void* p, std::size_t n) {
    void* c = std::malloc(n);
    std::memcpy(c, p, n);
    return c;
  };
  for (auto _ : state) {
    owned.clear();
    auto* table = static_cast<MetadataTag*>(std::calloc(static_cast<std::size_t>(src.capacity), sizeof(MetadataTag)));
    for (int i = 0; i < src.capacity; ++i) {
      const MetadataTag& t = src.tags[i];
      if (t.key == nullptr) continue;
      table[i] = t;
      table[i].key = static_cast<char*>(copyOf(t.key, std::strlen(t.key) + 1));
      owned.push_back(table[i].key);
      if (t.type == TYPE_ASCII) {
        auto** texts = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<std::size_t>(t.numValues)));
        for (int k = 0; k < t.numValues; ++k) {
          texts[k] = static_cast<char*>(copyOf(t.texts[k], std::strlen(t.texts[k]) + 1));
          owned.push_back(texts[k]);
        }
        table[i].texts = texts;
        owned.push_back(texts);
      } else if (t.values != nullptr) {
        const std::size_t size = t.type == TYPE_DOUBLE                                                 ? 8
                                 : t.type == TYPE_LONG || t.type == TYPE_SLONG || t.type == TYPE_FLOAT ? 4
                                 : t.type == TYPE_SHORT || t.type == TYPE_SSHORT                       ? 2
                                                                                                       : 1;
        table[i].values = copyOf(t.values, size * static_cast<std::size_t>(t.numValues));
        owned.push_back(table[i].values);
      }
    }
    benchmark::DoNotOptimize(table);
    benchmark::ClobberMemory();
    for (void* p : owned) std::free(p);
    std::free(table);
  }
  perTag(state, static_cast<int>(state.range(0)), b.bytes.size());
}

/// A handle of `tags` one-byte tags, as copying and building use them.
struct ByteTags {
  MetadataHandle h;
  std::vector<std::string> keys;
  explicit ByteTags(int tags) {
    Minit(&h);
    const unsigned char v = 7;
    const int one = 1;
    for (int i = 0; i < tags; ++i) keys.push_back("IMAGE::TAG_" + std::to_string(i));
    for (const std::string& k : keys) Mset_tag(&h, k.c_str(), TYPE_BYTE, 1, &one, &v);
  }
  ~ByteTags() { Mdestroy(&h); }
};

void BM_CopyMetadata(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const ByteTags src(tags);
  for (auto _ : state) {
    MetadataHandle h;
    Minit(&h);
    Mcopy_metadata(&h, &src.h);
    if (h.numTags != tags + 1) state.SkipWithError("copy failed");
    Mdestroy(&h);
  }
  perTag(state, tags, 0);
}

void BM_SetTagBuild(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < tags; ++i) keys.push_back("IMAGE::TAG_" + std::to_string(i));
  const unsigned char v = 7;
  const int one = 1;
  for (auto _ : state) {
    MetadataHandle h;
    Minit(&h);
    for (const std::string& k : keys) Mset_tag(&h, k.c_str(), TYPE_BYTE, 1, &one, &v);
    if (h.numTags != tags + 1) state.SkipWithError("build failed");
    Mdestroy(&h);
  }
  perTag(state, tags, 0);
}

void scaling(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000, 10000, 100000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TagBlockWrite)->Apply(scaling);
BENCHMARK(BM_FwriteBaseline)->Apply(scaling);
BENCHMARK(BM_TagBlockRead)->Apply(scaling);
BENCHMARK(BM_FreadBaseline)->Apply(scaling);
BENCHMARK(BM_AllocationFloor)->Apply(scaling);
BENCHMARK(BM_CopyMetadata)->Apply(scaling);
BENCHMARK(BM_SetTagBuild)->Apply(scaling);

}  // namespace
