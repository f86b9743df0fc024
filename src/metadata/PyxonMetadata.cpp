#include <vandrel/metadata/PyxonMetadata.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileUtils.h>
#include <vandrel/metadata/TagMetadata.h>

#include "metadata/TagStore.h"

using namespace Vandrel;

namespace {

// Where the directory entries start, and how long each is.
constexpr int64_t kDirectoryStart = 27;
constexpr int64_t kEntrySize = 12;

struct FileCloser {
  std::FILE* f;
  ~FileCloser() { std::fclose(f); }
};

struct HandleGuard {
  MetadataHandle h;
  HandleGuard() { Minit(&h); }
  ~HandleGuard() { Mdestroy(&h); }
};

bool readU32(std::FILE* in, uint32_t& v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, in) != 4) return false;
  v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  return true;
}

template <class T>
T valueAt(const MetadataTag& t, int32_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(t.values) + static_cast<std::size_t>(i) * sizeof(T), sizeof v);
  return v;
}

void assign(MetadataValue& cell, MetadataTag& t, int32_t i) {
  switch (t.type) {
    case TYPE_BYTE: cell = valueAt<unsigned char>(t, i); break;
    case TYPE_SHORT: cell = valueAt<unsigned short>(t, i); break;
    case TYPE_LONG: cell = static_cast<unsigned long>(valueAt<uint32_t>(t, i)); break;
    case TYPE_ASCII:
      // The handle is ours: each text is released once its cell holds it, so a text lives once.
      cell = static_cast<const char*>(t.texts[i]);
      std::free(t.texts[i]);
      t.texts[i] = nullptr;
      break;
    case TYPE_FLOAT: cell = valueAt<float>(t, i); break;
    case TYPE_DOUBLE: cell = valueAt<double>(t, i); break;
    case TYPE_SBYTE: cell = static_cast<char>(valueAt<signed char>(t, i)); break;
    case TYPE_SSHORT: cell = valueAt<short>(t, i); break;
    case TYPE_SLONG: cell = static_cast<long>(valueAt<int32_t>(t, i)); break;
    default: break;  // no values: the cell stays unset
  }
}

/// The element of one tag; a shape MetadataElement rejects throws.
MetadataElement convert(MetadataTag& t) {
  int width = 1, height = 1;
  MetadataElement::Dimensionality d = MetadataElement::SINGLE_VALUE;
  if (t.numDims == 1) {
    width = t.dims[0];
    if (width != 1) d = MetadataElement::ARRAY;
  } else if (t.numDims == 2) {
    width = t.dims[0];
    height = t.dims[1];
    d = height == 1 ? MetadataElement::ARRAY : MetadataElement::TABLE;
  }
  MetadataElement e(t.key, d, width, height);
  int32_t i = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width && i < t.numValues; ++c, ++i) assign(e[r][static_cast<std::size_t>(c)], t, i);
  return e;
}

}  // namespace

PyxonMetadataImp::PyxonMetadataImp(const FileSpecification& f, int entry) : file(f), index(entry) {
  std::FILE* in = FileUtils::openFile(file, "rb");
  if (in == nullptr) throw IOException(file, OpenError);
  const FileCloser closer{in};
  try {
    read(in);
  } catch (...) {
    // Damaged or unusual files give the elements converted so far.
  }
}

PyxonMetadataImp::~PyxonMetadataImp() = default;

void PyxonMetadataImp::read(std::FILE* in) {
  const int64_t entry = kDirectoryStart + kEntrySize * static_cast<int64_t>(index);
  if (entry < 0 || std::fseek(in, static_cast<long>(entry), SEEK_SET) != 0) return;
  unsigned char marker[2];
  if (std::fread(marker, 1, 2, in) != 2 || marker[0] != 0xFF || marker[1] != 0xD0) return;
  uint32_t offset;
  if (!readU32(in, offset) || std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0) return;
  HandleGuard guard;
  MetadataHandle& h = guard.h;
  if (Mread_metadata(&h, in) != MSUCCESS) return;
  // Slot 0 holds "IMAGE::SOM" and the last used slot "IMAGE::EOM"; reading leaves no gaps.
  // Each tag is released once it is an element, so the two live side by side for one tag at a time.
  for (int i = 1, last = h.numTags - 2; i <= last && i < h.capacity; ++i) {
    MetadataTag& t = h.tags[i];
    if (t.key == nullptr) continue;
    elements.emplace(t.key, convert(t));
    Vandrel::tags::deleteSlot(&h, i);
  }
}

PyxonMetadata::PyxonMetadata(const FileSpecification& file, int index) { setImp(new PyxonMetadataImp(file, index)); }

PyxonMetadata::~PyxonMetadata() = default;
