/*
 * Converts the georeferencing of a JP2 file to a GeoBox and writes it back as a tiny GeoTIFF. One
 * parser collects TIFF tags into maps and takes a matrix, or a tie point with a scale, from them;
 * the other picks a grid out of GML with a plain text scan. Both place the origin at the centre of
 * the first pixel, with a positive y resolution when the image is north up, and the writer takes
 * that half pixel off again. Nothing is kept between calls, and a parser that returns false may
 * have filled some fields already.
 */
#include "GeoBoxes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace Vandrel {
namespace Jpeg2000 {

const uint8_t kGeoTiffUuid[16] = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                  0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

namespace {

constexpr uint16_t kPixelScale = 33550, kTiePoints = 33922, kTransformation = 34264, kGeoKeys = 34735,
                   kGeoAscii = 34737;

/// The few tags of a small TIFF's first directory, as numbers (texts as bytes).
class TinyTiff {
 public:
  TinyTiff(const uint8_t* data, size_t n) : p(data), n(n) {}

  // A broken header or a directory that runs past the end fails the whole read, while an entry of
  // an unhandled type or with values out of bounds is only skipped, so that one bad tag does not
  // cost the others.
  bool read() {
    if (n < 8) return false;
    if (p[0] == 'I' && p[1] == 'I')
      little = true;
    else if (p[0] == 'M' && p[1] == 'M')
      little = false;
    else
      return false;
    if (u16(2) != 42) return false;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > n) return false;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
      const uint64_t e = ifd + 2 + uint64_t(i) * 12;
      if (e + 12 > n) return false;
      const uint16_t tag = u16(e), type = u16(e + 2);
      const uint64_t items = u32(e + 4);
      const unsigned size = type == 3 ? 2 : type == 4 ? 4 : type == 12 ? 8 : type == 2 || type == 1 ? 1 : 0;
      // Each item takes at least one byte, so more items than bytes cannot be right. The test also
      // keeps the product below within 8 * n and bounds what reserve() asks for.
      if (size == 0 || items > n) continue;
      const uint64_t bytes = items * size;
      // Up to four bytes of values sit in the entry itself, longer ones at the offset stored
      // there: two shorts are read at e + 8, three shorts (6 bytes) are looked up elsewhere.
      const uint64_t at = bytes <= 4 ? e + 8 : u32(e + 8);
      if (at + bytes > n) continue;
      std::vector<double>& values = numbers[tag];
      if (type == 2) {
        texts[tag].assign(reinterpret_cast<const char*>(p + at), static_cast<size_t>(bytes));
        continue;
      }
      values.reserve(static_cast<size_t>(items));
      for (uint64_t k = 0; k < items; ++k) {
        const uint64_t o = at + k * size;
        values.push_back(type == 3 ? u16(o) : type == 4 ? u32(o) : type == 12 ? f64(o) : p[o]);
      }
    }
    return true;
  }

  std::map<uint16_t, std::vector<double>> numbers;
  std::map<uint16_t, std::string> texts;

 private:
  // The readers below check no bounds: read() has to show first that the bytes from o on lie
  // within n.
  uint16_t u16(uint64_t o) const { return little ? uint16_t(p[o] | p[o + 1] << 8) : uint16_t(p[o] << 8 | p[o + 1]); }
  uint32_t u32(uint64_t o) const {
    return little ? uint32_t(p[o]) | uint32_t(p[o + 1]) << 8 | uint32_t(p[o + 2]) << 16 | uint32_t(p[o + 3]) << 24
                  : uint32_t(p[o]) << 24 | uint32_t(p[o + 1]) << 16 | uint32_t(p[o + 2]) << 8 | uint32_t(p[o + 3]);
  }
  double f64(uint64_t o) const {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | p[o + (little ? 7 - i : i)];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  const uint8_t* p;
  size_t n;
  bool little = true;
};

/// Appends little-endian numbers.
struct Writer {
  std::vector<uint8_t> out;
  void u16(uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    u32(uint32_t(bits));
    u32(uint32_t(bits >> 32));
  }
  void at(size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[o + i] = uint8_t(v >> (8 * i));
  }
};

// One NaN or infinity among the six terms is enough to reject a transformation; both parsers
// return this answer and store it as present.
bool finite(const GeoInfo& g) {
  return std::isfinite(g.getXres()) && std::isfinite(g.getYres()) && std::isfinite(g.getULeft().x) &&
         std::isfinite(g.getULeft().y) && std::isfinite(g.getXrot()) && std::isfinite(g.getYrot());
}

}  // namespace

