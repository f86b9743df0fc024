// vdtool info: what a file holds.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include <vandrel/formats.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Statistics.h>
#include <vandrel/tiff/TiffFormat.h>

#include "Cli.h"

using namespace Vandrel;
using Json = nlohmann::ordered_json;

namespace vdtool {

// Opens one image, gathers what it holds and prints it as text or as one JSON object. runInfo
// parses the arguments, opens the input and computes statistics when asked, then hands them to
// describe, which collects the shared facts into locals before it takes the JSON or the text
// branch. infoJson runs the same JSON branch into a memory stream and returns the result as a
// string. The helpers answer missing metadata with false, null or an empty value, and describe
// uses that to leave out lines and keys or to write null.
const char* const kInfoUsage =
    "usage: vdtool info FILE [--json] [--wkt] [--stats [--approx] [--hist]]\n"
    "\n"
    "Prints the format, the size and every level's size (levels the library computes from finer\n"
    "ones are marked), the layout (colour scheme, samples, sample type, bits), compression and\n"
    "tiling, the coordinate system (name, EPSG code when PROJ identifies it; --wkt adds its WKT2),\n"
    "the affine transform in GDAL's order, the bounds and the map coordinates of the four corners\n"
    "and the centre, each band (type, colour interpretation, nodata, description), the palette,\n"
    "and the metadata as the library's store prints it. --json prints the same as one JSON object\n"
    "(the CRS's WKT2 included; a NaN or infinite nodata as the text \"nan\", \"inf\" or \"-inf\").\n\n"
    "--stats adds each band's minimum, maximum, mean, standard deviation and count of valid samples\n"
    "(neither nodata nor NaN), computed over full resolution; --approx from the level of about 1024\n"
    "pixels instead; --hist a histogram of 256 bins from the minimum to the maximum.\n";

namespace {

// The switch has no default label, so a compiler that checks enum switches can point out a sample
// type added later. A value outside the list falls through to "unknown".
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

// The Tiff:: qualifier matters: without it the call would find this very function and recurse
// without end.
std::string compressionName(long code) { return Vandrel::Tiff::compressionName(static_cast<int>(code)); }

// A finite number, else null (JSON has no NaN).
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Converts one cell by its stored type. Floating-point cells go through number, so a NaN or an
// infinity becomes null, and so does a cell of a type not listed here.
Json valueJson(const MetadataValue& v) {
  switch (v.type()) {
    case MetadataValue::TYPE_ASCII: {
      const char* s = static_cast<const char*>(v);
      // Building a std::string from a null pointer is undefined, so a null text is turned into an
      // empty one first.
      return std::string(s ? s : "");
    }
    case MetadataValue::TYPE_BYTE: return static_cast<unsigned>(static_cast<unsigned char>(v));
    case MetadataValue::TYPE_SHORT: return static_cast<unsigned short>(v);
    case MetadataValue::TYPE_LONG: return static_cast<unsigned long>(v);
    case MetadataValue::TYPE_SBYTE: return static_cast<int>(static_cast<char>(v));
    case MetadataValue::TYPE_SSHORT: return static_cast<short>(v);
    case MetadataValue::TYPE_SLONG: return static_cast<long>(v);
    case MetadataValue::TYPE_FLOAT: return number(static_cast<float>(v));
    case MetadataValue::TYPE_DOUBLE: return number(static_cast<double>(v));
    default: return nullptr;
  }
}

// The shape of the result follows the element: one cell gives a bare value, one row a flat array,
// several rows an array of arrays. So 1 row of 3 gives [a, b, c], 2 rows of 2 give [[a, b], [c,
// d]], and 3 rows of 1 give [[a], [b], [c]]. An empty or untyped element gives null.
Json elementJson(const MetadataElement& e) {
  if (e.empty() || e.type() == MetadataValue::TYPE_UNKNOWN) return nullptr;
  const _dimension<int>& d = e.getDimensions();
  // A dimension of zero counts as one, so an element that isn't empty goes through valueJson at
  // least once or through the row loop.
  const int rows = std::max(1, d.getHeight()), cols = std::max(1, d.getWidth());
  if (rows == 1 && cols == 1) return valueJson(*e);
  Json out = Json::array();
  for (int r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (const MetadataValue& v : e[r]) row.push_back(valueJson(v));
    if (rows > 1)
      out.push_back(std::move(row));
    else
      out = std::move(row);
  }
  return out;
}

// A single number from the metadata (a number cell, or a text holding one).
bool metadataNumber(const MetadataReader* m, const char* key, double& out) {
  // A missing reader or key returns before out is touched, so the caller's initial value stays in
  // place.
  if (!m || !m->keyExists(key)) return false;
  const MetadataElement& e = m->getValue(key);
  if (e.empty() || e.type() == MetadataValue::TYPE_UNKNOWN) return false;
  const MetadataValue& v = *e;
  // An exception of the library during a conversion counts as "no number": one odd cell then costs
  // its own line of output and not the whole listing.
  try {
    switch (v.type()) {
      case MetadataValue::TYPE_ASCII: {
        const char* s = static_cast<const char*>(v);
        char* end = nullptr;
        out = std::strtod(s ? s : "", &end);
        // The text counts only when strtod used it up to its end: "12.5" gives true, "12 m" stops
        // at the space and gives false, and an empty text gives false. By then out may already
        // hold the 12, so callers must go by the returned flag and not by out.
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

// Gives an empty string for a missing reader or key, for an element that holds no text, and for a
// text that is itself empty. Callers can't tell these cases apart and simply show no text.
std::string metadataText(const MetadataReader* m, const std::string& key) {
  if (!m || !m->keyExists(key.c_str())) return std::string();
  const MetadataElement& e = m->getValue(key.c_str());
  if (e.empty() || e.type() != MetadataValue::TYPE_ASCII) return std::string();
  const char* s = static_cast<const char*>(*e);
  return s ? s : "";
}

// Nodata as a JSON value: a number, or "nan", "inf", "-inf" as the text says.
Json nodataJson(double v) {
  // JSON has no NaN or infinity, and null already stands for "no nodata" in describe, so these
  // values become texts where number would have made them null.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// What each band stands for, from the colour space, the palette and the extra samples the
// writers give an alpha meaning (the sample after gray or after RGB).
std::vector<std::string> colorInterpretation(const ColorSpace& cs, bool palette) {
  // The result has one entry for each sample, whatever the scheme names, and describe takes its
  // band count from this size. An RGB image of five samples gives red, green, blue, alpha,
  // undefined; a gray one of two gives gray, alpha.
  const int n = cs.samplesPerPixel();
  std::vector<std::string> out(static_cast<size_t>(std::max(n, 0)), "undefined");
  std::vector<std::string> base;
  switch (cs.scheme()) {
    case ColorSpace::Grayscale: base = {palette ? "palette" : "gray"}; break;
    case ColorSpace::RGB: base = {"red", "green", "blue"}; break;
    case ColorSpace::CMYK: base = {"cyan", "magenta", "yellow", "black"}; break;
    case ColorSpace::Elevation: base = {"gray"}; break;
    default: break;
  }
  // Both sizes bound the loop, since an image may have fewer samples than its scheme has names.
  for (size_t i = 0; i < base.size() && i < out.size(); ++i) out[i] = base[i];
  // Only the first sample after the named ones is called alpha; later ones keep "undefined". CMYK
  // and elevation images get no alpha at all.
  if ((cs.scheme() == ColorSpace::Grayscale || cs.scheme() == ColorSpace::RGB) && out.size() > base.size())
    out[base.size()] = "alpha";
  return out;
}

// Palette entries as 0-255 red, green, blue, alpha.
Json paletteJson(const Clut& clut) {
  Json entries = Json::array();
  const int bands = clut.getColorSpace().samplesPerPixel();
  for (int i = 0; i < clut.getLength(); ++i) {
    // Alpha starts at 255, so a table with fewer than four bands comes out opaque.
    int v[4] = {0, 0, 0, 255};
    for (int b = 0; b < std::min(bands, 4); ++b) {
      // getEntry sets a pointer to the entry's samples, and the pointer's type has to match the
      // table's sample type, hence one case with its own pointer for each storage type. Types
      // other than the two integer ones listed are read as float.
      switch (clut.getProperties().getSampleType()) {
        case ImageBufferInfo::UInt8: {
          const unsigned char* e = nullptr;
          clut.getEntry(i, e);
          v[b] = e[b];
          break;
        }
        case ImageBufferInfo::UInt16: {
          const unsigned short* e = nullptr;
          clut.getEntry(i, e);
          // Scales 16 bits to 8 with rounding, since 65535 / 255 is 257. 65535 gives 65663 / 257 =
          // 255, 128 gives 256 / 257 = 0, and 129 gives 257 / 257 = 1.
          v[b] = (e[b] + 128) / 257;
          break;
        }
        default: {
          const float* e = nullptr;
          clut.getEntry(i, e);
          // Floating-point entries are taken as 0 to 1 and clamped, so 1.2 gives 255 and not 306;
          // 0.5 gives 127.5, which lround takes to 128.
          v[b] = static_cast<int>(std::lround(std::clamp(e[b], 0.0f, 1.0f) * 255));
        }
      }
    }
    if (bands < 3) v[1] = v[2] = v[0];  // a gray table
    entries.push_back({v[0], v[1], v[2], v[3]});
  }
  return entries;
}

// The associated images of a slide (label, macro, thumbnail): name, and size when it opens.
struct Associated {
  std::string name;
  // A width of -1 marks an image that could not be opened: the JSON then has null and the text
  // leaves the size out.
  int width = -1, height = -1;
};

std::vector<Associated> associatedImages(const MetadataReader* m, const std::string& path) {
  std::vector<Associated> out;
  if (!m || !m->keyExists(Tiff::Keys::kAssociated)) return out;
  // The number of images isn't asked for: the first index whose element carries another key ends
  // the list, and 64 bounds the search.
  for (int i = 0; i < 64; ++i) {
    const MetadataElement& e = m->getValue(Tiff::Keys::kAssociated, i);
    if (e.getKey() != Tiff::Keys::kAssociated) break;
    Associated a;
    try {
      const char* name = static_cast<const char*>(e.getMetadataValue());
      if (!name || !*name) continue;
      // The name is stored before the image is opened, so it outlives an exception from openImage
      // and the entry is still listed below.
      a.name = name;
      // The "#name" ending selects an image within the slide, and the same form is printed as
      // "open_as" for use on the command line.
      SmartPointer<ImageSource> image = openImage(path + "#" + a.name);
      a.width = image->getWidth();
      a.height = image->getHeight();
    } catch (const Exception&) {
      // Listed by name alone (a remote slide, or one that changed).
    }
    if (!a.name.empty()) out.push_back(a);
  }
  return out;
}

struct MapPoint {
  // Serves both as the key in the JSON and as the label in the text.
  const char* name;
  double i, j;  // pixel position, 0 at the upper-left corner of the first pixel
};

}  // namespace

namespace {

// Statistics asked for with --stats, and the level they come from.
struct Stats {
  // Kept beside the results because describe prints the level they were computed from.
  Support::StatisticsOptions options;
  // Empty when no statistics were asked for, and describe then leaves the whole section out. That
  // is also the state of the default argument.
  std::vector<Support::BandStatistics> bands;
};

// What a file holds, as text or as JSON, to out.
int describe(std::FILE* out, SmartPointer<ImageSource> src, const std::string& path, bool json, bool wkt,
             const Stats& stats = Stats()) {
  // Everything both branches need is worked out once from here on, so text and JSON agree. A fact
  // added for one form usually belongs here and then in both branches.
  const MetadataReader* md = src->getMetadata();
  std::vector<bool> synthesized(static_cast<size_t>(std::max(src->getNumLevels(), 0)), false);
  // Starts at 1, because level 0 is the image itself and keeps the initial false.
  for (size_t n = 1; n < synthesized.size(); ++n) synthesized[n] = Support::isSynthesizedLevel(*src, int(n));
  const ImageFormat& format = src->getProperties().getFormat();
  const ColorSpace& cs = src->getColorSpace();
  const Clut& clut = src->getProperties().getClut();
  // A colour table counts only for an image of one sample, whose values can serve as indexes into
  // it. This flag decides the band's interpretation and whether the palette is printed.
  const bool palette = !clut.empty() && clut.getLength() > 0 && cs.samplesPerPixel() == 1;
  const Pixel& dp = src->getDefaultPixel();
  // A default pixel without data has no properties to ask for, so type and bits fall back to 8-bit
  // unsigned.
  const ImageBufferInfo::SampleType type = dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8;
  const int bits = dp.getData() ? dp.getProperties().bitsPerSample() : 8;
  const Support::AffineTransform t = Support::AffineTransform::ofSource(*src);
  // A null transform stands for an image without georeferencing. Map coordinates worked out below
  // from such a transform are not printed, since both branches test this flag first.
  const bool georeferenced = !t.isNull();
  const Support::Crs crs = Support::Crs::fromMetadata(md);
  // The zeros are placeholders: metadataNumber leaves them as they are when a key is absent. Read
  // each value only behind its own flag, as a nodata of 0 and no nodata differ in nothing else.
  double compression = 0, tileW = 0, tileH = 0, rowsPerStrip = 0, predictor = 0, epsg = 0, nodata = 0;
  const bool hasCompression = metadataNumber(md, Tiff::Keys::kCompression, compression);
  const bool tiled =
      metadataNumber(md, Tiff::Keys::kTileWidth, tileW) && metadataNumber(md, Tiff::Keys::kTileLength, tileH);
  const bool stripped = metadataNumber(md, Tiff::Keys::kRowsPerStrip, rowsPerStrip);
  const bool hasPredictor = metadataNumber(md, Tiff::Keys::kPredictor, predictor);
  const bool hasEpsg = metadataNumber(md, Tiff::Keys::kEpsg, epsg);
  // strtod reads "nan", "-nan" and "inf" as the values they name.
  const bool hasNodata = metadataNumber(md, Tiff::Keys::kNoData, nodata);
  double micrometres = 0, magnification = 0;
  const bool hasMpp = metadataNumber(md, Tiff::Keys::kSlideMpp, micrometres);
  const bool hasMagnification = metadataNumber(md, Tiff::Keys::kSlideMagnification, magnification);
  const std::vector<Associated> associated = associatedImages(md, path);
  const int width = src->getWidth(), height = src->getHeight();
  // The points lie on pixel edges, not pixel centres, so the right side is width and not width -
  // 1. For 100 x 50 pixels the lower right is (100, 50) and the centre (50, 25).
  const MapPoint points[] = {{"upper_left", 0, 0},
                             {"upper_right", double(width), 0},
                             {"lower_left", 0, double(height)},
                             {"lower_right", double(width), double(height)},
                             {"center", width / 2.0, height / 2.0}};
  const Support::MapBounds bounds = t.bounds(Support::PixelWindow{0, 0, double(width), double(height)});
  const std::vector<std::string> interpretation = colorInterpretation(cs, palette);
  auto bandText = [&](size_t band, const char* item) {
    // Bands are counted from 0 in the code and from 1 in the metadata keys, so band 0 reads the
    // key with "BAND1::".
    return metadataText(md, std::string(Tiff::Keys::kGdalPrefix) + "BAND" + std::to_string(band + 1) + "::" + item);
  };

  if (json) {
    Json j;
    j["file"] = path;
    j["format"] = {{"name", format.getName()}, {"version", format.getVersion()}, {"mime_type", format.getMimeType()}};
    j["width"] = width;
    j["height"] = height;
    Json levels = Json::array(), made = Json::array();
    for (int i = 0; i < src->getNumLevels(); ++i) {
      const std::array<int, 2> s = Support::levelSize(*src, i);
      // Two plain numbers in braces make an array; a pair that began with a text could be taken
      // for a key and its value.
      levels.push_back({s[0], s[1]});
      // Holds level numbers, not sizes: if only the last of three levels is synthesized, the list
      // is [2].
      if (synthesized[static_cast<size_t>(i)]) made.push_back(i);
    }
    j["levels"] = levels;
    j["synthesized_levels"] = made;
    j["layout"] = {{"scheme", cs.c_str()},
                   {"samples", cs.samplesPerPixel()},
                   {"sample_type", sampleTypeName(type)},
                   {"bits", bits}};
    // An absent compression is an explicit null, while an absent predictor or tiling leaves its
    // key out.
    j["compression"] = hasCompression ? Json(compressionName(static_cast<long>(compression))) : Json();
    if (hasPredictor) j["predictor"] = static_cast<int>(predictor);
    if (tiled)
      j["tiling"] = {{"tile_width", int(tileW)}, {"tile_height", int(tileH)}};
    else if (stripped)
      j["tiling"] = {{"rows_per_strip", int(rowsPerStrip)}};
    if (crs.empty()) {
      j["crs"] = nullptr;
    } else {
      // The WKT2 is written whatever the wkt parameter says; that one only steers the text form.
      // An EPSG code of 0 means that none was found and becomes null.
      j["crs"] = {{"name", crs.name()}, {"epsg", crs.epsg() ? Json(crs.epsg()) : Json()}, {"wkt", crs.toWkt2()}};
    }
    if (georeferenced) {
      const GeoInfo& g = src->getGeoInfo();
      j["transform"] = Json::array();
      for (double v : t.toGdal()) j["transform"].push_back(number(v));
      j["bounds"] = {{"min_x", number(bounds.minX)},
                     {"min_y", number(bounds.minY)},
                     {"max_x", number(bounds.maxX)},
                     {"max_y", number(bounds.maxY)}};
      j["geo"] = {{"xres", number(g.getXres())},
                  {"yres", number(g.getYres())},
                  {"xrot", number(g.getXrot())},
                  {"yrot", number(g.getYrot())},
                  {"uleft", {number(g.getULeft().x), number(g.getULeft().y)}}};
      Json corners;
      for (const MapPoint& p : points) {
        const std::array<double, 2> m = t.apply(p.i, p.j);
        corners[p.name] = {number(m[0]), number(m[1])};
      }
      j["corners"] = corners;
    } else {
      // Without georeferencing "transform" and "geo" are null, while "bounds" and "corners" are
      // absent, so a reader should test "transform" first.
      j["transform"] = nullptr;
      j["geo"] = nullptr;
    }
    if (!stats.bands.empty()) {
      Json bands = Json::array();
      for (const Support::BandStatistics& s : stats.bands) {
        Json band = {{"min", number(s.min)},
                     {"max", number(s.max)},
                     {"mean", number(s.mean)},
                     {"stddev", number(s.stddev)},
                     {"valid", s.valid}};
        // No histogram key appears when none was computed, which is how runInfo's 0 bins show
        // here.
        if (!s.histogram.empty()) band["histogram"] = s.histogram;
        bands.push_back(band);
      }
      j["statistics"] = {{"level", stats.options.level}, {"bands", bands}};
    }
    // This is the code found in the metadata itself, apart from the one in "crs", which comes from
    // the coordinate system.
    j["epsg"] = hasEpsg ? Json(static_cast<long long>(epsg)) : Json();
    j["nodata"] = hasNodata ? nodataJson(nodata) : Json();
    Json bands = Json::array();
    for (size_t b = 0; b < interpretation.size(); ++b) {
      Json band;
      band["band"] = b + 1;
      band["type"] = sampleTypeName(type);
      band["color_interpretation"] = interpretation[b];
      // The file has one nodata value, repeated for each band.
      band["nodata"] = hasNodata ? nodataJson(nodata) : Json();
      const std::string description = bandText(b, "DESCRIPTION");
      band["description"] = description;
      Json items = Json::object();
      // The closing "::" belongs to the prefix: without it "BAND1" would also match the keys of
      // BAND10 and later.
      const std::string prefix = std::string(Tiff::Keys::kGdalPrefix) + "BAND" + std::to_string(b + 1) + "::";
      if (md)
        for (const std::string& key : md->getKeys())
          if (key.compare(0, prefix.size(), prefix) == 0 && key != prefix + "DESCRIPTION")
            items[key.substr(prefix.size())] = elementJson(md->getValue(key.c_str()));
      band["metadata"] = items;
      bands.push_back(std::move(band));
    }
    j["bands"] = bands;
    // One fact out of the three is enough for the "slide" object, and the missing ones are then
    // null or an empty array.
    if (hasMpp || hasMagnification || !associated.empty()) {
      Json images = Json::array();
      for (const Associated& a : associated)
        images.push_back({{"name", a.name},
                          {"width", a.width >= 0 ? Json(a.width) : Json()},
                          {"height", a.height >= 0 ? Json(a.height) : Json()},
                          {"open_as", path + "#" + a.name}});
      j["slide"] = {{"mpp", hasMpp ? Json(micrometres) : Json()},
                    {"magnification", hasMagnification ? Json(magnification) : Json()},
                    {"associated_images", images}};
    }
    if (palette) j["palette"] = {{"count", clut.getLength()}, {"entries", paletteJson(clut)}};
    Json meta = Json::object();
    if (md)
      for (const std::string& key : md->getKeys()) meta[key] = elementJson(md->getValue(key.c_str()));
    j["metadata"] = meta;
    // Bytes of a file's texts that are not UTF-8 come out as U+FFFD, so the output always parses.
    std::fprintf(out, "%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return kOk;
  }

  std::fprintf(out, "File:         %s\n", path.c_str());
  // An empty version or MIME type takes its space or comma with it.
  std::fprintf(out, "Format:       %s%s%s%s%s\n", format.getName(), *format.getVersion() ? " " : "",
               format.getVersion(), *format.getMimeType() ? ", " : "", format.getMimeType());
  std::fprintf(out, "Size:         %d x %d pixels, %d level%s\n", width, height, src->getNumLevels(),
               src->getNumLevels() == 1 ? "" : "s");
  for (int i = 0; i < src->getNumLevels(); ++i) {
    const std::array<int, 2> s = Support::levelSize(*src, i);
    std::fprintf(out, "  level %-3d   %d x %d%s\n", i, s[0], s[1],
                 synthesized[static_cast<size_t>(i)] ? " (synthesized)" : "");
  }
  std::fprintf(out, "Layout:       %s, %d sample%s, %s, %d bits\n", cs.c_str(), cs.samplesPerPixel(),
               cs.samplesPerPixel() == 1 ? "" : "s", sampleTypeName(type), bits);
  // The temporary strings made inside this call live until the whole statement ends, so their
  // c_str pointers hold while fprintf reads them. Moving one into a shorter-lived variable would
  // break that. A predictor of 1 or less is not mentioned.
  if (hasCompression)
    std::fprintf(out, "Compression:  %s%s\n", compressionName(static_cast<long>(compression)).c_str(),
                 hasPredictor && predictor > 1 ? (", predictor " + std::to_string(int(predictor))).c_str() : "");
  if (tiled)
    std::fprintf(out, "Tiling:       %d x %d tiles\n", int(tileW), int(tileH));
  else if (stripped)
    std::fprintf(out, "Tiling:       strips of %d rows\n", int(rowsPerStrip));
  if (!crs.empty())
    std::fprintf(out, "CRS:          %s%s\n", crs.name().c_str(),
                 crs.epsg() ? (" (EPSG:" + std::to_string(crs.epsg()) + ")").c_str() : "");
  if (!crs.empty() && wkt) std::fprintf(out, "%s\n", crs.toWkt2().c_str());
  if (georeferenced) {
    const GeoInfo& g = src->getGeoInfo();
    const std::array<double, 6> gt = t.toGdal();
    std::fprintf(out, "Transform:    (%.15g, %.15g, %.15g, %.15g, %.15g, %.15g)\n", gt[0], gt[1], gt[2], gt[3], gt[4],
                 gt[5]);
    std::fprintf(out, "Pixel size:   %.12g x %.12g (rotation %.12g, %.12g)\n", g.getXres(), g.getYres(), g.getXrot(),
                 g.getYrot());
    std::fprintf(out, "First pixel:  centre at (%.12g, %.12g)\n", g.getULeft().x, g.getULeft().y);
    std::fprintf(out, "Bounds:       x %.12g to %.12g, y %.12g to %.12g\n", bounds.minX, bounds.maxX, bounds.minY,
                 bounds.maxY);
    std::fprintf(out, "Corners:\n");
    for (const MapPoint& p : points) {
      const std::array<double, 2> m = t.apply(p.i, p.j);
      std::fprintf(out, "  %-12s (%.12g, %.12g)\n", p.name, m[0], m[1]);
    }
  } else {
    std::fprintf(out, "Georeferencing: none\n");
  }
  // Shown only when no coordinate system was found, since the CRS line carries a code of its own.
  if (hasEpsg && crs.empty()) std::fprintf(out, "EPSG:         %lld\n", static_cast<long long>(epsg));
  // Seventeen significant digits bring back the exact double when read again, which a comparison
  // with nodata needs; coordinates make do with twelve.
  if (hasNodata) std::fprintf(out, "Nodata:       %.17g\n", nodata);
  for (size_t b = 0; b < interpretation.size(); ++b) {
    const std::string description = bandText(b, "DESCRIPTION");
    std::fprintf(out, "Band %zu:       %s, %s%s%s%s\n", b + 1, sampleTypeName(type), interpretation[b].c_str(),
                 palette && b == 0 ? (", " + std::to_string(clut.getLength()) + " palette entries").c_str() : "",
                 description.empty() ? "" : ", \"", description.empty() ? "" : (description + "\"").c_str());
  }
  if (hasMpp || hasMagnification) {
    std::fprintf(out, "Slide:        ");
    if (hasMpp) std::fprintf(out, "%.6g micrometres per pixel%s", micrometres, hasMagnification ? ", " : "");
    if (hasMagnification) std::fprintf(out, "%.4gx objective", magnification);
    std::fprintf(out, "\n");
  }
  for (size_t i = 0; i < associated.size(); ++i) {
    const Associated& a = associated[i];
    std::fprintf(out, "%s%s", i == 0 ? "Associated:   " : "              ", a.name.c_str());
    if (a.width >= 0) std::fprintf(out, ", %d x %d", a.width, a.height);
    std::fprintf(out, " (%s#%s)\n", path.c_str(), a.name.c_str());
  }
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
    // printMetadata is not given the stream, so what out still buffers is written first; otherwise
    // the metadata could appear ahead of the lines above it.
    std::fflush(out);
    md->printMetadata();
  }
  return kOk;
}

}  // namespace

int runInfo(const std::vector<std::string>& argv) {
  Args args(argv, {"--json", "--wkt", "--stats", "--approx", "--hist"}, {});
  if (args.positional().size() != 1) usageError("info takes one FILE");
  SmartPointer<ImageSource> src = openInput(args.positional()[0]);
  Stats stats;
  // Either of --approx and --hist brings the statistics along, even without --stats.
  if (args.has("--stats") || args.has("--approx") || args.has("--hist")) {
    // Level 0 is full resolution and reads the whole image; the estimate reads a coarser level, so
    // its extremes and counts describe that level's pixels.
    stats.options.level = args.has("--approx") ? Support::levelForEstimate(*src) : 0;
    stats.options.hasNoData = Support::noDataOf(src->getMetadata(), stats.options.noData);
    stats.options.bins = args.has("--hist") ? 256 : 0;
    stats.bands = Support::computeStatistics(src, stats.options);
  }
  // The file is opened by the name as given, but printed by its shown form.
  return describe(stdout, src, shownName(args.positional()[0]), args.has("--json"), args.has("--wkt"), stats);
}

std::string infoJson(SmartPointer<ImageSource> source, const std::string& shown) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (!out) throw std::bad_alloc();
  // The wkt argument is false because the JSON form doesn't look at it. No statistics are passed,
  // so that key is absent.
  describe(out, source, shown, true, false);
  // The stream has to be closed before text and size are read: open_memstream brings them up to
  // date only on a flush or a close. The buffer comes from malloc and stays the caller's, hence
  // the copy and then free.
  std::fclose(out);
  std::string json(text, size);
  std::free(text);
  return json;
}

}  // namespace vdtool
