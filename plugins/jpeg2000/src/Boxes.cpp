/*
 * Classifies JPEG 2000 bytes by their signature and gathers side information from a JP2 file by
 * stepping from box header to box header. One Walker covers the top level and recurses into
 * container boxes; bodies worth keeping are read whole and sorted into the Boxes result it fills
 * by reference. Damage raises no error here: the level at hand just returns, and an enclosing
 * level carries on behind the damaged container.
 */
#include "Boxes.h"

#include <algorithm>
#include <cstring>

#include "GeoBoxes.h"

namespace Vandrel {
namespace Jpeg2000 {

namespace {

// Packs the characters big-endian, so a tag compares directly with what be32 reads: "jp2c" gives
// 0x6A703263.
constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Small boxes are read whole; larger ones of these kinds are skipped.
constexpr uint64_t kMaxSmallBox = uint64_t(4) << 20;
// Counted across all nesting levels together, so a file of countless tiny boxes cannot keep the
// walk going.
constexpr int kMaxBoxes = 4096;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

class Walker {
 public:
  Walker(Support::ByteSource& b, Boxes& out) : bytes(b), out(out) {}

  void walk(uint64_t from, uint64_t to, int depth) {
    uint64_t at = from;
    while (at + 8 <= to && ++count <= kMaxBoxes) {
      uint8_t head[16];
      if (bytes.readAt(at, head, 8) < 8) return;
      uint64_t length = be32(head);
      const uint32_t type = be32(head + 4);
      uint64_t header = 8;
      // A length of 1 means the real one follows the type as 64 bits; 0 means the box runs to the
      // end of its enclosing range.
      if (length == 1) {
        if (bytes.readAt(at + 8, head + 8, 8) < 8) return;
        length = 0;
        for (int i = 8; i < 16; ++i) length = length << 8 | head[i];
        header = 16;
      } else if (length == 0) {
        length = to - at;
      }
      // Keeps the subtraction below from wrapping and a child inside its parent; as length is at
      // least 8 here, the loop also always advances.
      if (length < header || length > to - at) return;
      const uint64_t body = at + header, size = length - header;
      if (type == tag("jp2c")) {
        // Georeferencing may follow the codestream: its box is stepped over, not read.
        if (!out.codestreamLength) out.codestream = body, out.codestreamLength = size;
      } else if (type == tag("cdef")) {
        out.channelDefinitions = true;
      } else if ((type == tag("jp2h") || type == tag("asoc")) && depth < 8) {
        walk(body, body + size, depth + 1);
      } else if (size <= kMaxSmallBox &&
                 (type == tag("pclr") || type == tag("colr") || type == tag("uuid") || type == tag("xml "))) {
        std::vector<uint8_t> data(static_cast<size_t>(size));
        if (bytes.readAt(body, data.data(), data.size()) < data.size()) return;
        take(type, data);
      }
      at += length;
    }
  }

 private:
  // The first GeoTIFF and the first accepted palette win, while a later enumerated colr box
  // replaces an earlier one.
  void take(uint32_t type, const std::vector<uint8_t>& d) {
    if (type == tag("colr") && d.size() >= 7 && d[0] == 1) {
      out.colourSpace = int(be32(d.data() + 3));
    } else if (type == tag("uuid") && d.size() > 16 && std::memcmp(d.data(), kGeoTiffUuid, 16) == 0) {
      if (out.geoTiff.empty()) out.geoTiff.assign(d.begin() + 16, d.end());
    } else if (type == tag("xml ")) {
      if (out.xml.size() < 16) out.xml.emplace_back(d.begin(), d.end());
    } else if (type == tag("pclr") && d.size() >= 3 && out.palette.entries == 0) {
      readPalette(d);
    }
  }

  void readPalette(const std::vector<uint8_t>& d) {
    const int entries = d[0] << 8 | d[1], columns = d[2];
    if (entries < 1 || entries > 1024 || columns < 1 || d.size() < size_t(3 + columns)) return;
    Palette p;
    p.entries = entries;
    p.columns = columns;
    std::vector<int> bytesOf(static_cast<size_t>(columns)), bits(static_cast<size_t>(columns));
    size_t row = 0;
    for (int c = 0; c < columns; ++c) {
      const uint8_t b = d[size_t(3 + c)];
      // The low seven bits hold the depth minus one and the top bit the sign: 0x07 is 8 bits
      // unsigned, 0x8B 12 bits signed.
      bits[size_t(c)] = (b & 0x7F) + 1;
      if (bits[size_t(c)] > 16) return;
      p.isSigned = p.isSigned || (b & 0x80);
      p.bits = std::max(p.bits, bits[size_t(c)]);
      bytesOf[size_t(c)] = (bits[size_t(c)] + 7) / 8;
      row += size_t(bytesOf[size_t(c)]);
    }
    size_t at = size_t(3 + columns);
    // Makes the unchecked reads below valid: 256 entries of three 8-bit columns need 6 + 3 * 256 =
    // 774 bytes.
    if (d.size() < at + row * size_t(entries)) return;
    p.values.reserve(size_t(entries) * size_t(columns));
    for (int e = 0; e < entries; ++e)
      for (int c = 0; c < columns; ++c) {
        uint32_t v = d[at++];
        if (bytesOf[size_t(c)] == 2) v = v << 8 | d[at++];
        p.values.push_back(int32_t(v));
      }
    // Stored only once complete, so a rejected palette leaves entries at 0.
    out.palette = std::move(p);
  }

  Support::ByteSource& bytes;
  Boxes& out;
  int count = 0;
};

}  // namespace

Kind kindOf(const uint8_t* h, size_t n) {
  static const uint8_t jp2[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (n >= 12 && std::memcmp(h, jp2, 12) == 0) return Kind::Jp2;
  if (n >= 4 && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51) return Kind::Codestream;
  return Kind::None;
}

Boxes readBoxes(Support::ByteSource& bytes) {
  Boxes out;
  Walker w(bytes, out);
  w.walk(0, bytes.size(), 0);
  return out;
}

}  // namespace Jpeg2000
}  // namespace Vandrel
