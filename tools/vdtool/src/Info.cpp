// vdtool info: what a file holds.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <vandrel/support/Statistics.h>

#include "Cli.h"

using namespace Vandrel;

namespace vdtool {

const char* const kInfoUsage =
    "usage: vdtool info FILE [--json] [--stats [--approx] [--hist]]\n"
    "\n"
    "Prints the format, the size and every level's size, the layout (colour scheme, samples,\n"
    "sample type, bits), compression and tiling, the georeferencing with the map coordinates of\n"
    "the four corners and the centre, the EPSG code and nodata value when known, and the metadata\n"
    "as the library's store prints it. --json prints the same as one JSON object.\n\n"
    "--stats adds each band's minimum, maximum, mean, standard deviation and count of valid samples\n"
    "(neither nodata nor NaN), computed over full resolution; --approx from the level of about 1024\n"
    "pixels instead; --hist a histogram of 256 bins from the minimum to the maximum.";

namespace {

const char* sampleTypeName(ImageBufferInfo::SampleType t) {
  switch (t) {
    case ImageBufferInfo::UInt8: return "uint8";
    case ImageBufferInfo::UInt16: return "uint16";
    case ImageBufferInfo::UInt32: return "uint32";
    case ImageBufferInfo::Int8: return "int8";
    case ImageBufferInfo::Int16: return "int16";
    case ImageBufferInfo::Int32: return "int32";
    case ImageBufferInfo::Float32: return "float32";
    case ImageBufferInfo::Float64: return "float64";
  }
  return "unknown";
}

std::string compressionName(long code) {
  switch (code) {
    case 1: return "none";
    case 5: return "LZW";
    case 6:
    case 7: return "JPEG";
    case 8:
    case 32946: return "DEFLATE";
    case 32773: return "PackBits";
    case 34925: return "LZMA";
    case 50000: return "ZSTD";
    case 50001: return "WEBP";
    default: return "code " + std::to_string(code);
  }
}

// A JSON text: quotes and escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string valueJson(const MetadataValue& v) {
  switch (v.type()) {
    case MetadataValue::TYPE_ASCII: {
      const char* s = static_cast<const char*>(v);
      return quoted(s ? s : "");
    }
    case MetadataValue::TYPE_BYTE: return std::to_string(static_cast<unsigned>(static_cast<unsigned char>(v)));
    case MetadataValue::TYPE_SHORT: return std::to_string(static_cast<unsigned short>(v));
    case MetadataValue::TYPE_LONG: return std::to_string(static_cast<unsigned long>(v));
    case MetadataValue::TYPE_SBYTE: return std::to_string(static_cast<int>(static_cast<char>(v)));
    case MetadataValue::TYPE_SSHORT: return std::to_string(static_cast<short>(v));
    case MetadataValue::TYPE_SLONG: return std::to_string(static_cast<long>(v));
    case MetadataValue::TYPE_FLOAT: return number(static_cast<float>(v));
    case MetadataValue::TYPE_DOUBLE: return number(static_cast<double>(v));
    default: return "null";
  }
}

std::string elementJson(const MetadataElement& e) {
  if (e.empty() || e.type() == MetadataValue::TYPE_UNKNOWN) return "null";
  const _dimension<int>& d = e.getDimensions();
  const int rows = std::max(1, d.getHeight()), cols = std::max(1, d.getWidth());
  if (rows == 1 && cols == 1) return valueJson(*e);
  std::string out = "[";
  for (int r = 0; r < rows; ++r) {
    if (r) out += ", ";
    if (rows > 1) out += "[";
    const std::vector<MetadataValue>& row = e[r];
    for (size_t c = 0; c < row.size(); ++c) out += (c ? ", " : "") + valueJson(row[c]);
    if (rows > 1) out += "]";
  }
  return out + "]";
}

// A single number from the metadata (a number cell, or a text holding one).
bool metadataNumber(const MetadataReader* m, const char* key, double& out) {
  if (!m || !m->keyExists(key)) return false;
  const MetadataElement& e = m->getValue(key);
  if (e.empty() || e.type() == MetadataValue::TYPE_UNKNOWN) return false;
  const MetadataValue& v = *e;
  try {
    switch (v.type()) {
      case MetadataValue::TYPE_ASCII: {
        const char* s = static_cast<const char*>(v);
        char* end = nullptr;
        out = std::strtod(s ? s : "", &end);
        return s && *s && end && !*end;
      }
      case MetadataValue::TYPE_FLOAT: out = static_cast<float>(v); return true;
      case MetadataValue::TYPE_DOUBLE: out = static_cast<double>(v); return true;
      case MetadataValue::TYPE_BYTE: out = static_cast<unsigned char>(v); return true;
      case MetadataValue::TYPE_SHORT: out = static_cast<unsigned short>(v); return true;
      case MetadataValue::TYPE_LONG: out = static_cast<double>(static_cast<unsigned long>(v)); return true;
      case MetadataValue::TYPE_SBYTE: out = static_cast<char>(v); return true;
      case MetadataValue::TYPE_SSHORT: out = static_cast<short>(v); return true;
      case MetadataValue::TYPE_SLONG: out = static_cast<double>(static_cast<long>(v)); return true;
      default: return false;
    }
  } catch (const Exception&) {
    return false;
  }
}

struct MapPoint {
  const char* name;
  double i, j;  // pixel position, 0 at the upper-left corner of the first pixel
};

// The map position of pixel position (i, j): pixel centres lie at half-integers.
_point<double> toMap(const GeoInfo& g, double i, double j) {
  const double pi = i - 0.5, pj = j - 0.5;
  return _point<double>(g.getULeft().x + g.getXres() * pi + g.getXrot() * pj,
                        g.getULeft().y + g.getYrot() * pi - g.getYres() * pj, 0);
}

}  // namespace

