#include <vandrel/metadata/TagMetadata.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/TagStore.h"

namespace Vandrel::tags {

namespace {

constexpr int kGrowth = 100;
constexpr const char* kEndKey = "IMAGE::EOM";

void releaseSlot(MetadataTag& t) {
  if (t.texts != nullptr)
    for (int32_t i = 0; i < t.numValues; ++i) std::free(t.texts[i]);
  std::free(t.texts);
  std::free(t.values);
  std::free(t.key);
  t.key = nullptr;
  t.texts = nullptr;
  t.values = nullptr;
  t.type = TYPE_UNKNOWN;
  t.numValues = -1;
  t.numDims = -1;
}

void clearSlot(MetadataTag& t) {
  std::memset(&t, 0, sizeof t);
  t.type = TYPE_UNKNOWN;
  t.numValues = -1;
  t.numDims = -1;
}

char* copyText(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  char* c = static_cast<char*>(std::malloc(n));
  if (c != nullptr) std::memcpy(c, s, n);
  return c;
}

/// A tag's key and storage, obtained before the table is touched so that a failure changes nothing
/// and `values` may even point into the tag being replaced.
struct Prepared {
  MetadataTag tag{};
  Prepared() { clearSlot(tag); }
  ~Prepared() { releaseSlot(tag); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
};

bool prepare(Prepared& p, const char* key, int type, int numDims, const int32_t* dims, const void* values) {
  MetadataTag& t = p.tag;
  int64_t count = 1;
  for (int i = 0; i < numDims; ++i) {
    if (dims[i] < 0) return false;
    count *= dims[i];
    if (count > std::numeric_limits<int32_t>::max()) return false;
  }
  t.key = copyText(key);
  if (t.key == nullptr) return false;
  t.type = type;
  t.numDims = numDims;
  for (int i = 0; i < numDims; ++i) t.dims[i] = dims[i];
  const int size = valueSize(type);
  if (type == TYPE_ASCII) {
    t.numValues = 0;  // raised as copies are made, so releasing frees exactly those
    t.texts = static_cast<char**>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(char*)));
    if (t.texts == nullptr) return false;
    for (int64_t i = 0; i < count; ++i) {
      char* c = copyText(static_cast<const char*>(values));
      if (c == nullptr) return false;
      t.texts[t.numValues++] = c;
    }
  } else if (size > 0 && count > 0) {
    const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    t.values = std::malloc(bytes);
    if (t.values == nullptr) return false;
    std::memcpy(t.values, values, bytes);
  }
  t.numValues = static_cast<int32_t>(count);
  return true;
}

int lowestFree(const MetadataHandle* h) {
  for (int i = 0; i < h->capacity; ++i)
    if (!inUse(h->tags[i])) return i;
  return -1;
}

bool grow(MetadataHandle* h) {
  if (h->capacity > std::numeric_limits<int32_t>::max() - kGrowth) return false;
  const int32_t capacity = h->capacity + kGrowth;
  auto* table =
      static_cast<MetadataTag*>(std::realloc(h->tags, static_cast<std::size_t>(capacity) * sizeof(MetadataTag)));
  if (table == nullptr) return false;
  for (int32_t i = h->capacity; i < capacity; ++i) clearSlot(table[i]);
  h->tags = table;
  h->capacity = capacity;
  return true;
}

int deleteSlot(MetadataHandle* h, int i) {
  releaseSlot(h->tags[i]);
  --h->numTags;
  return i;
}

}  // namespace