bool parseGeoTiff(const uint8_t* data, size_t n, GeoBox& out) {
  TinyTiff tiff(data, n);
  if (!tiff.read()) return false;
  // The key directory: a header of four shorts, then (key, location, count, value) entries.
  const std::vector<double>& keys = tiff.numbers[kGeoKeys];
  for (size_t i = 4; i + 3 < keys.size(); i += 4) {
    const int key = int(keys[i]), location = int(keys[i + 1]), count = int(keys[i + 2]), value = int(keys[i + 3]);
    if (location == 0) {
      if (key == 1024) out.modelType = value;
      if (key == 1025) out.rasterType = value;
      // A code under 3072 replaces an earlier one and a code under 2048 counts only while none is
      // set, so the projected system wins in either order.
      if ((key == 3072 || (key == 2048 && out.epsg == 0)) && value > 0 && value < 32767) out.epsg = value;
    } else if (location == kGeoAscii && key == 1026 && count > 0) {
      const std::string& ascii = tiff.texts[kGeoAscii];
      if (size_t(value) < ascii.size()) {
        // For this key the value is an offset into the shared text and count a length: "WGS 84|"
        // with value 0 and count 7 becomes "WGS 84" once the end is trimmed.
        std::string s = ascii.substr(size_t(value), size_t(count));
        while (!s.empty() && (s.back() == '|' || s.back() == '\0' || s.back() == ' ')) s.pop_back();
        out.citation = s;
      }
    }
  }
  // Raster position (0, 0) is the corner of an area pixel but the centre of a point pixel, so only
  // the former needs half a pixel added.
  const double centre = out.rasterType == 2 ? 0.0 : 0.5;
  const std::vector<double>& m = tiff.numbers[kTransformation];
  const std::vector<double>& tie = tiff.numbers[kTiePoints];
  const std::vector<double>& scale = tiff.numbers[kPixelScale];
  // The matrix is stored by rows and goes before a tie point. With m[0] = 10, m[5] = -10, m[3] =
  // 500000, m[7] = 4000000, no rotation and area pixels, the origin becomes (500005, 3999995) and
  // both resolutions 10.
  if (m.size() >= 16) {
    out.geo = GeoInfo(m[0], -m[5],
                      _point<double>(m[0] * centre + m[1] * centre + m[3], m[4] * centre + m[5] * centre + m[7], 0.0),
                      m[1], m[4]);
  } else if (tie.size() >= 6 && scale.size() >= 2) {
    // The tie point joins raster position (tie[0], tie[1]) to ground position (tie[3], tie[4]).
    // Rows count downwards while y grows upwards, hence the minus in y. Further tie points are not
    // used.
    const double sx = scale[0], sy = scale[1];
    out.geo = GeoInfo(sx, sy, _point<double>(tie[3] + (centre - tie[0]) * sx, tie[4] - (centre - tie[1]) * sy, 0.0),
                      0.0, 0.0);
  } else {
    return false;
  }
  out.present = finite(out.geo);
  return out.present;
}

