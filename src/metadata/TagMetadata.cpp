#include <vandrel/metadata/TagMetadata.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "metadata/TagStore.h"
#include "platform/Files.h"

// One lock for a whole block, then the stream's unlocked byte reads.
#if defined(_WIN32)
#define VD_LOCK_FILE _lock_file
#define VD_UNLOCK_FILE _unlock_file
#define VD_GETC_UNLOCKED _getc_nolock
#else
#define VD_LOCK_FILE flockfile
#define VD_UNLOCK_FILE funlockfile
#define VD_GETC_UNLOCKED getc_unlocked
#endif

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

char* copyText(const char* s, std::size_t n) {
  char* c = static_cast<char*>(std::malloc(n + 1));
  if (c != nullptr) {
    std::memcpy(c, s, n);
    c[n] = '\0';
  }
  return c;
}

char* copyText(const char* s) { return copyText(s, std::strlen(s)); }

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
    const char* text = static_cast<const char*>(values);
    const std::size_t length = std::strlen(text);
    for (int64_t i = 0; i < count; ++i) {
      char* c = copyText(text, length);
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

/// Slots the table really has room for. The visible capacity grows 100 slots at a time, but the
/// table behind it doubles, so a handle of n tags is reallocated O(log n) times, not n / 100.
int64_t roomFor(int64_t capacity) {
  int64_t room = kGrowth;
  while (room < capacity) room *= 2;
  return room;
}

bool grow(MetadataHandle* h) {
  if (h->capacity > std::numeric_limits<int32_t>::max() - kGrowth) return false;
  const int32_t capacity = h->capacity + kGrowth;
  if (h->tags == nullptr || roomFor(capacity) > roomFor(h->capacity)) {
    const int64_t room = std::min<int64_t>(roomFor(capacity), std::numeric_limits<int32_t>::max());
    auto* table =
        static_cast<MetadataTag*>(std::realloc(h->tags, static_cast<std::size_t>(room) * sizeof(MetadataTag)));
    if (table == nullptr) return false;
    h->tags = table;
  }
  for (int32_t i = h->capacity; i < capacity; ++i) clearSlot(h->tags[i]);
  h->capacity = capacity;
  return true;
}

/// A hash of a key of `length` bytes, eight at a time.
uint32_t hashKey(const char* key, std::size_t length) {
  uint64_t x = 0x9E3779B97F4A7C15u ^ length;
  for (; length >= 8; key += 8, length -= 8) {
    uint64_t w;
    std::memcpy(&w, key, 8);
    x = (x ^ w) * 0xFF51AFD7ED558CCDu;
    x ^= x >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, key, length);
  x = (x ^ w) * 0xC4CEB9FE1A85EC53u;
  x ^= x >> 29;
  return static_cast<uint32_t>(x ^ x >> 32);
}

uint32_t hashKey(const char* key) { return hashKey(key, std::strlen(key)); }

}  // namespace

void deleteSlot(MetadataHandle* h, int i) {
  releaseSlot(h->tags[i]);
  --h->numTags;
}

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
/// scan the whole table each time (reading a block, copying a handle). It gives the slots the scans
/// give: an open-addressed table of (hash, slot) over the handle's own key texts, a cursor below
/// which every slot is in use except those on a small heap of freed ones.
class SlotIndex {
 public:
  explicit SlotIndex(const MetadataHandle* handle) : h(handle) {
    rehash(static_cast<std::size_t>(h->numTags > 0 ? h->numTags : 0));
    for (int i = 0; i < h->capacity; ++i)
      if (inUse(h->tags[i])) insert(hashKey(h->tags[i].key), i);
  }

