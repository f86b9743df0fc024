/*
 * Exercises the tag metadata table and its big-endian block format from both sides: handles are
 * filled, written to temporary streams and compared byte for byte, and blocks built by hand are
 * fed to the reader. `header` and `record` assemble the expected bytes without help from the
 * writer, so an error shared by writer and reader still shows. `written`, `readBlock` and
 * `printed` turn stream effects into values, while `keys` and `valuesOf` turn a handle's table
 * into comparable vectors. Tests build their own handles; the one mutable variable at file level
 * is the fault point that `failAt` compares with, which has to be set before the hook is
 * installed.
 */
#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/TagMetadata.h>

#include <gtest/gtest.h>

#include "support/ScopedMetadataHandle.h"

#include "support/TempDir.h"

#include "platform/Faults.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Handle = vdtest::ScopedMetadataHandle;

// Appends one char per int, so values such as 0xFF need no casts at the call site and embedded
// zeros survive, which they would not if the string were built from a plain C literal.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Shifting makes the result independent of the host's byte order: 0x01020304 gives 01 02 03 04.
std::string u32(uint32_t v) {
  return bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// The version is masked byte by byte, so 0xFFFF can be stored to test how the reader treats it as
// a signed 16-bit number.
std::string header(int version = 1) { return bytes({0xFF, 0xD1, version >> 8 & 0xFF, version & 0xFF, 0, 0}); }

// The length field counts the key, three four-byte fields and four bytes per dimension, but not
// itself, the key's NUL or the payload. "IMAGE::SOM" with one dimension gives 10 + 12 + 4 = 26, or
// 0x1A. Nothing checks the counts against the payload, so callers can build inconsistent records
// on purpose.
std::string record(const std::string& key, uint32_t type, uint32_t numValues, const std::vector<uint32_t>& dims,
                   const std::string& payload) {
  std::string r = u32(static_cast<uint32_t>(key.size() + 12 + 4 * dims.size())) + key + '\0' + u32(type) +
                  u32(numValues) + u32(static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) r += u32(d);
  return r + payload;
}

// Both are a single 16-bit 1. The reader stops successfully only at the end record, so a block
// meant to be accepted has to close with `kEom`.
const std::string kSom = record("IMAGE::SOM", 2, 1, {1}, bytes({0, 1}));
const std::string kEom = record("IMAGE::EOM", 2, 1, {1}, bytes({0, 1}));

// Callers that pass no `result` judge the write by its bytes alone.
std::string written(const MetadataHandle* h, int* result = nullptr) {
  FILE* f = std::tmpfile();
  const int r = Mwrite_metadata(h, f);
  if (result != nullptr) *result = r;
  // The position after the write gives the block's length, so it has to be taken before the
  // rewind.
  std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(&out[0], 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

/// Reads `block` into `h`; `consumed` receives how many bytes the reader took.
int readBlock(MetadataHandle* h, const std::string& block, long* consumed = nullptr) {
  FILE* f = std::tmpfile();
  std::fwrite(block.data(), 1, block.size(), f);
  // C requires a repositioning call between writing and reading the same stream.
  std::rewind(f);
  const int r = Mread_metadata(h, f);
  // The position is lost once the stream is closed, so it is taken first.
  if (consumed != nullptr) *consumed = std::ftell(f);
  std::fclose(f);
  return r;
}

// Google Test allows one stdout capture at a time, so `print` must not start another.
std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

// Walks every slot instead of counting tags, because deletion leaves holes. A hole becomes "" and
// only trailing ones are trimmed, so an element's position in the result equals its slot. A tag
// stored under an empty key looks like a hole here.
std::vector<std::string> keys(const MetadataHandle* h) {
  std::vector<std::string> k;
  for (int i = 0; i < h->capacity; ++i) k.push_back(Mget_key_n(h, i) ? Mget_key_n(h, i) : "");
  while (!k.empty() && k.back().empty()) k.pop_back();
  return k;
}

// `T` has to match the element type stored under the key, since the values are copied raw into the
// vector. A missing key and a tag with no values both give an empty vector, so tests that care
// about the difference check the keys too.
template <class T>
std::vector<T> valuesOf(const MetadataHandle* h, const char* key) {
  const int i = Mget_index(h, key);
  if (i < 0) return {};
  // The spare element keeps `data()` from being null for a tag with no values, which `Mget_value`
  // would refuse as an uninitialized pointer. It is dropped again below.
  std::vector<T> v(static_cast<std::size_t>(h->tags[i].numValues) + 1);
  EXPECT_EQ(Mget_value(h, key, v.data()), i);
  v.pop_back();
  return v;
}

TEST(TagMetadata, InitAndDestroy) {
  MetadataHandle h;
  Minit(&h);
  // Zero means usable and -1 means destroyed, the reverse of a boolean reading.
  EXPECT_EQ(Mis_initialized(&h), 0);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.minorVersion, 0);
  EXPECT_EQ(h.capacity, 100);
  // Slot 0 is occupied from the start, which is why the first tag added in the other tests lands
  // in slot 1.
  EXPECT_EQ(Mget_num_keys(&h), 1);
  EXPECT_STREQ(Mget_key_n(&h, 0), "IMAGE::SOM");
  EXPECT_EQ(Mget_key_n(&h, 1), nullptr);
  // 100 is one past the last slot and -1 one before the first; both give null, just as the empty
  // slot 1 does.
  EXPECT_EQ(Mget_key_n(&h, 100), nullptr);
  EXPECT_EQ(Mget_key_n(&h, -1), nullptr);
  EXPECT_EQ(valuesOf<uint16_t>(&h, "IMAGE::SOM"), std::vector<uint16_t>{1});
  Mdestroy(&h);
  EXPECT_EQ(Mis_initialized(&h), -1);
  EXPECT_EQ(Mget_num_keys(&h), 0);
  EXPECT_EQ(h.tags, nullptr);
  EXPECT_EQ(Mget_key_n(&h, 0), nullptr);
  const uint16_t one = 1;
  const int dim = 1;
  // Arguments are valid here, so the code returned comes from the destroyed handle alone.
  EXPECT_EQ(Mset_tag(&h, "K", TYPE_SHORT, 1, &dim, &one), MMETADATA_NOT_FOUND);
  Mdestroy(&h);  // twice is harmless
  // A destroyed handle can be used again after another `Minit`.
  Minit(&h);
  EXPECT_EQ(Mget_num_keys(&h), 1);
  Mdestroy(&h);

  // These two calls have no result to compare; the test only needs them to return.
  Minit(nullptr);
  Mdestroy(nullptr);
  EXPECT_EQ(Mis_initialized(nullptr), MUNINITIALIZED_POINTER);
  EXPECT_EQ(Mget_num_keys(nullptr), MMETADATA_NOT_FOUND);
  EXPECT_EQ(Mget_key_n(nullptr, 0), nullptr);
}

TEST(TagMetadata, FreshHandleWritesTheDocumentedBlock) {
  Handle h;
  EXPECT_EQ(set_eom_tag(&h), 1);
  // Spelled out by hand instead of calling `record`. After the name come its NUL, type 2, one
  // value, one dimension, that dimension's size 1, and the 16-bit value 1.
  const std::string som = u32(0x1A) + "IMAGE::SOM" + bytes({0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1});
  const std::string eom = u32(0x1A) + "IMAGE::EOM" + bytes({0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1});
  int result = 1;
  EXPECT_EQ(written(&h, &result), bytes({0xFF, 0xD1, 0, 1, 0, 0}) + som + eom + bytes({0xFF, 0xD2}));
  EXPECT_EQ(result, 0);
  // Ties the `record` helper to the literal bytes, so the other tests can rely on it for their
  // expectations.
  EXPECT_EQ(som, kSom);
}

TEST(TagMetadata, WritesEveryTypeMostSignificantByteFirst) {
  Handle h;
  const int one = 1, two = 2;
  const uint32_t longs[2] = {0x01020304, 0xFFFFFFFE};
  const double d = 1.0;
  const float f = 1.0f;
  const int16_t s = -2;
  const signed char b = -1;
  const int32_t sl = -3;
  ASSERT_EQ(Mset_tag(&h, "L", TYPE_LONG, 1, &two, longs), 1);
  // No dimensions means exactly one value, and the record then carries a dimension count of zero
  // with nothing after it.
  ASSERT_EQ(Mset_tag(&h, "D", TYPE_DOUBLE, 0, nullptr, &d), 2);
  ASSERT_EQ(Mset_tag(&h, "F", TYPE_FLOAT, 1, &one, &f), 3);
  ASSERT_EQ(Mset_tag(&h, "S", TYPE_SSHORT, 1, &one, &s), 4);
  ASSERT_EQ(Mset_tag(&h, "B", TYPE_SBYTE, 1, &one, &b), 5);
  // One text with a count of two is stored twice, hence six payload bytes "ab\0ab\0" below. The
  // expected string needs an explicit length because of the embedded NULs.
  ASSERT_EQ(Mset_tag(&h, "T", TYPE_ASCII, 1, &two, "ab"), 6);
  // Rationals keep their type, count and dimensions but have no payload, so the next record
  // follows the dimension directly.
  ASSERT_EQ(Mset_tag(&h, "R", TYPE_RATIONAL, 1, &two, &d), 7);
  ASSERT_EQ(Mset_tag(&h, "X", TYPE_SLONG, 1, &one, &sl), 8);
  // Removing the start tag leaves slot 0 empty. The expected block goes straight from header to
  // "L", which shows that the writer skips empty slots.
  ASSERT_EQ(Mdelete_tag(&h, "IMAGE::SOM"), 0);
  EXPECT_EQ(written(&h), header() + record("L", 3, 2, {2}, bytes({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE})) +
                             record("D", 7, 1, {}, bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})) +
                             record("F", 6, 1, {1}, bytes({0x3F, 0x80, 0, 0})) +
                             record("S", 9, 1, {1}, bytes({0xFF, 0xFE})) + record("B", 8, 1, {1}, bytes({0xFF})) +
                             record("T", 5, 2, {2}, std::string("ab\0ab\0", 6)) + record("R", 4, 2, {2}, "") +
                             record("X", 10, 1, {1}, bytes({0xFF, 0xFF, 0xFF, 0xFD})) + bytes({0xFF, 0xD2}));
}