std::vector<uint8_t> makeGeoTiff(const GeoInfo& geo, int epsg, bool geographic) {
  const bool rotated = geo.getXrot() != 0.0 || geo.getYrot() != 0.0;
  // The upper-left corner of the upper-left pixel.
  const double x0 = geo.getULeft().x - 0.5 * geo.getXres() - 0.5 * geo.getXrot();
  // Half a row also moves x by half of Xrot, and half a column moves y by half of Yrot;
  // parseGeoTiff adds the same terms back.
  const double y0 = geo.getULeft().y - 0.5 * geo.getYrot() + 0.5 * geo.getYres();
  std::vector<double> pixelScale = {geo.getXres(), geo.getYres(), 0.0};
  std::vector<double> tie = {0, 0, 0, x0, y0, 0};
  std::vector<double> matrix = {
      geo.getXres(), geo.getXrot(), 0, x0, geo.getYrot(), -geo.getYres(), 0, y0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint16_t> keys = {1, 1, 0, 0};
  auto key = [&](uint16_t id, uint16_t value) {
    keys.insert(keys.end(), {id, 0, 1, value});
    ++keys[3];
  };
  key(1024, geographic ? 2 : 1);
  key(1025, 1);
  if (epsg > 0 && epsg < 32767) key(geographic ? 2048 : 3072, uint16_t(epsg));

  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // little-endian values
  };
  std::vector<Entry> entries;
  auto shorts = [&](uint16_t tag, std::vector<uint16_t> v) {
    Writer w;
    for (uint16_t s : v) w.u16(s);
    entries.push_back({tag, 3, uint32_t(v.size()), w.out});
  };
  auto longs = [&](uint16_t tag, uint32_t v) {
    Writer w;
    w.u32(v);
    entries.push_back({tag, 4, 1, w.out});
  };
  auto doubles = [&](uint16_t tag, const std::vector<double>& v) {
    Writer w;
    for (double d : v) w.f64(d);
    entries.push_back({tag, 12, uint32_t(v.size()), w.out});
  };
  shorts(256, {1});
  shorts(257, {1});
  shorts(258, {8});
  shorts(259, {1});
  shorts(262, {1});
  longs(273, 0);  // the strip offset, set below
  shorts(277, {1});
  shorts(278, {1});
  longs(279, 1);
  // A scale with a tie point cannot express rotation, so the matrix takes the place of both when
  // there is one.
  if (rotated) {
    doubles(kTransformation, matrix);
  } else {
    doubles(kPixelScale, pixelScale);
    doubles(kTiePoints, tie);
  }
  shorts(kGeoKeys, keys);
  // TIFF wants its directory in ascending order of tags. The offsets below are handed out in this
  // order too, so the sort has to come first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  Writer w;
  w.out = {'I', 'I', 42, 0};
  w.u32(8);
  w.u16(uint16_t(entries.size()));
  const size_t table = w.out.size();
  // The first free byte after the directory. Without rotation there are 12 entries, so it is 10 +
  // 144 + 4 = 158: the scale goes to 158, the tie points to 182 and the keys to 230.
  uint32_t extra = uint32_t(table + entries.size() * 12 + 4);
  std::vector<size_t> stripAt;
  for (const Entry& e : entries) {
    w.u16(e.tag);
    w.u16(e.type);
    w.u32(e.count);
    if (e.tag == 273) stripAt.push_back(w.out.size());
    if (e.data.size() <= 4) {
      for (size_t i = 0; i < 4; ++i) w.out.push_back(i < e.data.size() ? e.data[i] : 0);
    } else {
      w.u32(extra);
      extra += uint32_t(e.data.size());
    }
  }
  w.u32(0);
  // The order and the size test must match those of the loop above, or the stored offsets would
  // point at other values.
  for (const Entry& e : entries)
    if (e.data.size() > 4) w.out.insert(w.out.end(), e.data.begin(), e.data.end());
  for (size_t at : stripAt) w.at(at, uint32_t(w.out.size()));
  w.out.push_back(0);  // the one pixel
  return w.out;
}