  /// The lowest slot whose key equals `key`, or -1.
  int first(const char* key) const {
    const uint32_t hash = hashKey(key);
    int best = -1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t e = entries[at];
      if (e == kEmpty) return best;
      if (e != kGone && static_cast<uint32_t>(e >> 32) == hash) {
        const int slot = static_cast<int>(static_cast<uint32_t>(e) - 1);
        if ((best < 0 || slot < best) && std::strcmp(h->tags[slot].key, key) == 0) best = slot;
      }
    }
  }

  /// Frees every slot whose key equals `key` (which must not be one of those slots' keys); `hash`
  /// is hashKey(key).
  void deleteMatching(MetadataHandle* handle, const char* key, uint32_t hash) {
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t e = entries[at];
      if (e == kEmpty) return;
      if (e == kGone || static_cast<uint32_t>(e >> 32) != hash) continue;
      const int slot = static_cast<int>(static_cast<uint32_t>(e) - 1);
      if (std::strcmp(handle->tags[slot].key, key) != 0) continue;
      entries[at] = kGone;
      --live;
      deleteSlot(handle, slot);
      if (slot < cursor) freed.push(slot);
    }
  }

  /// The lowest free slot, or -1 when the table is full.
  int lowestFree() {
    while (cursor < h->capacity && inUse(h->tags[cursor])) ++cursor;
    int best = cursor < h->capacity ? cursor : -1;
    if (!freed.empty() && (best < 0 || freed.top() < best)) best = freed.top();
    return best;
  }

  /// Slot `i`, which lowestFree() gave, now holds a tag whose key hashes to `hash`.
  void stored(int i, uint32_t hash) {
    if (!freed.empty() && freed.top() == i) freed.pop();
    insert(hash, i);
  }

 private:
  static constexpr uint64_t kEmpty = 0;
  static constexpr uint64_t kGone = ~uint64_t(0);

  void insert(uint32_t hash, int slot) {
    if ((filled + 1) * 2 > entries.size()) rehash(live + 1);
    std::size_t at = hash & mask;
    while (entries[at] != kEmpty) at = (at + 1) & mask;
    entries[at] = static_cast<uint64_t>(hash) << 32 | (static_cast<uint32_t>(slot) + 1);
    ++filled;
    ++live;
  }

  void rehash(std::size_t keys) {
    std::size_t size = 16;
    while (size < 4 * keys) size *= 2;
    std::vector<uint64_t> old = std::move(entries);
    entries.assign(size, kEmpty);
    mask = size - 1;
    filled = live = 0;
    for (uint64_t e : old) {
      if (e == kEmpty || e == kGone) continue;
      std::size_t at = (e >> 32) & mask;
      while (entries[at] != kEmpty) at = (at + 1) & mask;
      entries[at] = e;
      ++filled;
      ++live;
    }
  }

  const MetadataHandle* h;
  std::vector<uint64_t> entries;
  std::size_t mask = 0;
  std::size_t filled = 0;  // entries not empty, removed ones included
  std::size_t live = 0;
  int cursor = 0;
  std::priority_queue<int, std::vector<int>, std::greater<int>> freed;
};

int storeTag(MetadataHandle* h, const char* key, int type, int numDims, const int32_t* dims, const void* values,
             SlotIndex* index) {
  static const char kNoText[] = "";
  if (values == nullptr) values = kNoText;  // only reached for the types and counts that read nothing
  Prepared p;
  if (!prepare(p, key, type, numDims, dims, values)) return MFAIL;
  // From here on only the copy of the key is used: `key` may be the key of a slot deleted now.
  int slot = -1;
  uint32_t hash = 0;
  if (index != nullptr) {
    hash = hashKey(p.tag.key);
    index->deleteMatching(h, p.tag.key, hash);
    slot = index->lowestFree();
  } else {
    // One pass: the lowest free slot once every same-named tag is gone.
    for (int i = 0; i < h->capacity; ++i) {
      if (!inUse(h->tags[i])) {
        if (slot < 0) slot = i;
      } else if (std::strcmp(h->tags[i].key, p.tag.key) == 0) {
        deleteSlot(h, i);
        if (slot < 0) slot = i;
      }
    }
  }
  if (slot < 0) {
    slot = h->capacity;
    if (!grow(h)) return MALL_TAGS_USED;
  }
  h->tags[slot] = p.tag;
  clearSlot(p.tag);
  ++h->numTags;
  if (index != nullptr) index->stored(slot, hash);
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

// ---- byte order ----

inline void putBE32(unsigned char* o, uint32_t v) {
  o[0] = static_cast<unsigned char>(v >> 24);
  o[1] = static_cast<unsigned char>(v >> 16);
  o[2] = static_cast<unsigned char>(v >> 8);
  o[3] = static_cast<unsigned char>(v);
}

inline uint32_t getBE32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

/// `count` values of `Size` bytes from host order to most significant byte first, or back (the
/// same reversal either way).
template <int Size>
void swapValues(unsigned char* out, const unsigned char* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += Size, out += Size) {
    if constexpr (Size == 2) {
      uint16_t x;
      std::memcpy(&x, in, 2);
      out[0] = static_cast<unsigned char>(x >> 8);
      out[1] = static_cast<unsigned char>(x);
    } else if constexpr (Size == 4) {
      uint32_t x;
      std::memcpy(&x, in, 4);
      putBE32(out, x);
    } else {
      uint64_t x;
      std::memcpy(&x, in, 8);
      putBE32(out, static_cast<uint32_t>(x >> 32));
      putBE32(out + 4, static_cast<uint32_t>(x));
    }
  }
}

