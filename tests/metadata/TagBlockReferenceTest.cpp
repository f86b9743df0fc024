// The tag block functions beside a plain model of their rules, on random handles and blocks: slots
// found by scanning from 0, a table grown by 100, records written and read field by field.
#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/TagMetadata.h>

#include <gtest/gtest.h>

#include "support/ScopedMetadataHandle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Handle = vdtest::ScopedMetadataHandle;

int sizeOf(int type) {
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

struct Tag {
  std::string key;
  int type = 0;
  int numDims = 0;
  int dims[2] = {0, 0};
  int numValues = 1;
  std::vector<unsigned char> values;  // host order
  std::vector<std::string> texts;
};

/// The handle's rules, written the plain way.
struct Model {
  std::vector<std::optional<Tag>> slots = std::vector<std::optional<Tag>>(100);

  int set(const Tag& t) {
    int lowest = -1;
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i] && slots[i]->key == t.key) slots[i].reset();
    for (std::size_t i = 0; i < slots.size() && lowest < 0; ++i)
      if (!slots[i]) lowest = static_cast<int>(i);
    if (lowest < 0) {
      lowest = static_cast<int>(slots.size());
      slots.resize(slots.size() + 100);
    }
    slots[static_cast<std::size_t>(lowest)] = t;
    return lowest;
  }
  void erase(const std::string& key) {
    for (auto& s : slots)
      if (s && s->key == key) {
        s.reset();
        return;
      }
  }
  const Tag* first(const std::string& key) const {
    for (const auto& s : slots)
      if (s && s->key == key) return &*s;
    return nullptr;
  }
};

/// Mset_tag's arguments for a tag: texts are given as one text that every value copies.
int setBoth(MetadataHandle* h, Model& m, Tag t) {
  const void* values = t.type == TYPE_ASCII
                           ? static_cast<const void*>(t.texts.empty() ? "" : t.texts[0].c_str())
                           : static_cast<const void*>(t.values.empty() ? "" : (const char*)t.values.data());
  const int r = Mset_tag(h, t.key.c_str(), t.type, t.numDims, t.dims, values);
  if (t.type == TYPE_ASCII) t.texts.assign(static_cast<std::size_t>(t.numValues), t.texts.empty() ? "" : t.texts[0]);
  EXPECT_EQ(r, m.set(t));
  return r;
}

/// Every slot, the table's size and the count of tags agree.
void expectSame(const MetadataHandle* h, const Model& m, const char* what) {
  ASSERT_EQ(static_cast<std::size_t>(h->capacity), m.slots.size()) << what;
  int used = 0;
  for (std::size_t i = 0; i < m.slots.size(); ++i) {
    const MetadataTag& t = h->tags[i];
    const auto& s = m.slots[i];
    ASSERT_EQ(t.key != nullptr, s.has_value()) << what << " slot " << i;
    if (!s) continue;
    ++used;
    ASSERT_EQ(t.key, s->key) << what << " slot " << i;
    ASSERT_EQ(t.type, s->type) << what << " slot " << i;
    ASSERT_EQ(t.numDims, s->numDims) << what << " slot " << i;
    for (int k = 0; k < s->numDims; ++k) ASSERT_EQ(t.dims[k], s->dims[k]) << what << " slot " << i;
    ASSERT_EQ(t.numValues, s->numValues) << what << " slot " << i;
    if (s->type == TYPE_ASCII) {
      for (int k = 0; k < s->numValues; ++k) ASSERT_STREQ(t.texts[k], s->texts[k].c_str()) << what << " slot " << i;
    } else if (!s->values.empty()) {
      ASSERT_EQ(std::memcmp(t.values, s->values.data(), s->values.size()), 0) << what << " slot " << i;
    }
  }
  EXPECT_EQ(h->numTags, used) << what;
}

void put32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(v >> s);
}

/// The block field by field, from the model.
std::string referenceWrite(const Model& m) {
  std::string b = "\xFF\xD1";
  b += '\0';
  b += '\1';
  b += '\0';
  b += '\0';
  for (const auto& s : m.slots) {
    if (!s) continue;
    put32(b, static_cast<uint32_t>(s->key.size() + 12 + 4 * s->numDims));
    b += s->key;
    b += '\0';
    put32(b, static_cast<uint32_t>(s->type));
    put32(b, static_cast<uint32_t>(s->numValues));
    put32(b, static_cast<uint32_t>(s->numDims));
    for (int k = 0; k < s->numDims; ++k) put32(b, static_cast<uint32_t>(s->dims[k]));
    if (s->type == TYPE_ASCII) {
      for (const std::string& x : s->texts) (b += x) += '\0';
      continue;
    }
    const int size = sizeOf(s->type);
    for (std::size_t v = 0; v + size <= s->values.size() && size > 0; v += size)
      for (int k = size - 1; k >= 0; --k) b += static_cast<char>(s->values[v + k]);  // little-endian host
  }
  return b + "\xFF\xD2";
}