int valueSize(int type) {
  switch (type) {
    case TYPE_BYTE:
    case TYPE_SBYTE: return 1;
    case TYPE_SHORT:
    case TYPE_SSHORT: return 2;
    case TYPE_LONG:
    case TYPE_SLONG:
    case TYPE_FLOAT: return 4;
    case TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

int findWhole(const MetadataHandle* h, const char* key) {
  for (int i = 0; i < h->capacity; ++i)
    if (inUse(h->tags[i]) && std::strcmp(h->tags[i].key, key) == 0) return i;
  return -1;
}

int findPrefix(const MetadataHandle* h, const char* key) {
  for (int i = 0; i < h->capacity; ++i)
    if (inUse(h->tags[i]) && std::strncmp(h->tags[i].key, key, M_MAX_KEY_LENGTH) == 0) return i;
  return -1;
}

/// Where the keys and the free slots of one handle are, for a run of stores that would otherwise
/// scan the whole table each time (reading a block). It gives the same slots the scans give.
class SlotIndex {
 public:
  explicit SlotIndex(const MetadataHandle* h) {
    slots.reserve(static_cast<std::size_t>(h->capacity));
    for (int i = 0; i < h->capacity; ++i) {
      if (inUse(h->tags[i]))
        slots[h->tags[i].key].push_back(i);
      else
        free.push(i);
    }
  }

  /// Removes and returns the slots whose key equals `key`. Call it before those keys are freed:
  /// the index refers to the handle's own key texts.
  std::vector<int> takeMatching(const char* key) {
    const auto it = slots.find(key);
    if (it == slots.end()) return {};
    std::vector<int> found = std::move(it->second);
    slots.erase(it);
    return found;
  }
  void freed(int i) { free.push(i); }
  int lowestFree() const { return free.empty() ? -1 : free.top(); }
  void grown(int from, int to) {
    for (int i = from; i < to; ++i) free.push(i);
  }
  /// `i` is the slot lowestFree() gave.
  void stored(int i, const char* key) {
    free.pop();
    slots[key].push_back(i);
  }

 private:
  std::unordered_map<std::string_view, std::vector<int>> slots;
  std::priority_queue<int, std::vector<int>, std::greater<int>> free;
};

int storeTag(MetadataHandle* h, const char* key, int type, int numDims, const int32_t* dims, const void* values,
             SlotIndex* index) {
  static const char kNoText[] = "";
  if (values == nullptr) values = kNoText;  // only reached for the types and counts that read nothing
  Prepared p;
  if (!prepare(p, key, type, numDims, dims, values)) return MFAIL;
  // From here on only the copy of the key is used: `key` may be the key of a slot deleted now.
  if (index != nullptr) {
    for (int i : index->takeMatching(p.tag.key)) {
      deleteSlot(h, i);
      index->freed(i);
    }
  } else {
    for (int i = findWhole(h, p.tag.key); i >= 0; i = findWhole(h, p.tag.key)) deleteSlot(h, i);
  }
  int slot = index != nullptr ? index->lowestFree() : lowestFree(h);
  if (slot < 0) {
    slot = h->capacity;
    if (!grow(h)) return MALL_TAGS_USED;
    if (index != nullptr) index->grown(slot, h->capacity);
  }
  h->tags[slot] = p.tag;
  clearSlot(p.tag);
  ++h->numTags;
  if (index != nullptr) index->stored(slot, h->tags[slot].key);
  return slot;
}

}  // namespace Vandrel::tags

using namespace Vandrel::tags;

namespace {

// Every entry point runs its body through this, so nothing is thrown across the C boundary.
template <class F>
auto guarded(decltype(std::declval<F>()()) onError, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return onError;
  }
}

template <class F>
void guardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// ---- writing ----

void putU16(std::string& b, uint32_t v) {
  const char x[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  b.append(x, 2);
}

void putU32(std::string& b, uint32_t v) {
  const char x[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  b.append(x, 4);
}

/// The values most significant byte first, written straight into the grown buffer.
void putValues(std::string& b, const MetadataTag& t) {
  if (t.type == TYPE_ASCII) {
    for (int32_t i = 0; i < t.numValues; ++i) b.append(t.texts[i], std::strlen(t.texts[i]) + 1);
    return;
  }
  const int size = valueSize(t.type);
  if (size == 0 || t.numValues <= 0) return;
  const std::size_t n = static_cast<std::size_t>(t.numValues);
  const auto* v = static_cast<const unsigned char*>(t.values);
  if (size == 1) {
    b.append(reinterpret_cast<const char*>(v), n);
    return;
  }
  const std::size_t at = b.size();
  b.resize(at + n * static_cast<std::size_t>(size));
  auto* o = reinterpret_cast<unsigned char*>(&b[at]);
  for (std::size_t i = 0; i < n; ++i, v += size, o += size) {
    uint64_t x;
    if (size == 2) {
      uint16_t y;
      std::memcpy(&y, v, 2);
      x = y;
    } else if (size == 4) {
      uint32_t y;
      std::memcpy(&y, v, 4);
      x = y;
    } else {
      std::memcpy(&x, v, 8);
    }
    for (int k = 0; k < size; ++k) o[k] = static_cast<unsigned char>(x >> (8 * (size - 1 - k)));
  }
}

bool writeAll(FILE* out, const std::string& b) { return std::fwrite(b.data(), 1, b.size(), out) == b.size(); }

// ---- reading ----

class BlockReader {
 public:
  explicit BlockReader(FILE* f) : in(f) {}

  bool byte(unsigned char& v) {
    const int c = std::getc(in);
    if (c == EOF) return false;
    v = static_cast<unsigned char>(c);
    return true;
  }
  bool u16(uint16_t& v) {
    unsigned char b[2];
    if (std::fread(b, 1, 2, in) != 2) return false;
    v = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
  }
  bool u32(uint32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, in) != 4) return false;
    v = be32(b);
    return true;
  }
  bool u32x3(uint32_t& a, uint32_t& b, uint32_t& c) {
    unsigned char x[12];
    if (std::fread(x, 1, 12, in) != 12) return false;
    a = be32(x);
    b = be32(x + 4);
    c = be32(x + 8);
    return true;
  }
  /// Up to the NUL, at most `limit` characters.
  bool text(std::string& s, std::size_t limit) {
    s.clear();
    for (;;) {
      const int c = std::getc(in);
      if (c == EOF) return false;
      if (c == 0) return true;
      if (s.size() >= limit) return false;
      s += static_cast<char>(c);
    }
  }
  /// `count` values of `size` bytes, most significant byte first, into host order. Memory grows
  /// with the bytes actually read, so a damaged count ends at the end of the stream.
  bool numbers(std::vector<unsigned char>& v, int32_t count, int size) {
    const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    constexpr std::size_t kChunk = 64 * 1024;
    v.clear();
    while (v.size() < total) {
      const std::size_t have = v.size();
      const std::size_t n = std::min(kChunk, total - have);
      v.resize(have + n);
      if (std::fread(v.data() + have, 1, n, in) != n) return false;
    }
    for (std::size_t i = 0; i < total; i += static_cast<std::size_t>(size)) toHost(v.data() + i, size);
    return true;
  }

 private:
  static uint32_t be32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
  }
  static void toHost(unsigned char* p, int size) {
    switch (size) {
      case 2: {
        const uint16_t x = static_cast<uint16_t>(p[0] << 8 | p[1]);
        std::memcpy(p, &x, 2);
      } break;
      case 4: {
        const uint32_t x = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | p[3];
        std::memcpy(p, &x, 4);
      } break;
      case 8: {
        uint64_t x = 0;
        for (int i = 0; i < 8; ++i) x = x << 8 | p[i];
        std::memcpy(p, &x, 8);
      } break;
      default: break;
    }
  }

  FILE* in;
};