/// Host-order values from their bytes most significant first.
template <int Size>
void fromBigEndian(unsigned char* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, p += Size) {
    if constexpr (Size == 2) {
      const uint16_t x = static_cast<uint16_t>(p[0] << 8 | p[1]);
      std::memcpy(p, &x, 2);
    } else if constexpr (Size == 4) {
      const uint32_t x = getBE32(p);
      std::memcpy(p, &x, 4);
    } else {
      const uint64_t x = static_cast<uint64_t>(getBE32(p)) << 32 | getBE32(p + 4);
      std::memcpy(p, &x, 8);
    }
  }
}

void fromBigEndian(unsigned char* p, std::size_t count, int size) {
  switch (size) {
    case 2: fromBigEndian<2>(p, count); break;
    case 4: fromBigEndian<4>(p, count); break;
    case 8: fromBigEndian<8>(p, count); break;
    default: break;
  }
}

// ---- writing ----

/// memcpy for the short runs of a record (keys, texts, fields), without the start-up cost a
/// general copy has for them: overlapping fixed-size copies, never outside either range.
inline void copyShort(unsigned char* o, const void* from, std::size_t n) {
  const auto* s = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(o + i, s + i, 16);
    std::memcpy(o + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(o, s, 8);
    std::memcpy(o + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(o, s, 4);
    std::memcpy(o + n - 4, s + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) o[i] = s[i];
  }
}

/// Records serialised into one fixed buffer, handed to the stream whenever it fills. A failed
/// hand-over sticks: everything after it is dropped and finish() reports it.
class BlockWriter {
 public:
  explicit BlockWriter(FILE* f) : out(f) {}

  /// Room for `n` bytes (at most kSize) at the returned pointer; commit() them when written.
  unsigned char* room(std::size_t n) {
    if (kSize - used < n) flush();
    return buffer + used;
  }
  void commit(std::size_t n) { used += n; }

  void put(const void* p, std::size_t n) {
    if (n <= kSize - used) {
      if (n <= 256)
        copyShort(buffer + used, p, n);
      else
        std::memcpy(buffer + used, p, n);
      used += n;
      return;
    }
    flush();
    if (n >= kSize) {
      if (ok) ok = Vandrel::platform::writeFile(out, p, n) == n;
    } else {
      std::memcpy(buffer, p, n);
      used = n;
    }
  }

  /// `count` values of `Size` bytes, most significant byte first.
  template <int Size>
  void putSwapped(const unsigned char* v, std::size_t count) {
    while (count > 0 && ok) {
      const std::size_t n = std::min(count, kSize / Size);
      swapValues<Size>(room(n * Size), v, n);
      commit(n * Size);
      v += n * Size;
      count -= n;
    }
  }

  bool good() const { return ok; }
  /// Everything handed over and flushed: a full disk often shows only here.
  bool finish() {
    flush();
    return ok && Vandrel::platform::flushFile(out);
  }

 private:
  static constexpr std::size_t kSize = 32 * 1024;

  void flush() {
    if (ok && used > 0) ok = Vandrel::platform::writeFile(out, buffer, used) == used;
    used = 0;
  }

  FILE* out;
  std::size_t used = 0;
  bool ok = true;
  unsigned char buffer[kSize];
};

/// One record: its fixed part built in place, then its values.
void writeRecord(BlockWriter& w, const MetadataTag& t) {
  const std::size_t keyLength = std::strlen(t.key);
  const int numDims = std::max(0, std::min(t.numDims, 10));
  const std::size_t fixed = 4 + keyLength + 1 + 12 + 4 * static_cast<std::size_t>(numDims);
  const uint32_t length = static_cast<uint32_t>(keyLength + 12 + 4 * static_cast<std::size_t>(t.numDims));
  if (keyLength < 1024) {
    unsigned char* o = w.room(fixed);
    putBE32(o, length);
    copyShort(o + 4, t.key, keyLength + 1);
    o += 4 + keyLength + 1;
    putBE32(o, static_cast<uint32_t>(t.type));
    putBE32(o + 4, static_cast<uint32_t>(t.numValues));
    putBE32(o + 8, static_cast<uint32_t>(t.numDims));
    for (int k = 0; k < numDims; ++k) putBE32(o + 12 + 4 * k, static_cast<uint32_t>(t.dims[k]));
    w.commit(fixed);
  } else {  // keys longer than any handle function stores, set in the table by hand
    unsigned char b[12];
    putBE32(b, length);
    w.put(b, 4);
    w.put(t.key, keyLength + 1);
    putBE32(b, static_cast<uint32_t>(t.type));
    putBE32(b + 4, static_cast<uint32_t>(t.numValues));
    putBE32(b + 8, static_cast<uint32_t>(t.numDims));
    w.put(b, 12);
    for (int k = 0; k < numDims; ++k) {
      putBE32(b, static_cast<uint32_t>(t.dims[k]));
      w.put(b, 4);
    }
  }
  if (t.numValues <= 0) return;
  const std::size_t n = static_cast<std::size_t>(t.numValues);
  if (t.type == TYPE_ASCII) {
    for (std::size_t i = 0; i < n; ++i) w.put(t.texts[i], std::strlen(t.texts[i]) + 1);
    return;
  }
  const auto* v = static_cast<const unsigned char*>(t.values);
  switch (valueSize(t.type)) {
    case 1: w.put(v, n); break;
    case 2: w.putSwapped<2>(v, n); break;
    case 4: w.putSwapped<4>(v, n); break;
    case 8: w.putSwapped<8>(v, n); break;
    default: break;
  }
}

// ---- reading ----

/// The stream locked once for the whole block; bytes then come without a lock each. Where the C
/// library shows the stream's read buffer (glibc, whose getc_unlocked is a macro over those two
/// pointers), runs that lie wholly in it are copied and keys and texts found with one scan of it:
/// exactly the bytes the byte-by-byte reads would consume, so the stream ends where it would.
class BlockReader {
 public:
  explicit BlockReader(FILE* f) : in(f) { VD_LOCK_FILE(in); }
  ~BlockReader() { VD_UNLOCK_FILE(in); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  bool byte(unsigned char& v) {
    const int c = VD_GETC_UNLOCKED(in);
    if (c == EOF) return false;
    v = static_cast<unsigned char>(c);
    return true;
  }
  /// Short runs byte by byte (far cheaper than a call of fread each), longer ones in one read.
  bool bytes(void* p, std::size_t n) {
    if (n == 0) return true;
    if (n <= buffered()) {
      std::memcpy(p, peek(), n);
      advance(n);
      return true;
    }
    if (n > 32) return std::fread(p, 1, n, in) == n;
    auto* o = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      const int c = VD_GETC_UNLOCKED(in);
      if (c == EOF) return false;
      o[i] = static_cast<unsigned char>(c);
    }
    return true;
  }
  /// Up to the NUL, at most M_MAX_KEY_LENGTH characters, into `s` (whose length it sets).
  bool key(char* s, std::size_t& length) {
    const std::size_t window = std::min<std::size_t>(buffered(), M_MAX_KEY_LENGTH + 1);
    if (window > 0) {
      const void* nul = std::memchr(peek(), 0, window);
      if (nul != nullptr) {
        length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - peek());
        std::memcpy(s, peek(), length + 1);
        advance(length + 1);
        return true;
      }
    }
    length = 0;
    for (;;) {
      const int c = VD_GETC_UNLOCKED(in);
      if (c == EOF) return false;
      if (c == 0) {
        s[length] = '\0';
        return true;
      }
      if (length >= M_MAX_KEY_LENGTH) return false;
      s[length++] = static_cast<char>(c);
    }
  }
  /// Up to the NUL, at most `limit` characters.
  bool text(std::string& s, std::size_t limit) {
    s.clear();
    const std::size_t window = std::min(buffered(), limit < SIZE_MAX ? limit + 1 : limit);
    if (window > 0) {
      const void* nul = std::memchr(peek(), 0, window);
      if (nul != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - peek());
        s.assign(reinterpret_cast<const char*>(peek()), length);
        advance(length + 1);
        return true;
      }
    }
    for (;;) {
      const int c = VD_GETC_UNLOCKED(in);
      if (c == EOF) return false;
      if (c == 0) return true;
      if (s.size() >= limit) return false;
      s.push_back(static_cast<char>(c));
    }
  }
  /// `count` values of `size` bytes, most significant byte first, appended to `v` in host order.
  /// Memory grows with the bytes actually read, so a damaged count ends at the end of the stream.
  bool numbers(std::vector<unsigned char>& v, std::size_t count, int size) {
    const std::size_t total = count * static_cast<std::size_t>(size);
    const std::size_t start = v.size();
    constexpr std::size_t kChunk = 64 * 1024;
    while (v.size() - start < total) {
      const std::size_t have = v.size();
      const std::size_t n = std::min(kChunk, total - (have - start));
      v.resize(have + n);
      if (!bytes(v.data() + have, n)) return false;
    }
    fromBigEndian(v.data() + start, count, size);
    return true;
  }

 private:
#if defined(__GLIBC__)
  std::size_t buffered() const {
    return in->_IO_read_ptr < in->_IO_read_end ? static_cast<std::size_t>(in->_IO_read_end - in->_IO_read_ptr) : 0;
  }
  const unsigned char* peek() const { return reinterpret_cast<const unsigned char*>(in->_IO_read_ptr); }
  void advance(std::size_t n) { in->_IO_read_ptr += n; }
#else
  std::size_t buffered() const { return 0; }
  const unsigned char* peek() const { return nullptr; }
  void advance(std::size_t) {}
#endif

  FILE* in;
};

/// What one block may make the handle hold, whatever its records claim: every value becomes a
/// cell when a block is converted into elements, and a text's copies are all stored.
struct Budget {
  std::size_t values = kMaxBlockValues;
  std::size_t bytes = kMaxBlockBytes;
  bool take(std::size_t v, std::size_t b) {
    if (v > values || b > bytes) return false;
    values -= v;
    bytes -= b;
    return true;
  }
};

int readRecords(MetadataHandle* h, BlockReader& r) {
  SlotIndex index(h);
  Budget budget;
  char key[M_MAX_KEY_LENGTH + 1];
  std::string text;
  std::vector<unsigned char> body;
  for (;;) {
    unsigned char fixed[12];
    std::size_t keyLength;
    if (!r.bytes(fixed, 4)) return MFAIL;  // the length field, not needed
    if (!r.key(key, keyLength)) return MFAIL;
    if (!r.bytes(fixed, 12)) return MFAIL;
    const uint32_t type = getBE32(fixed), numValues = getBE32(fixed + 4), numDims = getBE32(fixed + 8);
    if (numDims > 2) return MBAD_STORED_DIMENSION_COUNT;  // negative ones included
    // Refused before their values are read: the writer stores no such record.
    if (numValues > INT32_MAX || numValues > budget.values) return MFAIL;
    const int t = static_cast<int>(static_cast<int32_t>(type));
    const int size = valueSize(t);
    const std::size_t valueBytes = static_cast<std::size_t>(numValues) * static_cast<std::size_t>(size);
    if (valueBytes > budget.bytes) return MFAIL;
    // The dimensions and the values, in one read when they are small.
    constexpr std::size_t kOneRead = 16 * 1024;
    body.clear();
    const std::size_t dimBytes = 4 * static_cast<std::size_t>(numDims);
    if (dimBytes + valueBytes <= kOneRead) {
      body.resize(dimBytes + valueBytes);
      if (!r.bytes(body.data(), body.size())) return MFAIL;
      fromBigEndian(body.data() + dimBytes, numValues, size);
    } else {
      body.resize(dimBytes);
      if (!r.bytes(body.data(), dimBytes)) return MFAIL;
      if (!r.numbers(body, numValues, size)) return MFAIL;
    }
    uint32_t raw[2] = {0, 0};
    for (uint32_t i = 0; i < numDims; ++i) raw[i] = getBE32(body.data() + 4 * i);
    // The writer always stores the product of the dimensions; anything else is a damaged record.
    if (raw[0] > INT32_MAX || raw[1] > INT32_MAX) return MFAIL;
    uint64_t product = 1;
    for (uint32_t i = 0; i < numDims; ++i) product *= raw[i];
    if (product != numValues) return MFAIL;
    const int32_t dims[2] = {static_cast<int32_t>(raw[0]), static_cast<int32_t>(raw[1])};
    if (t == TYPE_ASCII) {
      text.clear();
      for (uint32_t i = 0; i < numValues; ++i)
        if (!r.text(text, budget.bytes)) return MFAIL;
      // Every value is stored as a copy of the last text, an allocation of its own.
      const uint64_t storage = static_cast<uint64_t>(numValues) * (text.size() + 1 + kTextOverhead);
      if (storage > budget.bytes || !budget.take(numValues, static_cast<std::size_t>(storage))) return MFAIL;
      storeTag(h, key, t, static_cast<int>(numDims), dims, text.c_str(), &index);
    } else if (size > 0) {
      if (!budget.take(numValues, valueBytes)) return MFAIL;
      storeTag(h, key, t, static_cast<int>(numDims), dims, body.data() + dimBytes, &index);
    }  // a type without values is read and not stored
    if (std::strcmp(key, kEndKey) == 0) return MSUCCESS;
  }
}