TEST(TagMetadata, ReadsAHandBuiltBlock) {
  // "R" and "U" have types the reader does not store. Neither has a payload, so the reader can
  // drop them and still find the next record where it expects it; "Z" after them proves that.
  // `kSom` replaces the start tag that the handle already has.
  const std::string block = header() + kSom + record("IMAGE::WIDTH", TYPE_LONG, 1, {1}, u32(512)) +
                            record("B", TYPE_BYTE, 6, {3, 2}, bytes({1, 2, 3, 4, 5, 6})) +
                            record("SS", TYPE_SSHORT, 2, {2}, bytes({0xFF, 0xFE, 0x01, 0x00})) +
                            record("F", TYPE_FLOAT, 1, {}, bytes({0xC0, 0x20, 0, 0})) +
                            record("D", TYPE_DOUBLE, 1, {1}, bytes({0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})) +
                            record("T", TYPE_ASCII, 3, {3}, std::string("first\0\0last\0", 12)) +
                            record("R", TYPE_RATIONAL, 4, {4}, "") + record("U", 99, 1, {}, "") +
                            record("Z", TYPE_SHORT, 0, {0}, "") + kEom;
  Handle h;
  long consumed = 0;
  ASSERT_EQ(readBlock(&h, block + "trailing", &consumed), 0);
  EXPECT_EQ(consumed, static_cast<long>(block.size()));  // never reads past the end record
  EXPECT_EQ(keys(&h),
            (std::vector<std::string>{"IMAGE::SOM", "IMAGE::WIDTH", "B", "SS", "F", "D", "T", "Z", "IMAGE::EOM"}));
  EXPECT_EQ(valuesOf<uint32_t>(&h, "IMAGE::WIDTH"), std::vector<uint32_t>{512});
  EXPECT_EQ(valuesOf<uint8_t>(&h, "B"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // FF FE is -2 as a signed 16-bit number, and 01 00 is 256.
  EXPECT_EQ(valuesOf<int16_t>(&h, "SS"), (std::vector<int16_t>{-2, 256}));
  // C0 20 00 00 has the sign bit set, an exponent of 1 and a mantissa of 1.25, giving -2.5.
  EXPECT_EQ(valuesOf<float>(&h, "F"), std::vector<float>{-2.5f});
  EXPECT_EQ(valuesOf<double>(&h, "D"), std::vector<double>{3.141592653589793});
  // An absent key would pass this as well; the key list above is what shows that "Z" was stored.
  EXPECT_TRUE(valuesOf<uint16_t>(&h, "Z").empty());
  int numDims = -1, dimArray[2] = {0, 0}, type = 0;
  // The sizes are written through this pointer into the caller's array, which needs room for two
  // entries, the most dimensions a tag can have.
  int* dims = dimArray;
  EXPECT_EQ(Mget_value_size(&h, "B", &numDims, &dims), 0);
  EXPECT_EQ(numDims, 2);
  EXPECT_EQ(dimArray[0], 3);
  EXPECT_EQ(dimArray[1], 2);
  EXPECT_EQ(Mget_value_size(&h, "F", &numDims, &dims), 0);
  EXPECT_EQ(numDims, 0);
  EXPECT_EQ(Mget_value_type(&h, "SS", &type), 0);
  EXPECT_EQ(type, TYPE_SSHORT);
  // Several texts arrive as copies of the last one.
  const MetadataTag& t = h.h.tags[Mget_index(&h, "T")];
  // Stops the test before the loop indexes past a shorter text array.
  ASSERT_EQ(t.numValues, 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(t.texts[i], "last");
}

TEST(TagMetadata, WrittenBlocksReadBackAlike) {
  Handle a;
  const uint32_t width = 640;
  const unsigned char lut[6] = {1, 2, 3, 4, 5, 6};
  const int32_t version[3] = {2, 1, 0};
  const float ratio = 12.5f;
  ASSERT_GE(set_width_tag(&a, &width), 0);
  ASSERT_GE(set_xy_origin_tag(&a, 100.5, -200.25), 0);
  ASSERT_GE(set_input_lut_tag(&a, lut, 2), 0);
  ASSERT_GE(set_compression_version_tag(&a, version), 0);
  ASSERT_GE(set_target_compression_ratio_tag(&a, &ratio), 0);
  ASSERT_GE(set_comment_tag(&a, "a comment"), 0);
  ASSERT_GE(set_input_format_tag(&a, "raw"), 0);
  ASSERT_GE(set_pcs_tag(&a, 32633), 0);
  ASSERT_GE(set_dither_tag(&a), 0);
  // Has to be captured before the end tag is set, since it serves as the block without an end
  // further down.
  const std::string withoutEnd = written(&a);
  ASSERT_GE(set_eom_tag(&a), 0);
  const std::string block = written(&a);

  Handle b;
  ASSERT_EQ(readBlock(&b, block), 0);
  EXPECT_EQ(keys(&b), keys(&a));
  // Writing the second handle again catches differences in type, dimensions or values that the key
  // comparison would miss.
  EXPECT_EQ(written(&b), block);
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);

  // Without the end record the reader runs into the closing FF D2 and fails; what it read stays.
  Handle c;
  EXPECT_EQ(readBlock(&c, withoutEnd), MFAIL);
  // The missing one is the end tag, which `a` holds by now.
  EXPECT_EQ(Mget_num_keys(&c), Mget_num_keys(&a) - 1);
}

TEST(TagMetadata, ReadingAddsToWhatTheHandleHolds) {
  Handle h;
  const uint32_t w = 1;
  set_width_tag(&h, &w);
  set_comment_tag(&h, "kept");
  // Start and width replace tags already held, and because the table has no holes each returns to
  // its old slot. The comment tag is not in the block and survives, and "NEW" goes behind it.
  const std::string block = header() + record("IMAGE::SOM", TYPE_SHORT, 1, {1}, bytes({0, 7})) +
                            record("IMAGE::WIDTH", TYPE_LONG, 1, {1}, u32(2)) + record("NEW", TYPE_BYTE, 1, {1}, "x") +
                            kEom;
  ASSERT_EQ(readBlock(&h, block), 0);
  EXPECT_EQ(keys(&h), (std::vector<std::string>{"IMAGE::SOM", "IMAGE::WIDTH", "ASCII::COMMENT", "NEW", "IMAGE::EOM"}));
  EXPECT_EQ(valuesOf<uint16_t>(&h, "IMAGE::SOM"), std::vector<uint16_t>{7});
  EXPECT_EQ(valuesOf<uint32_t>(&h, "IMAGE::WIDTH"), std::vector<uint32_t>{2});
}

TEST(TagMetadata, ReadingFillsFreeSlotsFromTheLowest) {
  Handle h;
  for (const char* k : {"X", "Y", "Z"}) Mset_tag(&h, k, TYPE_BYTE, 0, nullptr, "v");
  Mdelete_tag(&h, "Y");
  // Deleting "Y" left slot 2 free. "A" takes it and "B" goes to slot 4. The second "A" frees slot
  // 2 and takes it again, "X" does the same with slot 1, and the end tag lands in slot 5.
  const std::string block = header() + record("A", TYPE_BYTE, 1, {1}, "1") + record("B", TYPE_BYTE, 1, {1}, "2") +
                            record("A", TYPE_BYTE, 1, {1}, "3") + record("X", TYPE_BYTE, 1, {1}, "4") + kEom;
  ASSERT_EQ(readBlock(&h, block), 0);
  EXPECT_EQ(keys(&h), (std::vector<std::string>{"IMAGE::SOM", "X", "A", "Z", "B", "IMAGE::EOM"}));
  EXPECT_EQ(valuesOf<char>(&h, "A"), std::vector<char>{'3'});
  EXPECT_EQ(valuesOf<char>(&h, "X"), std::vector<char>{'4'});
  EXPECT_EQ(Mget_num_keys(&h), 6);
}

TEST(TagMetadata, AFailingWriteIsReported) {
  vdtest::TempDir dir;
  // The file has to exist already, because "rb" does not create it.
  const std::string path = dir.write("block", "");
  FILE* readOnly = std::fopen(path.c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  Handle h;
  EXPECT_EQ(Mwrite_metadata(&h, readOnly), MFAIL);
  std::fclose(readOnly);
}

// `failAt` is a plain function and cannot capture the loop's current point, so the point is passed
// through this variable.
Vandrel::platform::FaultPoint failingPoint;
bool failAt(Vandrel::platform::FaultPoint point) { return point == failingPoint; }

TEST(TagMetadata, AFailedFlushIsReported) {
  Handle small;
  set_eom_tag(&small);
  Handle large;  // more than any stream buffer holds
  const std::string text(1000, 't');
  // About 200,000 bytes of text, so the buffer spills while records are still being written. The
  // small block is only 74 bytes and may not reach the device before the flush.
  for (int i = 0; i < 200; ++i)
    Mset_tag(&large, ("K" + std::to_string(i)).c_str(), TYPE_ASCII, 0, nullptr, text.c_str());
  // Running both sizes covers an error that appears in the middle of the writes and one that
  // appears only at the final flush.
  for (const MetadataHandle* h : {&small.h, &large.h}) {
    // A full device takes the bytes into the stream's buffer and refuses them when it is flushed.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Mwrite_metadata(h, full), MFAIL);
    std::fclose(full);
    // A memory stream with room for part of the block.
    char room[40];
    FILE* memory = fmemopen(room, sizeof room, "wb");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(Mwrite_metadata(h, memory), MFAIL);
    std::fclose(memory);
    // A short write and a failing flush of an ordinary file, whoever runs the test.
    for (const auto point : {Vandrel::platform::FaultPoint::WriteFile, Vandrel::platform::FaultPoint::FlushFile}) {
      failingPoint = point;
      FILE* f = std::tmpfile();
      // The hook is active only around the write itself, so opening and closing the temporary file
      // are not affected by it.
      Vandrel::platform::setFaultHook(failAt);
      const int r = Mwrite_metadata(h, f);
      Vandrel::platform::setFaultHook(nullptr);
      std::fclose(f);
      EXPECT_EQ(r, MFAIL);
    }
  }
}

// Missing bytes and counts that disagree give `MFAIL`, while a wrong second marker byte, a newer
// version and a bad dimension count have codes of their own. The version is read as a signed
// 16-bit number, so 0xFFFF is -1 and passes as not newer than 1.
TEST(TagMetadata, DamagedBlocksAreRefused) {
  const std::string width = record("IMAGE::WIDTH", TYPE_LONG, 1, {1}, u32(5));
  // One character over the limit; dropping the first gives the longest key that is accepted.
  const std::string longKey(101, 'k');
  // As the last of 1000 texts it makes a record of some 71,000 bytes, but storing 1000 copies of
  // it would take about 70 million. The bound therefore has to apply to what is stored, not to
  // what the stream holds.
  const std::string bigText(70000, 't');
  const struct {
    const char* what;
    // Some rows are built to slip past a careless check. 0x10000 times 0x10000 wraps to 0 in 32
    // bits and would match the stored count of 0. A dimension of 0x80000000 equals its count but
    // is negative when signed. A count of 1u << 20 is within the bound, yet only a few bytes
    // follow it.
    std::string block;
    // Rows expecting `MSUCCESS` sit beside refused ones to fix the boundary from both sides, such
    // as keys of 100 and 101 characters.
    int result;
  } cases[] = {
      {"empty stream", "", MFAIL},
      {"first byte", bytes({0xFE, 0xD1, 0, 1, 0, 0}) + kEom, MFAIL},
      {"second byte missing", bytes({0xFF}), MFAIL},
      {"no block here", bytes({0xFF, 0xD0, 0, 1, 0, 0}) + kEom, MMETADATA_NOT_FOUND},
      {"short header", bytes({0xFF, 0xD1, 0, 1, 0}), MFAIL},
      {"version 2", header(2) + kEom, MVERSION_INCOMPATIBLE},
      {"version 0x7FFF", header(0x7FFF) + kEom, MVERSION_INCOMPATIBLE},
      {"version 0xFFFF is negative", header(0xFFFF) + width + kEom, MSUCCESS},
      {"version 0", header(0) + width + kEom, MSUCCESS},
      {"no end record", header() + width, MFAIL},
      {"cut in the length", header() + width + bytes({0, 0}), MFAIL},
      {"key without its NUL", header() + u32(20) + "IMAGE::EO", MFAIL},
      {"key of 101 characters", header() + record(longKey, TYPE_BYTE, 1, {1}, "x") + kEom, MFAIL},
      {"key of 100 characters", header() + record(longKey.substr(1), TYPE_BYTE, 1, {1}, "x") + kEom, MSUCCESS},
      {"three dimensions", header() + record("K", TYPE_BYTE, 8, {2, 2, 2}, "12345678") + kEom,
       MBAD_STORED_DIMENSION_COUNT},
      {"negative dimension count", header() + u32(13) + "K" + '\0' + u32(1) + u32(1) + u32(0xFFFFFFFF) + kEom,
       MBAD_STORED_DIMENSION_COUNT},
      {"fewer values than the dimensions", header() + record("K", TYPE_LONG, 1, {4}, u32(1)) + kEom, MFAIL},
      {"more values than the dimensions", header() + record("K", TYPE_BYTE, 4, {2}, "abcd") + kEom, MFAIL},
      {"no value without dimensions", header() + record("K", TYPE_BYTE, 0, {}, "") + kEom, MFAIL},
      {"negative dimension", header() + record("K", TYPE_BYTE, 0x80000000u, {0x80000000u}, "") + kEom, MFAIL},
      {"dimension product wraps", header() + record("K", TYPE_BYTE, 0, {0x10000, 0x10000}, "") + kEom, MFAIL},
      {"values beyond the bound", header() + record("K", TYPE_BYTE, (1u << 20) + 1, {(1u << 20) + 1}, "x") + kEom,
       MFAIL},
      {"values beyond the bytes", header() + record("K", TYPE_DOUBLE, 1u << 20, {1u << 20}, "12345678") + kEom, MFAIL},
      {"text without its NUL", header() + record("K", TYPE_ASCII, 1, {1}, "abc"), MFAIL},
      {"texts beyond the bytes", header() + record("K", TYPE_ASCII, 1u << 20, {1u << 20}, std::string(3, '\0')), MFAIL},
      {"copies of the last text beyond the bound",
       header() + record("K", TYPE_ASCII, 1000, {1000}, std::string(999, '\0') + bigText + '\0') + kEom, MFAIL},
      {"cut inside a value", header() + record("K", TYPE_SHORT, 1, {1}, "x"), MFAIL},
  };
  for (const auto& c : cases) {
    // A new handle for each row, since records read before the damage remain in it.
    Handle h;
    EXPECT_EQ(readBlock(&h, c.block), c.result) << c.what;
    // `MFAIL` from a lookup means the key is absent. In rows without a "K" record this holds
    // trivially.
    EXPECT_EQ(Mget_index(&h, "K"), MFAIL) << c.what;  // a refused record is not stored
  }
  // Records before the damaged one stay.
  Handle h;
  EXPECT_EQ(readBlock(&h, header() + width + record("K", TYPE_LONG, 1, {4}, u32(1)) + kEom), MFAIL);
  EXPECT_EQ(valuesOf<uint32_t>(&h, "IMAGE::WIDTH"), std::vector<uint32_t>{5});
}

TEST(TagMetadata, BoundsHoldForTheWholeBlock) {
  // Each record is within the bounds; together they are not, and the record that passes one is
  // refused with the records after it.
  const uint32_t values = 600000;
  const std::string many(values, 'v');
  const uint32_t texts = 7000;  // 7000 copies of a 7000-character text: 49 MiB
  // All texts but the last are empty, so a record takes just 14,000 payload bytes in the stream
  // while its stored copies need far more.
  const std::string copied = std::string(texts - 1, '\0') + std::string(texts, 't') + '\0';
  const struct {
    const char* what;
    std::string records;
  } cases[] = {
      {"values", record("A", TYPE_BYTE, values, {values}, many) + record("K", TYPE_BYTE, values, {values}, many)},
      {"storage", record("A", TYPE_ASCII, texts, {texts}, copied) + record("K", TYPE_ASCII, texts, {texts}, copied)},
  };
  for (const auto& c : cases) {
    Handle h;
    EXPECT_EQ(readBlock(&h, header() + c.records + kEom), MFAIL) << c.what;
    EXPECT_GE(Mget_index(&h, "A"), 0) << c.what;
    EXPECT_EQ(Mget_index(&h, "K"), MFAIL) << c.what;
    // Reading stops at the refused record, so the intact end record behind it is never reached.
    EXPECT_EQ(Mget_index(&h, "IMAGE::EOM"), MFAIL) << c.what;
  }
}

TEST(TagMetadata, TableGrowsByAHundredSlots) {
  Handle h;
  const unsigned char v = 1;
  const int one = 1;
  for (int i = 0; i < 150; ++i) {
    const std::string key = "K" + std::to_string(i);
    // The result is the slot used, which is `i + 1` because the start tag holds slot 0.
    ASSERT_EQ(Mset_tag(&h, key.c_str(), TYPE_BYTE, 1, &one, &v), i + 1);
  }
  EXPECT_EQ(h.h.capacity, 200);
  EXPECT_EQ(Mget_num_keys(&h), 151);
  // "K99" is the first tag past the initial 100 slots, so it shows that entries stay in order
  // across the growth.
  EXPECT_STREQ(Mget_key_n(&h, 100), "K99");
  EXPECT_EQ(Mget_index(&h, "K149"), 150);
}

TEST(TagMetadata, KeysUpToAHundredCharacters) {
  Handle h;
  const unsigned char v = 1;
  const std::string hundred(100, 'a');
  // Exactly at the limit; one more character is refused on the next line and nothing is stored.
  EXPECT_EQ(Mset_tag(&h, hundred.c_str(), TYPE_BYTE, 0, nullptr, &v), 1);
  EXPECT_EQ(Mset_tag(&h, (hundred + "b").c_str(), TYPE_BYTE, 0, nullptr, &v), MFAIL);
  EXPECT_EQ(Mget_num_keys(&h), 2);
  // An empty key is valid and takes a slot like any other.
  EXPECT_EQ(Mset_tag(&h, "", TYPE_BYTE, 0, nullptr, &v), 2);
  // Lookups by index compare the first 100 characters, lookups of values the whole text.
  const std::string longer = hundred + "zzz";
  EXPECT_EQ(Mget_index(&h, longer.c_str()), 1);
  unsigned char out = 0;
  EXPECT_EQ(Mget_value(&h, longer.c_str(), &out), MFAIL);
  // Deletion uses the 100-character comparison, so this longer key removes the tag stored under
  // `hundred`. Only the start tag and the empty key are left.
  EXPECT_EQ(Mdelete_tag(&h, longer.c_str()), 1);
  EXPECT_EQ(Mget_num_keys(&h), 2);
}

TEST(TagMetadata, ReplacingMovesATagToTheLowestFreeSlot) {
  Handle h;
  const unsigned char v[2] = {1, 2};
  const int one = 1;
  for (const char* k : {"A", "B", "C"}) Mset_tag(&h, k, TYPE_BYTE, 1, &one, v);
  EXPECT_EQ(Mdelete_tag(&h, "A"), 1);
  EXPECT_EQ(Mdelete_tag(&h, "A"), MFAIL);
  // A freed slot is marked by this type.
  EXPECT_EQ(h.h.tags[1].type, TYPE_UNKNOWN);
  EXPECT_EQ(Mget_num_keys(&h), 3);
  // "C" was in slot 3. Its old entry is removed and the new one goes to slot 1, freed by "A", so
  // the count stays at 3 although the order changes.
  EXPECT_EQ(Mset_tag(&h, "C", TYPE_BYTE, 1, &one, v + 1), 1);
  EXPECT_EQ(Mget_num_keys(&h), 3);
  EXPECT_EQ(keys(&h), (std::vector<std::string>{"IMAGE::SOM", "C", "B"}));
  EXPECT_EQ(valuesOf<uint8_t>(&h, "C"), std::vector<uint8_t>{2});
  // A key or values that belong to the tag being replaced are taken before it goes.
  const int i = Mset_tag(&h, Mget_key_n(&h, 2), TYPE_BYTE, 1, &one, h.h.tags[2].values);
  EXPECT_EQ(i, 2);
  EXPECT_STREQ(Mget_key_n(&h, 2), "B");
  EXPECT_EQ(valuesOf<uint8_t>(&h, "B"), std::vector<uint8_t>{1});
}

TEST(TagMetadata, DimensionsDecideTheNumberOfValues) {
  Handle h;
  // Twelve doubles cover the largest accepted case, 3 by 4.
  const double values[12] = {};
  const struct {
    // With no dimensions there is one value, otherwise their product, so {5, 0} stores a tag with
    // none. 65536 times 65536 is 2^32, which overflows an int and has to be refused.
    int numDims;
    std::vector<int> dims;
    bool nullDims;
    int result;  // 1: stored in slot 1
    int numValues;
  } cases[] = {
      {2, {3, 4}, false, 1, 12},
      {0, {}, true, 1, 1},
      {1, {0}, false, 1, 0},
      {2, {5, 0}, false, 1, 0},
      {3, {1, 1, 1}, false, MBAD_DIMENSION_COUNT, 0},
      {-1, {}, false, MBAD_DIMENSION_COUNT, 0},
      {1, {}, true, MUNINITIALIZED_POINTER, 0},
      {1, {-2}, false, MFAIL, 0},
      {2, {65536, 65536}, false, MFAIL, 0},
  };
  for (const auto& c : cases) {
    const int r = Mset_tag(&h, "K", TYPE_DOUBLE, c.numDims, c.nullDims ? nullptr : c.dims.data(), values);
    EXPECT_EQ(r, c.result) << c.numDims;
    if (r == 1) {
      EXPECT_EQ(h.h.tags[1].numValues, c.numValues);
    } else {
      // A refused set leaves only the start tag.
      EXPECT_EQ(Mget_num_keys(&h), 1) << c.numDims;
    }
    // Clears slot 1 so that the next accepted case lands there again. After a refused case there
    // is nothing to delete and the result is ignored.
    Mdelete_tag(&h, "K");
  }
}

TEST(TagMetadata, ArgumentChecks) {
  Handle h;
  // Initialized and then destroyed, so it is a valid object with no table; an untouched local
  // would hold indeterminate values.
  MetadataHandle off;
  Minit(&off);
  Mdestroy(&off);
  int n = 0, arr[2], *p = arr;
  int* none = nullptr;
  char* text = nullptr;
  const int one = 1;
  // Rows with two faults fix the order of the checks: null values and a bad dimension count are
  // both reported ahead of the destroyed handle. `Mfind_keys` returns a number of matches, so its
  // refusals are 0 and not an error code.
  const struct {
    const char* what;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"set null handle", [&] { return Mset_tag(nullptr, "K", 1, 0, nullptr, "x"); }, MUNINITIALIZED_POINTER},
      {"set null key", [&] { return Mset_tag(&h, nullptr, 1, 0, nullptr, "x"); }, MUNINITIALIZED_POINTER},
      {"set null values", [&] { return Mset_tag(&h, "K", 1, 0, nullptr, nullptr); }, MUNINITIALIZED_POINTER},
      {"set null values off", [&] { return Mset_tag(&off, "K", 1, 0, nullptr, nullptr); }, MUNINITIALIZED_POINTER},
      {"set dims off", [&] { return Mset_tag(&off, "K", 1, 5, &one, "x"); }, MBAD_DIMENSION_COUNT},
      {"delete null", [&] { return Mdelete_tag(&h, nullptr); }, MUNINITIALIZED_POINTER},
      {"delete off", [&] { return Mdelete_tag(&off, "K"); }, MMETADATA_NOT_FOUND},
      {"copy null", [&] { return Mcopy_tag(&h, nullptr, "K"); }, MUNINITIALIZED_POINTER},
      {"copy off", [&] { return Mcopy_tag(&h, &off, "K"); }, MMETADATA_NOT_FOUND},
      {"copy absent", [&] { return Mcopy_tag(&h, &h, "K"); }, MFAIL},
      {"get null", [&] { return Mget_value(&h, "IMAGE::SOM", nullptr); }, MUNINITIALIZED_POINTER},
      {"get off", [&] { return Mget_value(&off, "K", &n); }, MMETADATA_NOT_FOUND},
      {"size null array", [&] { return Mget_value_size(&h, "IMAGE::SOM", &n, &none); }, MUNINITIALIZED_POINTER},
      {"size null count", [&] { return Mget_value_size(&h, "IMAGE::SOM", nullptr, &p); }, MUNINITIALIZED_POINTER},
      {"size off", [&] { return Mget_value_size(&off, "K", &n, &p); }, MMETADATA_NOT_FOUND},
      {"size absent", [&] { return Mget_value_size(&h, "K", &n, &p); }, MFAIL},
      {"type null", [&] { return Mget_value_type(&h, "K", nullptr); }, MUNINITIALIZED_POINTER},
      {"type absent", [&] { return Mget_value_type(&h, "K", &n); }, MFAIL},
      {"type off", [&] { return Mget_value_type(&off, "K", &n); }, MMETADATA_NOT_FOUND},
      {"index null", [&] { return Mget_index(&h, nullptr); }, MUNINITIALIZED_POINTER},
      {"index off", [&] { return Mget_index(&off, "K"); }, MMETADATA_NOT_FOUND},
      {"rename null", [&] { return Mrename_key(&h, "IMAGE::SOM", nullptr); }, MUNINITIALIZED_POINTER},
      {"rename off", [&] { return Mrename_key(&off, "A", "B"); }, MMETADATA_NOT_FOUND},
      {"write null", [&] { return Mwrite_metadata(&h, nullptr); }, MUNINITIALIZED_POINTER},
      {"write off", [&] { return Mwrite_metadata(&off, stdout); }, MMETADATA_NOT_FOUND},
      {"read null", [&] { return Mread_metadata(nullptr, stdin); }, MUNINITIALIZED_POINTER},
      {"read off", [&] { return Mread_metadata(&off, stdin); }, MMETADATA_NOT_FOUND},
      {"find null array", [&] { return Mfind_keys(&h, "IMAGE", &none); }, 0},
      {"find off", [&] { return Mfind_keys(&off, "IMAGE", &p); }, 0},
      {"find empty part", [&] { return Mfind_keys(&h, "", &p); }, 0},
      {"text getter off", [&] { return get_comment_tag(&off, &text); }, MMETADATA_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  // None of the refused calls may have stored or removed a tag.
  EXPECT_EQ(Mget_num_keys(&h), 1);
}

TEST(TagMetadata, TextsAreHandedOutAsCopiesTheCallerFrees) {
  Handle h;
  const int two = 2;
  ASSERT_EQ(Mset_tag(&h, "T", TYPE_ASCII, 1, &two, "ab"), 1);
  // One entry more than the tag has values, to catch a write past the end.
  char* texts[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(Mget_value(&h, "T", texts), 1);
  ASSERT_NE(texts[0], nullptr);
  EXPECT_STREQ(texts[0], "ab");
  EXPECT_STREQ(texts[1], "ab");
  EXPECT_EQ(texts[2], nullptr);  // exactly numValues entries written
  EXPECT_NE(texts[0], texts[1]);
  // The handle's own pointer must not be handed out, or the frees below would release memory that
  // it still owns.
  EXPECT_NE(texts[0], h.h.tags[1].texts[0]);
  texts[0][0] = 'X';  // the caller's copy, not the handle's
  EXPECT_STREQ(h.h.tags[1].texts[0], "ab");
  std::free(texts[0]);
  std::free(texts[1]);
  // Printed after the caller's copies are gone, which shows that the handle does not depend on
  // them. Only the first value's line carries the slot number.
  EXPECT_EQ(printed([&] { Mprint(&h); }),
            " 0\tTYPE_SHORT\t1\t\tIMAGE::SOM \n 1\tTYPE_ASCII\tab\tT \n \tTYPE_ASCII\tab\tT \n");
}

TEST(TagMetadata, CopyTagCopiesEveryType) {
  Handle src, dst;
  const int two = 2;
  const double d[2] = {1, 2};
  Mset_tag(&src, "R", TYPE_RATIONAL, 1, &two, d);
  Mset_tag(&src, "U", TYPE_UNKNOWN, 0, nullptr, d);
  Mset_tag(&src, "N", 42, 1, &two, d);
  Mset_tag(&src, "D", TYPE_DOUBLE, 1, &two, d);
  Mset_tag(&src, "T", TYPE_ASCII, 1, &two, "text");
  // Reaches into the table because setting a tag can only store equal texts. The second one
  // becomes "next", so the copy reveals which text it was made from.
  src.h.tags[Mget_index(&src, "T")].texts[1][0] = 'n';  // make the two texts differ
  set_eom_tag(&src);
  // Slot 0 of the destination is its start tag, so a successful copy returns at least 1. "R", "U"
  // and "N" have to copy even though their types carry no values.
  for (const char* key : {"R", "U", "N", "D", "T"}) EXPECT_GE(Mcopy_tag(&dst, &src, key), 1) << key;
  for (const char* key : {"R", "U", "N", "D", "T"}) {
    const MetadataTag& a = src.h.tags[Mget_index(&src, key)];
    const MetadataTag& b = dst.h.tags[Mget_index(&dst, key)];
    EXPECT_EQ(a.type, b.type) << key;
    EXPECT_EQ(a.numDims, b.numDims) << key;
    EXPECT_EQ(a.numValues, b.numValues) << key;
  }
  EXPECT_EQ(valuesOf<double>(&dst, "D"), (std::vector<double>{1, 2}));
  const MetadataTag& t = dst.h.tags[Mget_index(&dst, "T")];
  EXPECT_STREQ(t.texts[0], "text");
  EXPECT_STREQ(t.texts[1], "text");  // copies of the first

  // Copying a whole handle leaves out the start and end tags and keeps the destination's own.
  Handle all;
  const uint32_t w = 7;
  set_width_tag(&all, &w);
  Mset_tag(&all, "D", TYPE_BYTE, 0, nullptr, "x");
  // "D" exists on both sides: its byte version is removed and the doubles take over slot 2. The
  // other tags are appended in the source's order, and the source's end tag is not carried over.
  Mcopy_metadata(&all, &src);
  EXPECT_EQ(keys(&all), (std::vector<std::string>{"IMAGE::SOM", "IMAGE::WIDTH", "D", "R", "U", "N", "T"}));
  EXPECT_EQ(valuesOf<double>(&all, "D"), (std::vector<double>{1, 2}));
  // Source and destination are the same table here, so each tag is replaced from itself and has to
  // keep its values.
  Mcopy_metadata(&all, &all);
  EXPECT_EQ(Mget_num_keys(&all), 7);
  EXPECT_EQ(valuesOf<double>(&all, "D"), (std::vector<double>{1, 2}));
  EXPECT_GE(Mcopy_tag(&all, &all, "T"), 0);
  EXPECT_STREQ(all.h.tags[Mget_index(&all, "T")].texts[1], "text");
  Mcopy_metadata(nullptr, &src);
}

TEST(TagMetadata, RenameKeys) {
  Handle h;
  Mset_tag(&h, "A", TYPE_BYTE, 0, nullptr, "x");
  Mset_tag(&h, "B", TYPE_BYTE, 0, nullptr, "y");
  const std::string tooLong(101, 'n');
  EXPECT_EQ(Mrename_key(&h, "A", "B"), MTAG_EXISTS);
  // Renaming a key to itself also counts as a clash.
  EXPECT_EQ(Mrename_key(&h, "A", "A"), MTAG_EXISTS);
  EXPECT_EQ(Mrename_key(&h, "Q", "C"), MFAIL);
  EXPECT_EQ(Mrename_key(&h, "A", tooLong.c_str()), MFAIL);
  // The four failed renames leave keys and slots as they were.
  EXPECT_EQ(keys(&h), (std::vector<std::string>{"IMAGE::SOM", "A", "B"}));
  // Unlike setting a tag again, renaming keeps both the slot and the values.
  EXPECT_EQ(Mrename_key(&h, "A", "C"), 0);
  EXPECT_EQ(keys(&h), (std::vector<std::string>{"IMAGE::SOM", "C", "B"}));
  EXPECT_EQ(valuesOf<char>(&h, "C"), std::vector<char>{'x'});
}

TEST(TagMetadata, FindKeysBySubstring) {
  Handle h;
  set_comment_tag(&h, "c");
  const uint32_t w = 1;
  set_width_tag(&h, &w);
  int found[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int* p = found;
  // Matching slots are written in ascending order: 0 for the start tag and 2 for the width, with
  // the comment tag between them in slot 1.
  EXPECT_EQ(Mfind_keys(&h, "IMAGE::", &p), 2);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(found[1], 2);
  // Entries beyond the returned count are left untouched, so callers have to go by the count and
  // not look for an end marker.
  EXPECT_EQ(found[2], -1);
  EXPECT_EQ(Mfind_keys(&h, "COMMENT", &p), 1);
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(Mfind_keys(&h, "none", &p), 0);
}

TEST(TagMetadata, PrintEveryType) {
  Handle h;
  const int one = 1, two = 2;
  const unsigned char b = 200;
  // The largest unsigned value shows that this type is printed as signed: -1 below.
  const uint32_t l = 0xFFFFFFFF;
  const float f = 0.5f;
  const double d[2] = {-1.25, 2};
  const signed char sb = -5;
  const short ss = -300;
  const int32_t sl = -70000;
  Mset_tag(&h, "B", TYPE_BYTE, 1, &one, &b);
  Mset_tag(&h, "L", TYPE_LONG, 1, &one, &l);
  Mset_tag(&h, "F", TYPE_FLOAT, 1, &one, &f);
  Mset_tag(&h, "D", TYPE_DOUBLE, 1, &two, d);
  Mset_tag(&h, "SB", TYPE_SBYTE, 1, &one, &sb);
  Mset_tag(&h, "SS", TYPE_SSHORT, 1, &one, &ss);
  Mset_tag(&h, "SL", TYPE_SLONG, 1, &one, &sl);
  // A type without stored values prints an error text in place of a value, without a line break.
  Mset_tag(&h, "R", TYPE_RATIONAL, 0, nullptr, &one);
  const int zero = 0;
  Mset_tag(&h, "E", TYPE_BYTE, 1, &zero, &b);  // no values: not printed
  EXPECT_EQ(printed([&] { Mprint(&h); }),
            " 0\tTYPE_SHORT\t1\t\tIMAGE::SOM \n"
            " 1\tTYPE_BYTE\t200\t\tB \n"
            " 2\tTYPE_LONG\t-1\t\tL \n"
            " 3\tTYPE_FLOAT\t0.500000\t\tF \n"
            " 4\tTYPE_DOUBLE\t-1.250000\tD \n"
            " \tTYPE_DOUBLE\t2.000000\tD \n"
            " 5\tTYPE_SBYTE\t-5\t\tSB \n"
            " 6\tTYPE_SSHORT\t-300\t\tSS \n"
            " 7\tTYPE_SLONG\t-70000\t\tSL \n"
            " 8 Error: TYPE UNKNOWN  ");
  EXPECT_EQ(printed([] { Mprint(nullptr); }), "");
}

TEST(TagMetadata, ResultTexts) {
  const struct {
    // Codes without a name, negative or positive, are printed as a tag number. This suits the
    // setters, which return a slot on success, except that 0 is always named as success.
    int code;
    const char* text;
  } codes[] = {{0, "MSUCCESS"},
               {-1, "MFAIL (and/or MTAG_NOT_FOUND)"},
               {-2, "MTAG_EXISTS"},
               {-3, "MALL_TAGS_USED"},
               {-4, "MMETADATA_NOT_FOUND"},
               {-5, "MVERSION_INCOMPATIBLE"},
               {-6, "MUNINITIALIZED_POINTER"},
               {-7, "Tag # -7"},
               {-8, "Tag # -8"},
               {3, "Tag # 3"}};
  for (const auto& c : codes) EXPECT_EQ(printed([&] { result_code(c.code); }), c.text);
  const char* names[] = {"TYPE_BYTE",   "TYPE_SHORT", "TYPE_LONG",   "TYPE_RATIONAL", "TYPE_ASCII",  "TYPE_FLOAT",
                         "TYPE_DOUBLE", "TYPE_SBYTE", "TYPE_SSHORT", "TYPE_SLONG",    "TYPE_UNKNOWN"};
  // Type numbers run from 1 without gaps, so `names` is indexed with `t - 1`. The last one,
  // `TYPE_UNKNOWN`, has a name of its own, and only numbers outside the range give the error text.
  for (int t = 1; t <= 11; ++t) EXPECT_STREQ(result_tag_type(t), names[t - 1]);
  EXPECT_STREQ(result_tag_type(12), "Error: tag_type unknown.");
  EXPECT_STREQ(result_tag_type(0), "Error: tag_type unknown.");
}

}  // namespace