int readRecords(MetadataHandle* h, BlockReader& r) {
  SlotIndex index(h);
  std::string key;
  std::string text;
  std::vector<unsigned char> numbers;
  for (;;) {
    uint32_t length, type, numValues, numDims;
    if (!r.u32(length)) return MFAIL;
    if (!r.text(key, M_MAX_KEY_LENGTH)) return MFAIL;
    if (!r.u32x3(type, numValues, numDims)) return MFAIL;
    if (numDims > 2) return MBAD_STORED_DIMENSION_COUNT;  // negative ones included
    uint32_t raw[2] = {0, 0};
    for (uint32_t i = 0; i < numDims; ++i)
      if (!r.u32(raw[i])) return MFAIL;
    // The writer always stores the product of the dimensions; anything else is a damaged record.
    if (raw[0] > INT32_MAX || raw[1] > INT32_MAX || numValues > INT32_MAX) return MFAIL;
    uint64_t product = 1;
    for (uint32_t i = 0; i < numDims; ++i) product *= raw[i];
    if (product != numValues) return MFAIL;
    const int32_t dims[2] = {static_cast<int32_t>(raw[0]), static_cast<int32_t>(raw[1])};
    const int t = static_cast<int>(static_cast<int32_t>(type));
    const int size = valueSize(t);
    if (t == TYPE_ASCII) {
      if (static_cast<int32_t>(numValues) > kMaxReadValues) return MFAIL;
      text.clear();
      for (uint32_t i = 0; i < numValues; ++i)
        if (!r.text(text, kMaxReadBytes)) return MFAIL;
      // Every value is stored as a copy of the last text.
      if (static_cast<uint64_t>(numValues) * (text.size() + 1) > kMaxReadBytes) return MFAIL;
      storeTag(h, key.c_str(), t, static_cast<int>(numDims), dims, text.c_str(), &index);
    } else if (size > 0) {
      if (static_cast<int32_t>(numValues) > kMaxReadValues) return MFAIL;
      if (!r.numbers(numbers, static_cast<int32_t>(numValues), size)) return MFAIL;
      storeTag(h, key.c_str(), t, static_cast<int>(numDims), dims, numbers.data(), &index);
    }
    if (key == kEndKey) return MSUCCESS;
  }
}

