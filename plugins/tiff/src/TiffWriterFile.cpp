// Laying out the writer's TIFF and BigTIFF files, little-endian on every host.
#include "TiffWriterFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

namespace Vandrel {
namespace Tiff {
namespace {

// Shifts bytes out of the value, lowest first, so the host's own order never matters: 0x1234 in 2
// bytes gives 34 12. Bytes above the given width are dropped.
template <class T>
void putLE(std::vector<uint8_t>& out, T v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(uint64_t(v) >> (8 * i)));
}

// Rounds up to an even number (7 to 8, 8 to 8), as TIFF wants directories and out-of-line values
// on word boundaries.
uint64_t even(uint64_t v) { return v + (v & 1); }

}  // namespace

// count is the number of values, not of bytes; the bytes must already be little-endian.
void Ifd::add(uint16_t tag, TiffType type, uint64_t count, std::vector<uint8_t> bytes) {
  entries.push_back({tag, uint16_t(type), count, std::move(bytes)});
}

void Ifd::addShort(uint16_t tag, std::vector<uint16_t> values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) putLE(b, v, 2);
  add(tag, Short, values.size(), std::move(b));
}

void Ifd::addLong(uint16_t tag, std::vector<uint32_t> values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values) putLE(b, v, 4);
  add(tag, Long, values.size(), std::move(b));
}

void Ifd::addDouble(uint16_t tag, std::vector<double> values) {
  std::vector<uint8_t> b;
  for (double v : values) {
    uint64_t bits;
    // Copies the bit pattern; passing the double itself to putLE would convert 1.5 to the integer
    // 1.
    std::memcpy(&bits, &v, 8);
    putLE(b, bits, 8);
  }
  add(tag, Double, values.size(), std::move(b));
}

void Ifd::addAscii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  // TIFF counts the terminating NUL, so "abc" has a count of 4.
  b.push_back(0);
  // Taken before the call, because the move could empty b before its size was read.
  const uint64_t count = b.size();
  add(tag, Ascii, count, std::move(b));
}

// Fixes the number of blocks now and leaves zeros for finish() to replace. size() depends on that
// number and not on the values, so directories can be placed before the offsets are known.
void Ifd::setBlocks(uint16_t oTag, uint16_t cTag, uint32_t n) {
  offsetsTag = oTag;
  countsTag = cTag;
  offsets.assign(n, 0);
  counts.assign(n, 0);
}

// Builds the block arrays afresh from their current values on each call. They take 8 bytes a value
// in BigTIFF and 4 in classic TIFF, where checkClassic() has to run before the offsets are
// serialized.
std::vector<Ifd::Entry> Ifd::sorted(bool big) const {
  std::vector<Entry> all = entries;
  if (offsetsTag) {
    const int width = big ? 8 : 4;
    Entry o{offsetsTag, uint16_t(big ? Long8 : Long), offsets.size(), {}};
    Entry c{countsTag, uint16_t(big ? Long8 : Long), counts.size(), {}};
    for (uint64_t v : offsets) putLE(o.bytes, v, width);
    for (uint64_t v : counts) putLE(c.bytes, v, width);
    all.push_back(std::move(o));
    all.push_back(std::move(c));
  }
  // TIFF requires ascending tags; entries with equal tags keep the order they were added in.
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return all;
}

uint64_t Ifd::size(bool big) const {
  const std::vector<Entry> all = sorted(big);
  const size_t inlineBytes = big ? 8 : 4;
  // Entry count, fixed-size entries and next pointer: three entries take 2 + 36 + 4 = 42 bytes in
  // classic TIFF and 8 + 60 + 8 = 76 in BigTIFF. Must agree with tailStart in serialize().
  uint64_t n = big ? 8 + 20 * all.size() + 8 : 2 + 12 * all.size() + 4;
  for (const Entry& e : all)
    if (e.bytes.size() > inlineBytes) n += even(e.bytes.size());
  return n;
}