uint32_t get32(const std::string& b, std::size_t& at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(b.at(at++));
  return v;
}

/// Reads a well-formed block into the model: every record stored as Mset_tag would store it (texts
/// as copies of the last one), types without values skipped, up to "IMAGE::EOM".
void referenceRead(Model& m, const std::string& b) {
  std::size_t at = 6;
  for (;;) {
    get32(b, at);
    Tag t;
    t.key = std::string(b.c_str() + at);
    at += t.key.size() + 1;
    t.type = static_cast<int>(get32(b, at));
    t.numValues = static_cast<int>(get32(b, at));
    t.numDims = static_cast<int>(get32(b, at));
    for (int k = 0; k < t.numDims; ++k) t.dims[k] = static_cast<int>(get32(b, at));
    const int size = sizeOf(t.type);
    if (t.type == TYPE_ASCII) {
      std::string last;
      for (int v = 0; v < t.numValues; ++v) {
        last = std::string(b.c_str() + at);
        at += last.size() + 1;
      }
      t.texts.assign(static_cast<std::size_t>(t.numValues), last);
      m.set(t);
    } else if (size > 0) {
      for (int v = 0; v < t.numValues; ++v) {
        for (int k = size - 1; k >= 0; --k) t.values.push_back(static_cast<unsigned char>(b.at(at + k)));
        at += size;
      }
      m.set(t);
    }
    if (t.key == "IMAGE::EOM") return;
  }
}

std::string written(const MetadataHandle* h) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  EXPECT_EQ(Mwrite_metadata(h, f), MSUCCESS);
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

int readInto(MetadataHandle* h, const std::string& b) {
  FILE* f = fmemopen(const_cast<char*>(b.data()), b.size(), "rb");
  const int r = Mread_metadata(h, f);
  std::fclose(f);
  return r;
}

/// Random tags under keys of a small pool (so that they replace each other), with deletions
/// between them, every type (those without values included) and 0 to 2 dimensions.
class Random {
 public:
  explicit Random(unsigned seed) : rng(seed) {}

  Tag tag(int pool) {
    static const int types[] = {TYPE_BYTE,  TYPE_SHORT,  TYPE_LONG,  TYPE_RATIONAL, TYPE_ASCII, TYPE_FLOAT, TYPE_DOUBLE,
                                TYPE_SBYTE, TYPE_SSHORT, TYPE_SLONG, TYPE_UNKNOWN,  12,         TYPE_ASCII};
    Tag t;
    t.key = "K" + std::to_string(pick(pool));
    if (pick(20) == 0) t.key = "";
    t.type = types[pick(13)];
    t.numDims = pick(3);
    t.numValues = 1;
    for (int k = 0; k < t.numDims; ++k) {
      t.dims[k] = pick(4);
      t.numValues *= t.dims[k];
    }
    if (t.type == TYPE_ASCII) {
      t.texts.push_back(std::string(static_cast<std::size_t>(pick(30)), static_cast<char>('a' + pick(26))));
    } else {
      for (int v = 0; v < t.numValues * sizeOf(t.type); ++v) t.values.push_back(static_cast<unsigned char>(pick(256)));
    }
    return t;
  }

  /// A handle and its model after `steps` random stores and deletions.
  void fill(MetadataHandle* h, Model& m, int steps, int pool) {
    for (int i = 0; i < steps; ++i) {
      if (pick(5) == 0) {
        const std::string key = "K" + std::to_string(pick(pool));
        Mdelete_tag(h, key.c_str());
        m.erase(key);
      } else {
        setBoth(h, m, tag(pool));
      }
    }
  }

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

 private:
  std::mt19937 rng;
};

Model freshModel() {
  Model m;
  Tag som;
  som.key = "IMAGE::SOM";
  som.type = TYPE_SHORT;
  som.numDims = 1;
  som.dims[0] = 1;
  som.values = {1, 0};
  m.set(som);
  return m;
}

Tag eom() {
  Tag t;
  t.key = "IMAGE::EOM";
  t.type = TYPE_SHORT;
  t.numDims = 1;
  t.dims[0] = 1;
  t.values = {1, 0};
  return t;
}