void printSlot(int index, const MetadataTag& t) {
  for (int32_t i = 0; i < t.numValues; ++i) {
    if (i == 0)
      std::printf(" %d", index);
    else
      std::printf(" ");
    const auto* v = static_cast<const unsigned char*>(t.values);
    switch (t.type) {
      case TYPE_BYTE: std::printf("\tTYPE_BYTE\t%d\t\t%s \n", v[i], t.key); break;
      case TYPE_SHORT: {
        uint16_t x;
        std::memcpy(&x, v + 2 * i, 2);
        std::printf("\tTYPE_SHORT\t%d\t\t%s \n", x, t.key);
      } break;
      case TYPE_LONG: {
        int32_t x;
        std::memcpy(&x, v + 4 * i, 4);
        std::printf("\tTYPE_LONG\t%ld\t\t%s \n", static_cast<long>(x), t.key);
      } break;
      case TYPE_ASCII: std::printf("\tTYPE_ASCII\t%s\t%s \n", t.texts[i], t.key); break;
      case TYPE_FLOAT: {
        float x;
        std::memcpy(&x, v + 4 * i, 4);
        std::printf("\tTYPE_FLOAT\t%f\t\t%s \n", static_cast<double>(x), t.key);
      } break;
      case TYPE_DOUBLE: {
        double x;
        std::memcpy(&x, v + 8 * i, 8);
        std::printf("\tTYPE_DOUBLE\t%lf\t%s \n", x, t.key);
      } break;
      case TYPE_SBYTE: std::printf("\tTYPE_SBYTE\t%d\t\t%s \n", static_cast<signed char>(v[i]), t.key); break;
      case TYPE_SSHORT: {
        short x;
        std::memcpy(&x, v + 2 * i, 2);
        std::printf("\tTYPE_SSHORT\t%hd\t\t%s \n", x, t.key);
      } break;
      case TYPE_SLONG: {
        int32_t x;
        std::memcpy(&x, v + 4 * i, 4);
        std::printf("\tTYPE_SLONG\t%ld\t\t%s \n", static_cast<long>(x), t.key);
      } break;
      default: std::printf(" Error: TYPE UNKNOWN  "); break;
    }
    std::fflush(stdout);
  }
}

}  // namespace