// Builds the entries in head and the values too long for them in tail, then joins the two. The
// offsets written are absolute, so the result is valid only at position `at`.
std::vector<uint8_t> Ifd::serialize(bool big, uint64_t at, uint64_t next) const {
  const std::vector<Entry> all = sorted(big);
  const size_t inlineBytes = big ? 8 : 4;
  std::vector<uint8_t> head, tail;
  const uint64_t tailStart = at + (big ? 8 + 20 * all.size() + 8 : 2 + 12 * all.size() + 4);
  putLE(head, all.size(), big ? 8 : 2);
  for (const Entry& e : all) {
    putLE(head, e.tag, 2);
    putLE(head, e.type, 2);
    putLE(head, e.count, big ? 8 : 4);
    if (e.bytes.size() <= inlineBytes) {
      head.insert(head.end(), e.bytes.begin(), e.bytes.end());
      // Short values sit at the start of the field with zeros after them: a single Short of 5 in
      // classic TIFF becomes 05 00 00 00.
      head.insert(head.end(), inlineBytes - e.bytes.size(), 0);
    } else {
      putLE(head, tailStart + tail.size(), big ? 8 : 4);
      tail.insert(tail.end(), e.bytes.begin(), e.bytes.end());
      // Keeps the next value on an even offset and matches the rounding in size().
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  // The next pointer directly follows the entries, ahead of the out-of-line values.
  putLE(head, next, big ? 8 : 4);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string cloudOptimizedGhostArea() {
  const std::string body =
      "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
      "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n";
  char head[64];
  // The size covers only the body, not this line: 139 bytes, printed as 000139.
  std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06d bytes\n", int(body.size()));
  return head + body;
}

BlockFile::BlockFile(Support::OutputFile& file, bool big, bool cloudOptimized)
    : out(file), bigTiff(big), cog(cloudOptimized) {
  if (cog) {
    // The blocks wait in a second temporary file beside the target until the layout is known.
    spoolOut = std::make_unique<Support::OutputFile>(FileSpecification(std::string(out.target()) + ".blocks"));
  } else {
    // The header now, with the first directory's offset filled in at finish().
    std::vector<uint8_t> header;
    // The offset left at zero lies at byte 8 of a 16-byte BigTIFF header, or byte 4 of an 8-byte
    // classic one; finishPlain() seeks back to the same place.
    if (big) {
      header = {'I', 'I', 43, 0, 8, 0, 0, 0};
      putLE(header, uint64_t(0), 8);
    } else {
      header = {'I', 'I', 42, 0};
      putLE(header, uint32_t(0), 4);
    }
    out.write(header.data(), header.size());
    position = header.size();
  }
}

BlockFile::~BlockFile() {
  // Still open only if finishing threw while copying the spool; the normal path closes it and sets
  // it to null.
  if (spoolIn) std::fclose(spoolIn);
}

// Appends the bytes and remembers where they went. Levels may be interleaved, and an index that is
// skipped keeps offset 0 and size 0.
void BlockFile::put(size_t level, uint32_t index, const uint8_t* data, size_t n) {
  if (blocks.size() <= level) blocks.resize(level + 1);
  std::vector<Spooled>& b = blocks[level];
  if (b.size() <= index) b.resize(index + 1, Spooled{0, 0});
  if (n > 0xFFFFFFFFu) throw Exception("TIFF writer: a compressed block passes 4 GiB");
  b[index] = Spooled{position, uint32_t(n)};
  (cog ? *spoolOut : out).write(data, n);
  position += n;
}

uint64_t BlockFile::finish(std::vector<Ifd>& levels) {
  return cog ? finishCloudOptimized(levels) : finishPlain(levels);
}

namespace {

// end is one past the last byte. Classic TIFF holds offsets in 32 bits, so anything above
// 4294967295 is refused before a directory is written with cut-off offsets.
void checkClassic(bool big, uint64_t end) {
  if (!big && end > 0xFFFFFFFFull) throw Exception("TIFF writer: the file passes 4 GiB; write it as BigTIFF");
}

}  // namespace

// The blocks are already in out, so only the directories follow them, and then the header's offset
// is filled in.
uint64_t BlockFile::finishPlain(std::vector<Ifd>& levels) {
  for (size_t l = 0; l < levels.size(); ++l)
    for (size_t i = 0; i < levels[l].offsets.size(); ++i) {
      // The layout of a large file takes a while; a stopped fill leaves no file.
      if (Support::CancelScope::requested()) throw Interrupt();
      // A block that was never put gets offset 0 and count 0.
      const Spooled s = l < blocks.size() && i < blocks[l].size() ? blocks[l][i] : Spooled{0, 0};
      levels[l].offsets[i] = s.offset;
      levels[l].counts[i] = s.size;
    }
  if (position & 1) {
    const uint8_t zero = 0;
    out.write(&zero, 1);
    ++position;
  }
  // All positions are worked out before any directory is written, since each one names the
  // position of the next.
  std::vector<uint64_t> at(levels.size());
  uint64_t p = position;
  for (size_t l = 0; l < levels.size(); ++l) {
    at[l] = p;
    p = even(p + levels[l].size(bigTiff));
  }
  checkClassic(bigTiff, p);
  for (size_t l = 0; l < levels.size(); ++l) {
    // A next offset of 0 ends the chain.
    std::vector<uint8_t> bytes = levels[l].serialize(bigTiff, at[l], l + 1 < levels.size() ? at[l + 1] : 0);
    if (bytes.size() & 1) bytes.push_back(0);
    out.write(bytes.data(), bytes.size());
  }
  std::vector<uint8_t> first;
  putLE(first, at.empty() ? 0 : at[0], bigTiff ? 8 : 4);
  std::FILE* f = out.stream();
  // The buffered directories are flushed before seeking back over the header's zero offset.
  if (std::fflush(f) != 0 || fseeko(f, bigTiff ? 8 : 4, SEEK_SET) != 0) throw IOException(out.target(), WriteError);
  out.write(first.data(), first.size());
  return p;
}

// Places everything by arithmetic first, then writes out from start to end without seeking,
// reading the blocks back from the spool.
uint64_t BlockFile::finishCloudOptimized(std::vector<Ifd>& levels) {
  std::vector<uint8_t> head;
  if (bigTiff) {
    head = {'I', 'I', 43, 0, 8, 0, 0, 0};
    putLE(head, uint64_t(0), 8);
  } else {
    head = {'I', 'I', 42, 0};
    putLE(head, uint32_t(0), 4);
  }
  const std::string ghost = cloudOptimizedGhostArea();
  head.insert(head.end(), ghost.begin(), ghost.end());
  if (head.size() & 1) head.push_back(' ');

  // Directories first, full resolution first; then the blocks, coarsest level first, each with its
  // size before it and its last 4 bytes again after it.
  std::vector<uint64_t> at(levels.size());
  uint64_t p = head.size();
  for (size_t l = 0; l < levels.size(); ++l) {
    at[l] = p;
    p = even(p + levels[l].size(bigTiff));
  }
  // The copying loop further down must visit levels and blocks in this same order, or the offsets
  // would point at the wrong bytes.
  for (size_t l = levels.size(); l-- > 0;)
    for (size_t i = 0; i < levels[l].offsets.size(); ++i) {
      const Spooled s = l < blocks.size() && i < blocks[l].size() ? blocks[l][i] : Spooled{0, 0};
      // The offset skips the 4-byte size in front, and the count leaves out both extras. With p at
      // 1000 and a block of 10 bytes, the offset is 1004, the count 10 and the next p 1018.
      levels[l].offsets[i] = p + 4;
      levels[l].counts[i] = s.size;
      p += uint64_t(s.size) + 8;
    }
  checkClassic(bigTiff, p);

  std::vector<uint8_t> first;
  putLE(first, at.empty() ? 0 : at[0], bigTiff ? 8 : 4);
  // The header is still in memory here, so its first-directory offset is filled in before it is
  // written.
  std::copy(first.begin(), first.end(), head.begin() + (bigTiff ? 8 : 4));
  out.write(head.data(), head.size());
  for (size_t l = 0; l < levels.size(); ++l) {
    std::vector<uint8_t> bytes = levels[l].serialize(bigTiff, at[l], l + 1 < levels.size() ? at[l + 1] : 0);
    if (bytes.size() & 1) bytes.push_back(0);
    out.write(bytes.data(), bytes.size());
  }

  // The spool is read through a second stream, which cannot see bytes still in the first one's
  // buffer.
  std::fflush(spoolOut->stream());
  spoolIn = std::fopen(spoolOut->temporaryPath().c_str(), "rb");
  if (!spoolIn) throw IOException(out.target(), ReadError);
  for (size_t l = levels.size(); l-- > 0;)
    for (size_t i = 0; i < levels[l].offsets.size(); ++i) {
      const Spooled s = l < blocks.size() && i < blocks[l].size() ? blocks[l][i] : Spooled{0, 0};
      copyBuffer.resize(size_t(s.size) + 8);
      uint8_t* b = copyBuffer.data();
      for (int k = 0; k < 4; ++k) b[k] = uint8_t(s.size >> (8 * k));
      // The spool holds blocks in the order they arrived, not in file order, hence the seek for
      // each one.
      if (fseeko(spoolIn, off_t(s.offset), SEEK_SET) != 0 || std::fread(b + 4, 1, s.size, spoolIn) != s.size)
        throw IOException(out.target(), ReadError);
      std::memset(b + 4 + s.size, 0, 4);
      const size_t tailBytes = std::min<size_t>(4, s.size);
      // A block shorter than 4 bytes is right-aligned after zeros: AA BB gives a trailer of 00 00
      // AA BB.
      std::memcpy(b + 4 + s.size + (4 - tailBytes), b + 4 + s.size - tailBytes, tailBytes);
      out.write(b, copyBuffer.size());
    }
  std::fclose(spoolIn);
  spoolIn = nullptr;
  spoolOut->discard();
  return p;
}

}  // namespace Tiff
}  // namespace Vandrel