namespace {

// Statistics asked for with --stats, and the level they come from.
struct Stats {
  Support::StatisticsOptions options;
  std::vector<Support::BandStatistics> bands;
};

// What a file holds, as text or as JSON, to out.
int describe(std::FILE* out, SmartPointer<ImageSource> src, const std::string& path, bool json,
             const Stats& stats = Stats()) {
  std::vector<std::pair<int, int>> levels;
  {
    int64_t w = src->getWidth(), h = src->getHeight();
    for (int i = 0; i < src->getNumLevels(); ++i) {
      levels.emplace_back(static_cast<int>(w), static_cast<int>(h));
      w = (w + 1) / 2, h = (h + 1) / 2;
    }
  }
  const ImageFormat& format = src->getProperties().getFormat();
  const ColorSpace& cs = src->getColorSpace();
  const Pixel& dp = src->getDefaultPixel();
  const ImageBufferInfo::SampleType type = dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8;
  const int bits = dp.getData() ? dp.getProperties().bitsPerSample() : 8;
  const MetadataReader* md = src->getMetadata();
  const GeoInfo& g = src->getGeoInfo();
  const bool georeferenced = g != GeoInfo();
  double compression = 0, tileW = 0, tileH = 0, rowsPerStrip = 0, predictor = 0, epsg = 0, nodata = 0;
  const bool hasCompression = metadataNumber(md, "TIFF::COMPRESSION", compression);
  const bool tiled = metadataNumber(md, "TIFF::TILEWIDTH", tileW) && metadataNumber(md, "TIFF::TILELENGTH", tileH);
  const bool stripped = metadataNumber(md, "TIFF::ROWSPERSTRIP", rowsPerStrip);
  const bool hasPredictor = metadataNumber(md, "TIFF::PREDICTOR", predictor);
  const bool hasEpsg = metadataNumber(md, "GEOTIFF::EPSG", epsg);
  const bool hasNodata = metadataNumber(md, "GDAL::NODATA", nodata);
  const MapPoint points[] = {{"upper_left", 0, 0},
                             {"upper_right", double(src->getWidth()), 0},
                             {"lower_left", 0, double(src->getHeight())},
                             {"lower_right", double(src->getWidth()), double(src->getHeight())},
                             {"center", src->getWidth() / 2.0, src->getHeight() / 2.0}};

  if (json) {
    std::fprintf(out, "{\n  \"file\": %s,\n", quoted(path).c_str());
    std::fprintf(out, "  \"format\": {\"name\": %s, \"version\": %s, \"mime_type\": %s},\n",
                 quoted(format.getName()).c_str(), quoted(format.getVersion()).c_str(),
                 quoted(format.getMimeType()).c_str());
    std::fprintf(out, "  \"width\": %d,\n  \"height\": %d,\n  \"levels\": [", src->getWidth(), src->getHeight());
    for (size_t i = 0; i < levels.size(); ++i)
      std::fprintf(out, "%s[%d, %d]", i ? ", " : "", levels[i].first, levels[i].second);
    std::fprintf(out, "],\n  \"layout\": {\"scheme\": %s, \"samples\": %d, \"sample_type\": \"%s\", \"bits\": %d},\n",
                 quoted(cs.c_str()).c_str(), cs.samplesPerPixel(), sampleTypeName(type), bits);
    std::fprintf(out, "  \"compression\": %s,\n",
                 hasCompression ? quoted(compressionName(static_cast<long>(compression))).c_str() : "null");
    if (hasPredictor) std::fprintf(out, "  \"predictor\": %d,\n", static_cast<int>(predictor));
    if (tiled)
      std::fprintf(out, "  \"tiling\": {\"tile_width\": %d, \"tile_height\": %d},\n", int(tileW), int(tileH));
    else if (stripped)
      std::fprintf(out, "  \"tiling\": {\"rows_per_strip\": %d},\n", int(rowsPerStrip));
    if (georeferenced) {
      std::fprintf(out, "  \"geo\": {\"xres\": %s, \"yres\": %s, \"xrot\": %s, \"yrot\": %s, \"uleft\": [%s, %s]},\n",
                   number(g.getXres()).c_str(), number(g.getYres()).c_str(), number(g.getXrot()).c_str(),
                   number(g.getYrot()).c_str(), number(g.getULeft().x).c_str(), number(g.getULeft().y).c_str());
      std::fprintf(out, "  \"corners\": {");
      for (size_t i = 0; i < 5; ++i) {
        const _point<double> p = toMap(g, points[i].i, points[i].j);
        std::fprintf(out, "%s\"%s\": [%s, %s]", i ? ", " : "", points[i].name, number(p.x).c_str(),
                     number(p.y).c_str());
      }
      std::fprintf(out, "},\n");
    } else {
      std::fprintf(out, "  \"geo\": null,\n");
    }
    if (!stats.bands.empty()) {
      std::fprintf(out, "  \"statistics\": {\"level\": %d, \"bands\": [", stats.options.level);
      for (size_t b = 0; b < stats.bands.size(); ++b) {
        const Support::BandStatistics& s = stats.bands[b];
        std::fprintf(out, "%s\n    {\"min\": %s, \"max\": %s, \"mean\": %s, \"stddev\": %s, \"valid\": %" PRIu64,
                     b ? "," : "", number(s.min).c_str(), number(s.max).c_str(), number(s.mean).c_str(),
                     number(s.stddev).c_str(), s.valid);
        if (!s.histogram.empty()) {
          std::fprintf(out, ", \"histogram\": [");
          for (size_t i = 0; i < s.histogram.size(); ++i)
            std::fprintf(out, "%s%" PRIu64, i ? ", " : "", s.histogram[i]);
          std::fprintf(out, "]");
        }
        std::fprintf(out, "}");
      }
      std::fprintf(out, "\n  ]},\n");
    }
    std::fprintf(out, "  \"epsg\": %s,\n  \"nodata\": %s,\n  \"metadata\": {",
                 hasEpsg ? std::to_string(static_cast<long long>(epsg)).c_str() : "null",
                 hasNodata ? number(nodata).c_str() : "null");
    if (md) {
      bool first = true;
      for (const std::string& key : md->getKeys()) {
        std::fprintf(out, "%s\n    %s: %s", first ? "" : ",", quoted(key).c_str(),
                     elementJson(md->getValue(key.c_str())).c_str());
        first = false;
      }
      if (!first) std::fprintf(out, "\n  ");
    }
    std::fprintf(out, "}\n}\n");
    return kOk;
  }

  std::fprintf(out, "File:         %s\n", path.c_str());
  std::fprintf(out, "Format:       %s%s%s%s%s\n", format.getName(), *format.getVersion() ? " " : "",
               format.getVersion(), *format.getMimeType() ? ", " : "", format.getMimeType());
  std::fprintf(out, "Size:         %d x %d pixels, %d level%s\n", src->getWidth(), src->getHeight(),
               src->getNumLevels(), src->getNumLevels() == 1 ? "" : "s");
  for (size_t i = 0; i < levels.size(); ++i)
    std::fprintf(out, "  level %-3zu   %d x %d\n", i, levels[i].first, levels[i].second);
  std::fprintf(out, "Layout:       %s, %d sample%s, %s, %d bits\n", cs.c_str(), cs.samplesPerPixel(),
               cs.samplesPerPixel() == 1 ? "" : "s", sampleTypeName(type), bits);
  if (hasCompression)
    std::fprintf(out, "Compression:  %s%s\n", compressionName(static_cast<long>(compression)).c_str(),
                 hasPredictor && predictor > 1 ? (", predictor " + std::to_string(int(predictor))).c_str() : "");
  if (tiled)
    std::fprintf(out, "Tiling:       %d x %d tiles\n", int(tileW), int(tileH));
  else if (stripped)
    std::fprintf(out, "Tiling:       strips of %d rows\n", int(rowsPerStrip));
  if (georeferenced) {
    std::fprintf(out, "Pixel size:   %.12g x %.12g (rotation %.12g, %.12g)\n", g.getXres(), g.getYres(), g.getXrot(),
                 g.getYrot());
    std::fprintf(out, "First pixel:  centre at (%.12g, %.12g)\n", g.getULeft().x, g.getULeft().y);
    std::fprintf(out, "Corners:\n");
    for (const MapPoint& p : points) {
      const _point<double> m = toMap(g, p.i, p.j);
      std::fprintf(out, "  %-12s (%.12g, %.12g)\n", p.name, m.x, m.y);
    }
  } else {
    std::fprintf(out, "Georeferencing: none\n");
  }
  if (hasEpsg) std::fprintf(out, "EPSG:         %lld\n", static_cast<long long>(epsg));
  if (hasNodata) std::fprintf(out, "Nodata:       %.17g\n", nodata);
  if (!stats.bands.empty()) {
    std::fprintf(
        out, "Statistics:   %s\n",
        stats.options.level == 0 ? "full resolution" : ("level " + std::to_string(stats.options.level)).c_str());
    for (size_t b = 0; b < stats.bands.size(); ++b) {
      const Support::BandStatistics& s = stats.bands[b];
      std::fprintf(out, "  band %-3zu    min %.12g, max %.12g, mean %.12g, stddev %.12g, valid %" PRIu64 "\n", b + 1,
                   s.min, s.max, s.mean, s.stddev, s.valid);
      if (!s.histogram.empty()) {
        std::fprintf(out, "    histogram (%zu bins):", s.histogram.size());
        for (uint64_t c : s.histogram) std::fprintf(out, " %" PRIu64, c);
        std::fprintf(out, "\n");
      }
    }
  }
  if (md && !md->empty()) {
    std::fprintf(out, "Metadata:\n");
    std::fflush(out);
    md->printMetadata();
  }
  return kOk;
}

}  // namespace

int runInfo(const std::vector<std::string>& argv) {
  Args args(argv, {"--json", "--stats", "--approx", "--hist"}, {});
  if (args.positional().size() != 1) usageError("info takes one FILE");
  SmartPointer<ImageSource> src = openInput(args.positional()[0]);
  Stats stats;
  if (args.has("--stats") || args.has("--approx") || args.has("--hist")) {
    stats.options.level = args.has("--approx") ? Support::levelForEstimate(*src) : 0;
    stats.options.hasNoData = Support::noDataOf(src->getMetadata(), stats.options.noData);
    stats.options.bins = args.has("--hist") ? 256 : 0;
    stats.bands = Support::computeStatistics(src, stats.options);
  }
  return describe(stdout, src, shownName(args.positional()[0]), args.has("--json"), stats);
}

std::string infoJson(SmartPointer<ImageSource> source, const std::string& shown) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (!out) throw std::bad_alloc();
  describe(out, source, shown, true);
  std::fclose(out);
  std::string json(text, size);
  std::free(text);
  return json;
}

}  // namespace vdtool