TEST(TagBlockReference, StoringWritingReadingAndCopyingAgreeWithTheModel) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    Random r(seed);
    const int pool = 1 + r.pick(400);
    Handle a;
    Model ma = freshModel();
    r.fill(&a, ma, r.pick(600), pool);
    expectSame(&a.h, ma, "built");

    // Writing: the bytes of the plain writer.
    setBoth(&a, ma, eom());
    const std::string block = written(&a.h);
    ASSERT_TRUE(block == referenceWrite(ma));

    // Reading into a handle that already holds tags, some of the same keys, with free slots.
    Handle b;
    Model mb = freshModel();
    r.fill(&b, mb, r.pick(300), pool);
    ASSERT_EQ(readInto(&b, block), MSUCCESS);
    referenceRead(mb, block);
    expectSame(&b.h, mb, "read");

    // Copying every tag but the start and end tags, in slot order, as Mcopy_tag does.
    Handle c;
    Model mc = freshModel();
    r.fill(&c, mc, r.pick(300), pool);
    Mcopy_metadata(&c, &a);
    for (const auto& s : ma.slots) {
      if (!s || s->key == "IMAGE::SOM" || s->key == "IMAGE::EOM") continue;
      Tag t = *ma.first(s->key);
      if (t.type == TYPE_ASCII)
        t.texts.assign(static_cast<std::size_t>(t.numValues), t.texts.empty() ? "" : t.texts[0]);
      mc.set(t);
    }
    expectSame(&c.h, mc, "copied");

    // Copying a handle onto itself moves its tags down into its free slots.
    Mcopy_metadata(&b, &b);
    Model self = mb;
    for (const auto& s : mb.slots) {
      if (!s || s->key == "IMAGE::SOM" || s->key == "IMAGE::EOM") continue;
      const Tag t = *self.first(s->key);
      self.set(t);
    }
    expectSame(&b.h, self, "copied onto itself");
  }
}

TEST(TagBlockReference, LargeBlocksRoundTrip) {
  // Past several doublings of the table behind the handle.
  Handle a;
  Model m = freshModel();
  Random r(99);
  for (int i = 0; i < 5000; ++i) {
    Tag t = r.tag(1);
    t.key = "IMAGE::TAG_" + std::to_string(i);
    setBoth(&a, m, t);
  }
  setBoth(&a, m, eom());
  const std::string block = written(&a.h);
  ASSERT_TRUE(block == referenceWrite(m));
  Handle b;
  ASSERT_EQ(readInto(&b, block), MSUCCESS);
  Model read = freshModel();
  referenceRead(read, block);
  expectSame(&b.h, read, "read");
  EXPECT_TRUE(written(&b.h) == referenceWrite(read));
}

/// Reading `b` followed by some other bytes through a stream of the given buffer size (0: none):
/// the result, and where the stream stands afterwards.
std::pair<int, long> readThrough(MetadataHandle* h, const std::string& b, std::size_t buffer) {
  std::string bytes = b + "trailing bytes";
  FILE* f = fmemopen(&bytes[0], bytes.size(), "rb");
  std::vector<char> room(buffer + 1);
  if (buffer == 0)
    std::setvbuf(f, nullptr, _IONBF, 0);
  else
    std::setvbuf(f, room.data(), _IOFBF, buffer);
  const int r = Mread_metadata(h, f);
  const long at = std::ftell(f);
  std::fclose(f);
  return {r, at};
}

TEST(TagBlockReference, ReadingDoesNotDependOnTheStreamsBuffer) {
  // Keys, texts and fields that straddle the edge of the stream's buffer, or come with none, are
  // read as from a whole block in memory, and the stream is left at the same byte; a block cut
  // anywhere fails the same way whatever the buffer.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    Random r(seed);
    Handle a;
    Model ma = freshModel();
    r.fill(&a, ma, r.pick(80), 1 + r.pick(100));
    setBoth(&a, ma, eom());
    const std::string block = written(&a.h);
    Model expected = freshModel();
    referenceRead(expected, block);
    long unbuffered = -1;  // just past the first end tag
    for (std::size_t buffer : {0, 1, 2, 3, 7, 16, 61, 4096}) {
      SCOPED_TRACE(buffer);
      Handle b;
      const auto [result, at] = readThrough(&b.h, block, buffer);
      ASSERT_EQ(result, MSUCCESS);
      if (buffer == 0) unbuffered = at;
      EXPECT_EQ(at, unbuffered);
      expectSame(&b.h, expected, "read");
    }
    for (std::size_t cut = 0; cut < block.size(); cut += 1 + block.size() / 97) {
      const std::string part = block.substr(0, cut);
      Handle whole;
      const int want = readInto(&whole.h, part);
      for (std::size_t buffer : {0, 3, 4096}) {
        Handle b;
        FILE* f = fmemopen(const_cast<char*>(part.data()), part.size(), "rb");
        if (f == nullptr) continue;  // an empty buffer cannot be opened everywhere
        std::vector<char> room(buffer + 1);
        if (buffer == 0)
          std::setvbuf(f, nullptr, _IONBF, 0);
        else
          std::setvbuf(f, room.data(), _IOFBF, buffer);
        EXPECT_EQ(Mread_metadata(&b.h, f), want) << "cut at " << cut << ", buffer " << buffer;
        std::fclose(f);
      }
    }
  }
}

}  // namespace