extern "C" {

void Minit(MetadataHandle* h) {
  if (h == nullptr) return;
  guardedVoid([&] {
    h->version = 1;
    h->minorVersion = 0;
    h->numTags = 0;
    h->capacity = 0;
    h->tags = nullptr;
    h->state = -1;
    if (!grow(h)) return;
    h->state = 0;
    const int32_t one = 1;
    const uint16_t value = 1;
    storeTag(h, "IMAGE::SOM", TYPE_SHORT, 1, &one, &value);
  });
}

void Mdestroy(MetadataHandle* h) {
  if (h == nullptr) return;
  guardedVoid([&] {
    for (int i = 0; i < h->capacity && h->tags != nullptr; ++i) releaseSlot(h->tags[i]);
    std::free(h->tags);
    h->tags = nullptr;
    h->capacity = 0;
    h->numTags = 0;
    h->state = -1;
  });
}

int Mis_initialized(const MetadataHandle* h) {
  if (h == nullptr) return MUNINITIALIZED_POINTER;
  return initialized(h) ? MSUCCESS : MFAIL;
}

int Mset_tag(MetadataHandle* h, const char* key, int type, int numDims, const int* dims, const void* values) {
  if (h == nullptr || key == nullptr || values == nullptr || (numDims > 0 && dims == nullptr))
    return MUNINITIALIZED_POINTER;
  if (numDims < 0 || numDims > 2) return MBAD_DIMENSION_COUNT;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (std::strlen(key) > M_MAX_KEY_LENGTH) return MFAIL;
  return guarded(MFAIL, [&] {
    int32_t d[2] = {0, 0};
    for (int i = 0; i < numDims; ++i) d[i] = dims[i];
    return storeTag(h, key, type, numDims, d, values);
  });
}

int Mdelete_tag(MetadataHandle* h, const char* key) {
  if (h == nullptr || key == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (h->capacity < 1) return MFAIL;
  const int i = findPrefix(h, key);
  return i < 0 ? MFAIL : deleteSlot(h, i);
}

int Mcopy_tag(MetadataHandle* dst, const MetadataHandle* src, const char* key) {
  if (dst == nullptr || src == nullptr || key == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(dst) || !initialized(src)) return MMETADATA_NOT_FOUND;
  if (src->capacity < 1) return MFAIL;
  return guarded(MFAIL, [&] {
    const int i = findWhole(src, key);
    if (i < 0) return static_cast<int>(MFAIL);
    const MetadataTag& t = src->tags[i];
    const void* values = t.values;
    if (t.type == TYPE_ASCII) values = t.numValues > 0 ? t.texts[0] : "";
    // Types without values are copied too: storeTag takes a null value pointer for them.
    return storeTag(dst, t.key, t.type, t.numDims, t.dims, values);
  });
}

void Mcopy_metadata(MetadataHandle* dst, const MetadataHandle* src) {
  if (dst == nullptr || src == nullptr || !initialized(dst) || !initialized(src)) return;
  guardedVoid([&] {
    for (int i = 0; i < src->capacity; ++i) {
      const char* key = src->tags[i].key;
      if (key == nullptr || std::strcmp(key, "IMAGE::SOM") == 0 || std::strcmp(key, kEndKey) == 0) continue;
      // The key may belong to the slot being replaced when both handles are the same.
      const std::string k(key);
      Mcopy_tag(dst, src, k.c_str());
    }
  });
}

int Mget_value(const MetadataHandle* h, const char* key, void* destination) {
  if (h == nullptr || key == nullptr || destination == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (h->capacity < 1) return MFAIL;
  const int i = findWhole(h, key);
  if (i < 0) return MFAIL;
  const MetadataTag& t = h->tags[i];
  if (t.type == TYPE_ASCII) {
    auto** out = static_cast<char**>(destination);
    for (int32_t k = 0; k < t.numValues; ++k) {
      out[k] = copyText(t.texts[k]);
      if (out[k] == nullptr) {
        for (int32_t j = 0; j < k; ++j) {
          std::free(out[j]);
          out[j] = nullptr;
        }
        return MFAIL;
      }
    }
    return i;
  }
  const int size = valueSize(t.type);
  if (size > 0 && t.numValues > 0)
    std::memcpy(destination, t.values, static_cast<std::size_t>(t.numValues) * static_cast<std::size_t>(size));
  return i;
}

int Mget_value_size(const MetadataHandle* h, const char* key, int* numDims, int** dims) {
  if (h == nullptr || key == nullptr || numDims == nullptr || dims == nullptr || *dims == nullptr)
    return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (h->capacity < 1) return MFAIL;
  const int i = findPrefix(h, key);
  if (i < 0) return MFAIL;
  const MetadataTag& t = h->tags[i];
  *numDims = t.numDims;
  for (int k = 0; k < t.numDims && k < 2; ++k) (*dims)[k] = t.dims[k];
  return MSUCCESS;
}

int Mget_value_type(const MetadataHandle* h, const char* key, int* type) {
  if (h == nullptr || key == nullptr || type == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  const int i = findPrefix(h, key);
  if (i < 0) return MFAIL;
  *type = h->tags[i].type;
  return MSUCCESS;
}

int Mget_index(const MetadataHandle* h, const char* key) {
  if (h == nullptr || key == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (h->capacity < 1) return MFAIL;
  const int i = findPrefix(h, key);
  return i < 0 ? MFAIL : i;
}

int Mget_num_keys(const MetadataHandle* h) { return h == nullptr ? MMETADATA_NOT_FOUND : h->numTags; }

const char* Mget_key_n(const MetadataHandle* h, int n) {
  if (h == nullptr || !initialized(h) || n < 0 || n >= h->capacity) return nullptr;
  return h->tags[n].key;
}

int Mfind_keys(const MetadataHandle* h, const char* part, int** indices) {
  if (h == nullptr || part == nullptr || indices == nullptr || *indices == nullptr || !initialized(h) ||
      part[0] == '\0')
    return 0;
  int found = 0;
  for (int i = 0; i < h->capacity; ++i)
    if (inUse(h->tags[i]) && std::strstr(h->tags[i].key, part) != nullptr) (*indices)[found++] = i;
  return found;
}

int Mrename_key(MetadataHandle* h, const char* oldKey, const char* newKey) {
  if (h == nullptr || oldKey == nullptr || newKey == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (Mget_index(h, newKey) >= 0) return MTAG_EXISTS;
  if (Mget_index(h, oldKey) < 0) return MFAIL;
  const int i = findWhole(h, oldKey);
  if (i < 0 || std::strlen(newKey) > M_MAX_KEY_LENGTH) return MFAIL;
  char* copy = copyText(newKey);
  if (copy == nullptr) return MFAIL;
  std::free(h->tags[i].key);
  h->tags[i].key = copy;
  return MSUCCESS;
}

int Mwrite_metadata(const MetadataHandle* h, FILE* out) {
  if (h == nullptr || out == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  return guarded(MFAIL, [&] {
    // Records are gathered and handed to the stream in pieces of about 64 KiB.
    constexpr std::size_t kFlushAt = 64 * 1024;
    std::string b;
    b.reserve(kFlushAt + 256);
    b += '\xFF';
    b += '\xD1';
    putU16(b, h->version);
    putU16(b, h->minorVersion);
    for (int i = 0; i < h->capacity; ++i) {
      const MetadataTag& t = h->tags[i];
      if (!inUse(t)) continue;
      const std::size_t keyLength = std::strlen(t.key);
      putU32(b, static_cast<uint32_t>(keyLength + 12 + 4 * static_cast<std::size_t>(t.numDims)));
      b.append(t.key, keyLength + 1);
      putU32(b, static_cast<uint32_t>(t.type));
      putU32(b, static_cast<uint32_t>(t.numValues));
      putU32(b, static_cast<uint32_t>(t.numDims));
      for (int k = 0; k < t.numDims; ++k) putU32(b, static_cast<uint32_t>(t.dims[k]));
      putValues(b, t);
      if (b.size() >= kFlushAt) {
        if (!writeAll(out, b)) return static_cast<int>(MFAIL);
        b.clear();
      }
    }
    b += '\xFF';
    b += '\xD2';
    return static_cast<int>(writeAll(out, b) ? MSUCCESS : MFAIL);
  });
}

int Mread_metadata(MetadataHandle* h, FILE* in) {
  if (h == nullptr || in == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  return guarded(MFAIL, [&] {
    BlockReader r(in);
    unsigned char b;
    if (!r.byte(b) || b != 0xFF) return static_cast<int>(MFAIL);
    if (!r.byte(b)) return static_cast<int>(MFAIL);
    if (b != 0xD1) return static_cast<int>(MMETADATA_NOT_FOUND);
    uint16_t version, minor;
    if (!r.u16(version) || !r.u16(minor)) return static_cast<int>(MFAIL);
    if (static_cast<int16_t>(version) > 1) return static_cast<int>(MVERSION_INCOMPATIBLE);
    return readRecords(h, r);
  });
}

void Mprint(const MetadataHandle* h) {
  if (h == nullptr || !initialized(h)) return;
  for (int i = 0; i < h->capacity; ++i)
    if (inUse(h->tags[i]) && h->tags[i].numValues > 0) printSlot(i, h->tags[i]);
}

void result_code(int code) {
  switch (code) {
    case MSUCCESS: std::printf("MSUCCESS"); break;
    case MFAIL: std::printf("MFAIL (and/or MTAG_NOT_FOUND)"); break;
    case MTAG_EXISTS: std::printf("MTAG_EXISTS"); break;
    case MALL_TAGS_USED: std::printf("MALL_TAGS_USED"); break;
    case MMETADATA_NOT_FOUND: std::printf("MMETADATA_NOT_FOUND"); break;
    case MVERSION_INCOMPATIBLE: std::printf("MVERSION_INCOMPATIBLE"); break;
    case MUNINITIALIZED_POINTER: std::printf("MUNINITIALIZED_POINTER"); break;
    default: std::printf("Tag # %d", code); break;
  }
  std::fflush(stdout);
}

const char* result_tag_type(int type) {
  static const char* const names[] = {"TYPE_BYTE",   "TYPE_SHORT", "TYPE_LONG",   "TYPE_RATIONAL",
                                      "TYPE_ASCII",  "TYPE_FLOAT", "TYPE_DOUBLE", "TYPE_SBYTE",
                                      "TYPE_SSHORT", "TYPE_SLONG", "TYPE_UNKNOWN"};
  if (type < 1 || type > 11) return "Error: tag_type unknown.";
  return names[type - 1];
}

}  // extern "C"