template <class T>
T valueAt(const MetadataTag& t, std::size_t i) {
  T x;
  std::memcpy(&x, static_cast<const unsigned char*>(t.values) + i * sizeof(T), sizeof x);
  return x;
}

void printSlot(int index, const MetadataTag& t) {
  for (int32_t n = 0; n < t.numValues; ++n) {
    if (n == 0)
      std::printf(" %d", index);
    else
      std::printf(" ");
    const std::size_t i = static_cast<std::size_t>(n);
    switch (t.type) {
      case TYPE_BYTE: std::printf("\tTYPE_BYTE\t%d\t\t%s \n", valueAt<unsigned char>(t, i), t.key); break;
      case TYPE_SHORT: std::printf("\tTYPE_SHORT\t%d\t\t%s \n", valueAt<uint16_t>(t, i), t.key); break;
      case TYPE_LONG: std::printf("\tTYPE_LONG\t%ld\t\t%s \n", static_cast<long>(valueAt<int32_t>(t, i)), t.key); break;
      case TYPE_ASCII: std::printf("\tTYPE_ASCII\t%s\t%s \n", t.texts[i], t.key); break;
      case TYPE_FLOAT:
        std::printf("\tTYPE_FLOAT\t%f\t\t%s \n", static_cast<double>(valueAt<float>(t, i)), t.key);
        break;
      case TYPE_DOUBLE: std::printf("\tTYPE_DOUBLE\t%lf\t%s \n", valueAt<double>(t, i), t.key); break;
      case TYPE_SBYTE: std::printf("\tTYPE_SBYTE\t%d\t\t%s \n", valueAt<signed char>(t, i), t.key); break;
      case TYPE_SSHORT: std::printf("\tTYPE_SSHORT\t%hd\t\t%s \n", valueAt<short>(t, i), t.key); break;
      case TYPE_SLONG:
        std::printf("\tTYPE_SLONG\t%ld\t\t%s \n", static_cast<long>(valueAt<int32_t>(t, i)), t.key);
        break;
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
  if (i < 0) return MFAIL;
  deleteSlot(h, i);
  return i;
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
    // Mcopy_tag for every slot in turn, with the scans of both handles done by indexes that live
    // for this call (one index when both are the same handle, as it then changes under the copy).
    SlotIndex to(dst);
    std::unique_ptr<SlotIndex> own;
    SlotIndex* from = &to;
    if (src != dst) {
      own = std::make_unique<SlotIndex>(src);
      from = own.get();
    }
    for (int i = 0; i < src->capacity; ++i) {
      const char* key = src->tags[i].key;
      if (key == nullptr || std::strcmp(key, "IMAGE::SOM") == 0 || std::strcmp(key, kEndKey) == 0) continue;
      const int j = from->first(key);
      if (j < 0) continue;
      const MetadataTag& t = src->tags[j];
      const void* values = t.values;
      if (t.type == TYPE_ASCII) values = t.numValues > 0 ? t.texts[0] : "";
      // storeTag copies the key and values before it frees the slot they may belong to.
      storeTag(dst, t.key, t.type, t.numDims, t.dims, values, &to);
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
    auto w = std::make_unique<BlockWriter>(out);
    unsigned char* o = w->room(6);
    o[0] = 0xFF;
    o[1] = 0xD1;
    o[2] = static_cast<unsigned char>(h->version >> 8);
    o[3] = static_cast<unsigned char>(h->version);
    o[4] = static_cast<unsigned char>(h->minorVersion >> 8);
    o[5] = static_cast<unsigned char>(h->minorVersion);
    w->commit(6);
    for (int i = 0; i < h->capacity && w->good(); ++i)
      if (inUse(h->tags[i])) writeRecord(*w, h->tags[i]);
    static const unsigned char kEnd[2] = {0xFF, 0xD2};
    w->put(kEnd, 2);
    return static_cast<int>(w->finish() ? MSUCCESS : MFAIL);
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
    unsigned char versions[4];
    if (!r.bytes(versions, 4)) return static_cast<int>(MFAIL);  // the minor version is not looked at
    if (static_cast<int16_t>(versions[0] << 8 | versions[1]) > 1) return static_cast<int>(MVERSION_INCOMPATIBLE);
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
