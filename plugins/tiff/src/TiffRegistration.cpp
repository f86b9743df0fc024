/*
 * Turns the named options and the write request of the format registry into a configured
 * TiffWriter, and recognises TIFF data by its first bytes. writerSpec declares the options with
 * their ranges and defaults and hands over create, which has writeOptions check how they combine
 * and then passes georeferencing, metadata and tags to the writer in a fixed order. Option names
 * and choices are plain strings repeated in writerSpec and in the code that reads them, so both
 * places must change together.
 */
#include "TiffRegistration.h"

#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Resample.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>

namespace Vandrel {
namespace Tiff {

namespace {

using Support::OptionSpec;

// Any name not listed, "none" included, gives uncompressed output, so a choice added to writerSpec
// alone would be accepted and then not compress.
TiffCompression compressionNamed(const std::string& name) {
  if (name == "lzw") return TiffCompression::LZW;
  if (name == "deflate") return TiffCompression::Deflate;
  if (name == "zstd") return TiffCompression::ZSTD;
  if (name == "jpeg") return TiffCompression::JPEG;
  if (name == "webp") return TiffCompression::WEBP;
  return TiffCompression::None;
}

// The second argument continues the sentence after the option's name, as in: TIFF writer: option
// "tile" takes a multiple of 16, not "100".
[[noreturn]] void refuse(const std::string& option, const std::string& what) {
  throw InvalidArgumentException(("TIFF writer: option \"" + option + "\" " + what).c_str());
}

// Built from the library's list, so a filter added there becomes a choice here too. "auto" is put
// in front by hand, and writeOptions has to catch it before it looks the name up.
std::vector<std::string> resamplingChoices() {
  std::vector<std::string> names = Support::resamplingNames();
  names.insert(names.begin(), "auto");
  return names;
}

TiffWriteOptions writeOptions(const Support::WriterOptions& o) {
  TiffWriteOptions t;
  t.compression = compressionNamed(o.getText("compress"));
  const int tile = int(o.getInt("tile"));
  // 0 passes this test, as it stands for strips; 100 leaves a remainder of 4 and is refused.
  if (tile % 16) refuse("tile", "takes a multiple of 16, not \"" + std::to_string(tile) + "\"");
  t.cloudOptimized = o.getBool("cog");
  if (t.cloudOptimized && tile == 0) refuse("tile", "must not be 0 (strips) for the cloud-optimized layout");
  t.tiled = tile > 0 || t.cloudOptimized;
  if (tile > 0) t.tileWidth = t.tileHeight = tile;
  // The cloud-optimized layout brings overviews with it, even when the overviews flag is off.
  t.overviews = o.getBool("overviews") || t.cloudOptimized;
  if (o.has("level")) {
    const long long level = o.getInt("level");
    // The range 1 to 22 in writerSpec spans both codecs, so the lower limit of deflate is tested
    // here: 15 passes with zstd and is refused with deflate.
    if (t.compression == TiffCompression::Deflate && level > 12)
      refuse("level", "takes 1 to 12 with deflate, not \"" + std::to_string(level) + "\"");
    if (t.compression != TiffCompression::Deflate && t.compression != TiffCompression::ZSTD)
      refuse("level", "is for deflate and zstd; compress is \"" + o.getText("compress") + "\"");
    // Either of the two codecs can reach this line, so both fields take the number.
    t.deflateLevel = t.zstdLevel = int(level);
  }
  if (o.has("quality")) {
    if (t.compression != TiffCompression::JPEG && t.compression != TiffCompression::WEBP)
      refuse("quality", "is for jpeg and webp; compress is \"" + o.getText("compress") + "\"");
    t.jpegQuality = t.webpLevel = int(o.getInt("quality"));
  }
  t.webpLossless = o.getBool("lossless");
  const std::string predictor = o.getText("predictor");
  const bool predictable = t.compression == TiffCompression::LZW || t.compression == TiffCompression::Deflate ||
                           t.compression == TiffCompression::ZSTD;
  // The choice "none", and "auto" with a compression outside the three above, match neither test
  // and leave the predictor TiffWriteOptions starts with.
  if (predictor == "horizontal" || (predictor == "auto" && predictable)) t.predictor = TiffPredictor::Horizontal;
  if (predictor == "float") t.predictor = TiffPredictor::FloatingPoint;
  const std::string big = o.getText("bigtiff");
  t.bigTiff = big == "yes" ? TiffBigTiff::Always : big == "no" ? TiffBigTiff::Never : TiffBigTiff::Auto;
  t.threads = int(o.getInt("threads"));
  const std::string resampling = o.getText("resampling");
  if (resampling != "auto") t.resampling = Support::resamplingFromName(resampling);
  return t;
}

std::unique_ptr<ImageBuffer> create(const FileSpecification& file, const Support::WriteRequest& r,
                                    const Support::WriterOptions& o) {
  // writeOptions runs before the constructor, so a refused option throws before any TiffWriter
  // exists.
  auto w = std::make_unique<TiffWriter>(file, writeOptions(o));
  if (!r.transform.isNull()) w->setGeoInfo(r.transform.toGeoInfo());
  if (r.metadata) w->setMetadata(*r.metadata);
  // After the metadata: a request's CRS equal to the source's keeps the source's key directory.
  if (!r.crs.empty()) w->setCrs(r.crs);
  if (!r.nodata.empty()) w->setTag(Keys::kNoData, r.nodata);
  // Bands count from 1 in the keys, and an empty description still uses up its number: with the
  // second of three empty, BAND1 and BAND3 are set.
  for (size_t b = 0; b < r.bandDescriptions.size(); ++b)
    if (!r.bandDescriptions[b].empty())
      w->setTag(std::string(Keys::kGdalPrefix) + "BAND" + std::to_string(b + 1) + "::DESCRIPTION",
                r.bandDescriptions[b]);
  for (const auto& [key, value] : r.tags) w->setTag(key, value);
  return w;
}

}  // namespace

// The version number is stored in the byte order the first two letters announce: 42 reads 2A 00
// after II and 00 2A after MM, and 43 marks BigTIFF. Input shorter than four bytes gives false
// before any byte is read.
bool isTiffMagic(const uint8_t* b, std::size_t n) {
  if (n < 4) return false;
  if (b[0] == 'I' && b[1] == 'I') return (b[2] == 42 || b[2] == 43) && b[3] == 0;
  if (b[0] == 'M' && b[1] == 'M') return b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return false;
}

Support::WriterSpec writerSpec() {
  Support::WriterSpec w;
  w.name = "TIFF";
  w.help = "TIFF, BigTIFF, GeoTIFF and cloud-optimized GeoTIFF, tiled or in strips";
  w.suffixes = {"tif", "tiff", "gtif", "gtiff"};
  w.options = {
      OptionSpec::choice("compress", {"none", "lzw", "deflate", "zstd", "jpeg", "webp"}, "none", "compression"),
      OptionSpec::integer("level", 1, 22, "", "deflate (1 to 12, 6 by default) or zstd (1 to 22, 9) level"),
      OptionSpec::integer("quality", 1, 100, "", "jpeg or webp quality (75 by default)"),
      OptionSpec::flag("lossless", false, "lossless webp"),
      OptionSpec::choice("predictor", {"auto", "none", "horizontal", "float"}, "auto",
                         "prediction before lzw, deflate or zstd (auto: horizontal)"),
      OptionSpec::integer("tile", 0, 4096, "256", "tile side, a multiple of 16; 0 writes strips"),
      OptionSpec::flag("overviews", false, "reduced-resolution images built as the strips stream in"),
      OptionSpec::flag("cog", false, "cloud-optimized layout (tiles and overviews)"),
      OptionSpec::choice("resampling", resamplingChoices(), "auto",
                         "how each overview comes from the level above (auto: nearest for palettes, else average)"),
      OptionSpec::choice("bigtiff", {"auto", "yes", "no"}, "auto", "BigTIFF (auto: when the file may pass 4 GiB)"),
      OptionSpec::integer("threads", 0, 256, "0", "threads that compress tiles; 0 takes the process default"),
  };
  w.create = create;
  return w;
}

}  // namespace Tiff
}  // namespace Vandrel