namespace {

/// The text between <...name ...> and its closing tag, after position from; npos when absent.
size_t element(const std::string& xml, const std::string& name, size_t from, std::string& inner, std::string& tag) {
  size_t p = from;
  while ((p = xml.find(name, p)) != std::string::npos) {
    // Match <name or <prefix:name, followed by a space, '>' or '/'.
    const size_t lt = xml.rfind('<', p);
    // Only a prefix may stand between the bracket and the name, which rules out attributes,
    // running text and closing tags. A search that finds nothing gives npos, which also passes as
    // not before p.
    const bool opening = lt != std::string::npos && xml.find_first_of("> /", lt + 1) >= p &&
                         (lt + 1 == p || xml[p - 1] == ':') && xml[lt + 1] != '/';
    const size_t after = p + name.size();
    if (!opening || after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/')) {
      p = after;
      continue;
    }
    const size_t gt = xml.find('>', after);
    if (gt == std::string::npos) return std::string::npos;
    tag = xml.substr(lt, gt - lt + 1);
    // An element closed within its own tag has no text; returning the position behind it lets a
    // repeated search move on.
    if (xml[gt - 1] == '/') {
      inner.clear();
      return gt + 1;
    }
    const size_t close = xml.find("</" + xml.substr(lt + 1, after - lt - 1) + ">", gt);
    if (close == std::string::npos) return std::string::npos;
    inner = xml.substr(gt + 1, close - gt - 1);
    return close;
  }
  return std::string::npos;
}

std::vector<double> numbersIn(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double d;
  while (v.size() < 8 && in >> d) v.push_back(d);
  return v;
}

std::string attributeOf(const std::string& tag, const char* name) {
  const std::string key = std::string(name) + "=\"";
  const size_t p = tag.find(key);
  if (p == std::string::npos) return std::string();
  const size_t end = tag.find('"', p + key.size());
  return end == std::string::npos ? std::string() : tag.substr(p + key.size(), end - p - key.size());
}

}  // namespace

bool parseGml(const std::string& xml, GeoBox& out, bool (*latitudeFirst)(int epsg, const std::string& srsName)) {
  std::string inner, tag;
  const size_t grid = element(xml, "RectifiedGrid", 0, inner, tag);
  if (grid == std::string::npos) return false;
  std::string srs = attributeOf(tag, "srsName");
  std::string originText, pointTag;
  if (element(inner, "origin", 0, originText, tag) == std::string::npos) return false;
  std::string pos;
  if (element(originText, "pos", 0, pos, pointTag) == std::string::npos &&
      element(originText, "coordinates", 0, pos, pointTag) == std::string::npos)
    return false;
  if (srs.empty()) srs = attributeOf(inner, "srsName");
  for (char& c : pos)
    if (c == ',') c = ' ';
  std::vector<double> origin = numbersIn(pos);
  std::vector<std::vector<double>> offsets;
  size_t at = 0;
  std::string vec;
  while (offsets.size() < 2 && (at = element(inner, "offsetVector", at, vec, tag)) != std::string::npos)
    offsets.push_back(numbersIn(vec));
  if (origin.size() < 2 || offsets.size() < 2 || offsets[0].size() < 2 || offsets[1].size() < 2) return false;
  // An EPSG code at the end of the srsName ("urn:ogc:def:crs:EPSG::32631", "EPSG:4326", ...).
  const size_t digits = srs.find_last_not_of("0123456789");
  if (!srs.empty() && digits + 1 < srs.size() && srs.find("EPSG") != std::string::npos)
    out.epsg = std::atoi(srs.c_str() + digits + 1);
  out.srsName = srs;
  if (latitudeFirst && latitudeFirst(out.epsg, srs)) {
    // Origin "48 2" with offsets "0 0.1" and "-0.1 0" becomes (2, 48) with (0.1, 0) and (0, -0.1),
    // which gives a resolution of 0.1 on both axes.
    std::swap(origin[0], origin[1]);
    for (auto& v : offsets) std::swap(v[0], v[1]);
  }
  // The grid's origin is the centre of the first pixel; axis 1 runs along rows, axis 2 down.
  out.geo =
      GeoInfo(offsets[0][0], -offsets[1][1], _point<double>(origin[0], origin[1], 0.0), offsets[1][0], offsets[0][1]);
  out.present = finite(out.geo);
  return out.present;
}

}  // namespace Jpeg2000
}  // namespace Vandrel
