// Opening a TIFF file: directories, levels, georeferencing and metadata.

#include "TiffImage.h"
#include "TiffRegistration.h"
#include "TiffSlide.h"

#include "GeoKeys.h"

#include <geotiff.h>
#include <geovalues.h>
#include <xtiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/SharedImageSource.h>
#include <vandrel/support/WorldFile.h>
#include <vandrel/tiff/TiffFormat.h>

namespace Vandrel {
namespace Tiff {

using Support::addNumber;
using Support::addText;
using Support::Limits;

// Tiles are stored at full size even where they overhang the image, while the last strip holds
// just the rows that remain: 1000 rows in strips of 300 give 300 for cy 0 to 2 and 100 for cy 3.
// The product is taken in 64 bits so that a large cy cannot wrap round.
uint32_t Directory::rowsOf(uint32_t cy) const {
  uint64_t top = uint64_t(cy) * chunkHeight;
  if (tiled || top >= height) return chunkHeight;
  return static_cast<uint32_t>(std::min<uint64_t>(chunkHeight, height - top));
}

namespace {

// The colour space of delivered pixels.
ColorSpace colorSpaceOf(const Directory& d) {
  const int n = d.samples;
  switch (d.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_MASK:
      // One sample beyond the grey one, such as alpha, keeps the image greyscale; three or more no
      // longer read as grey and are delivered as bands without a colour meaning.
      if (n <= 2) return n == 1 ? ColorSpace(ColorSpace::Grayscale) : ColorSpace(ColorSpace::Grayscale, n);
      return ColorSpace(ColorSpace::Multispectral, n);
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
      // Three samples are the least that make RGB; with fewer, control leaves the switch and the
      // samples become plain bands.
      if (n >= 3) return n == 3 ? ColorSpace(ColorSpace::RGB) : ColorSpace(ColorSpace::RGB, n);
      break;
    case PHOTOMETRIC_SEPARATED:
      if (n >= 4) return n == 4 ? ColorSpace(ColorSpace::CMYK) : ColorSpace(ColorSpace::CMYK, n);
      break;
    default: break;
  }
  return ColorSpace(ColorSpace::Multispectral, n);
}

// Whether two directories deliver pixels alike, so that one can stand for a level of the other.
bool sameDelivery(const Directory& a, const Directory& b) {
  // The type alone does not tell depths apart: describe() gives UInt8 to 1-, 2-, 4- and 8-bit
  // samples alike. The comparison of bits keeps a 1-bit directory from standing for a level of an
  // 8-bit image.
  return a.samples == b.samples && a.type == b.type && a.palette == b.palette && colorSpaceOf(a) == colorSpaceOf(b) &&
         (a.bits < 8) == (b.bits < 8);
}

// The sum is taken in 64 bits so that a + b - 1 cannot wrap. b must not be zero, which describe()
// checks before it calls this. 1000 pixels in tiles of 256 give 1255 / 256 = 4 tiles.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t(a) + b - 1) / b); }

// One number as a single value, more as an array (an array holds at least two).
template <class T>
void addNumbers(ZolvarMetadata& meta, const char* key, const T* values, size_t n) {
  // An empty array leaves no entry at all, so callers need not test for it.
  if (n == 0) return;
  if (n == 1) return addNumber(meta, key, values[0]);
  MetadataElement e(key, static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) e[0][i] = MetadataValue(values[i]);
  meta.insert(&e, &e + 1);
}

// Decodes the five named XML entities in one pass, so that text produced by a replacement is not
// decoded again: "&amp;lt;" gives "&lt;", not "<". Numeric references and unknown entities stay as
// written.
std::string unescapeXml(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& e : entities)
      if (s.compare(i, std::strlen(e.first), e.first) == 0) {
        out += e.second;
        // One less than the entity's length, because the loop's own ++i steps over the last
        // character.
        i += std::strlen(e.first) - 1;
        done = true;
        break;
      }
    if (!done) out += '&';
  }
  return out;
}

// Finds name="value" in the text of a tag and returns the value with its entities decoded. The
// result is empty when the attribute is absent or its closing quote is missing, so a caller cannot
// tell these from an empty value.
std::string attribute(const std::string& tag, const char* name) {
  const std::string key = std::string(name) + "=\"";
  size_t p = 0;
  while ((p = tag.find(key, p)) != std::string::npos) {
    // The name must start the text or follow white space; otherwise a search for "name" would also
    // match inside "filename=".
    if (p == 0 || tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n') {
      size_t start = p + key.size();
      size_t end = tag.find('"', start);
      return end == std::string::npos ? std::string() : unescapeXml(tag.substr(start, end - start));
    }
    p += key.size();
  }
  return std::string();
}

// The <Item name="..." [sample="n"]>value</Item> entries of the GDAL metadata tag.
void addGdalItems(ZolvarMetadata& meta, const std::string& xml) {
  // Walks the text with plain searches instead of an XML parser. p moves past each tag or entry it
  // has dealt with, so the loop ends on malformed text too.
  size_t p = 0;
  while ((p = xml.find("<Item", p)) != std::string::npos) {
    size_t close = xml.find('>', p);
    if (close == std::string::npos) break;
    const std::string tag = xml.substr(p, close - p);
    size_t end = xml.find("</Item>", close);
    // A self-closing tag has no value, and without a closing tag the value has no end; both are
    // stepped over.
    if (tag.empty() || tag.back() == '/' || end == std::string::npos) {
      p = close + 1;
      continue;
    }
    const std::string itemName = attribute(tag, "name");
    const std::string sample = attribute(tag, "sample");
    if (!itemName.empty()) {
      std::string key = Keys::kGdalPrefix;
      // The sample attribute counts from 0 and the key from 1, so sample="0" gives "BAND1::".
      // Digits alone, at most five of them, keep std::stoi from throwing; with other text the item
      // is filed without a band.
      if (!sample.empty() && sample.find_first_not_of("0123456789") == std::string::npos && sample.size() < 6)
        key += "BAND" + std::to_string(std::stoi(sample) + 1) + "::";
      key += itemName;
      addText(meta, key.c_str(), unescapeXml(xml.substr(close + 1, end - close - 1)));
    }
    // 7 is the length of "</Item>".
    p = end + 7;
  }
}

// libgeotiff's messages go to the handle's log, never to the output.
void geoMessage(GTIF* gt, int, const char* format, ...) {
  // The user data is the ErrorLog that readGeo() hands to GTIFNewEx, so the log must outlive the
  // GTIF.
  va_list args;
  va_start(args, format);
  try {
    static_cast<Support::ErrorLog*>(GTIFGetUserData(gt))->addv("GeoTIFF", format, args);
  } catch (...) {
    // A message lost to a failed allocation: nothing may unwind through libgeotiff.
  }
  va_end(args);
}

}  // namespace

// Checks the signature, then scans the file's own directories, which must come first: it sets
// levels[0], on which the overview file, the level count and the pixel layout below all depend. A
// nonzero start opens the directory at that offset as an image by itself, without overview file or
// world file.
TiffImage::TiffImage(std::shared_ptr<Support::ByteSource> bytes, const URL& location, uint64_t start)
    : where(location), name(bytes->name()), startDirectory(start), cacheOwner(Support::TileCache::newOwner()) {
  uint8_t head[8] = {};
  if (!isTiffMagic(head, bytes->readAt(0, head, sizeof head)))
    throw IOException((name + ": not a TIFF file").c_str(), ReadError);
  // Directories keep a pointer to their TiffHandles, so each one is held through a unique_ptr and
  // stays put when files grows.
  files.push_back(std::make_unique<TiffHandles>(bytes, name));
  scan(*files[0], false);
  addNumber(meta, Keys::kPages, static_cast<unsigned long>(pages.size()));
  // pages[0] is the image itself, already described by the other entries, so the list starts at
  // the next one.
  for (size_t i = 1; i < pages.size(); ++i)
    addText(meta, Keys::kPage, std::to_string(pages[i].first) + "x" + std::to_string(pages[i].second));
  // The mask sits in the same list as the associated images but has a metadata key of its own.
  for (const auto& a : associated)
    if (a.first != kMaskImage) addText(meta, Keys::kAssociated, a.first);
  if (hasMask) addText(meta, Keys::kMask, kMaskImage);
  if (bytes->isLocal() && start == 0) {
    for (const char* suffix : {".ovr", ".OVR"}) {
      std::shared_ptr<Support::ByteSource> ovr;
      try {
        ovr = std::make_shared<Support::FileByteSource>(name + suffix);
      } catch (const Exception&) {
        // No file with this suffix could be opened; the other spelling is tried. Once one has
        // opened, the break below ends the search, whether or not its scan succeeds.
        continue;
      }
      // An overview file that cannot be read leaves the image as it is.
      try {
        // Scanned after the main file, so a level already found there is kept and the overview
        // file fills the gaps.
        files.push_back(std::make_unique<TiffHandles>(ovr, ovr->name()));
        scan(*files.back(), true);
      } catch (const Exception&) {
      }
      break;
    }
  }

  // Levels down to the first that fits in one tile, and at least as far as the file's own.
  const Directory& full = *levels[0];
  // For a tiled image the longer tile side counts; strips say nothing useful about a tile size, so
  // 256 is taken.
  const int tileSide = full.tiled ? static_cast<int>(std::max(full.chunkWidth, full.chunkHeight)) : 256;
  // With a side of 1024 pixels and tiles of 256, the loop passes 1024 and 512 and stops at 256,
  // which is not larger than a tile: count is 3, for levels 0 to 2.
  int count = 1;
  while (std::max(Support::levelSize(width(), count - 1), Support::levelSize(height(), count - 1)) > tileSide) ++count;
  // New entries are null, which marks a level that no directory holds.
  levels.resize(std::max(levels.size(), static_cast<size_t>(count)), nullptr);
  // The other way round: trim empty levels beyond what is needed.
  while (static_cast<int>(levels.size()) > count && levels.back() == nullptr) levels.pop_back();
  // Levels without a directory of their own are halved from the finer one.
  std::vector<unsigned short> made;
  // Must run after levels has its final length, as each null left here is reported as a
  // synthesized level. Level 0 is skipped because scan() has set it.
  for (size_t n = 1; n < levels.size(); ++n)
    if (!levels[n]) made.push_back(static_cast<unsigned short>(n));
  addNumbers(meta, Support::kSynthesizedLevelsKey, made.data(), made.size());
  std::string stored;
  for (size_t n = 1; n < levels.size(); ++n)
    if (levels[n]) stored += (stored.empty() ? "" : " ") + std::to_string(n);
  if (!stored.empty()) addText(meta, Keys::kStoredLevels, stored);

  // Palette samples are indexes, and averaging them would name unrelated colours: entries 2 and 4
  // would give entry 3. They are therefore picked, not blended, and so are UInt32 samples.
  reduce.method = (full.palette || full.type == ImageBufferInfo::UInt32) ? Support::Resampling::Nearest
                                                                         : Support::Resampling::Average;
  deliveredLayout = ImageBufferInfo(ImageBufferInfo::Interleaved, colorSpaceOf(full), full.type);
  ImageFormat& format = props.getFormat();
  format.setName("TIFF");
  format.setID(kFormatID);
  format.setMimeType(kMimeType);
  format.setFileNameExtension("tif");
  props.setColorSpace(colorSpaceOf(full));
  // The fill below writes raw bytes, so it is limited to the unsigned types, where 0xFF throughout
  // is the largest value, 255 or 65535. In signed samples the same bytes mean -1 and in
  // floating-point ones NaN.
  background = Pixel(deliveredLayout);
  // A slide's glass is white: so are the pixels outside it and the tiles a scanner left out.
  if (slide && (full.type == ImageBufferInfo::UInt8 || full.type == ImageBufferInfo::UInt16))
    std::memset(background.getData(), 0xFF, background.getDataSize());
  props.setDefaultColor(background);

  // A world file is a fallback: it is read when the tags left geoInfo as constructed, and so
  // cannot override georeferencing stored in the TIFF.
  if (geoInfo == GeoInfo() && bytes->isLocal() && start == 0)
    Support::readWorldFile(FileSpecification(name), {"tfw", "tifw", "wld"}, geoInfo);
}

// The tile cache is shared by the process, so what was stored under this image's owner number has
// to be dropped when the image goes.
TiffImage::~TiffImage() { Support::TileCache::shared().forget(cacheOwner); }

// Reads the tags of the handle's current directory and decides whether its pixels can be
// delivered. Each check that fails returns at once with why set and usable false, so the result
// may be partly filled; usable becomes true at the very end. Callers must test it before using
// anything but the basic fields.
Directory TiffImage::describe(TiffHandles& file, TIFF* tif, bool& usable, std::string& why) {
  Directory d;
  d.file = &file;
  d.offset = TIFFCurrentDirOffset(tif);
  usable = false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0) {
    why = "an image without a width or height";
    return d;
  }
  d.width = w;
  d.height = h;
  const Limits limits = Limits::get();
  // The cap at INT_MAX holds whatever limit is configured, because level sizes are computed as
  // int.
  if (w > std::min<uint64_t>(limits.maxSide, INT_MAX) || h > std::min<uint64_t>(limits.maxSide, INT_MAX)) {
    why = "an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels, beyond the limit";
    return d;
  }
  // The defaulted getters supply the TIFF default for an absent tag, such as one bit and one
  // sample per pixel.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
  uint32_t subfile = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
  // The flags tested in scan(), for reduced images and masks, lie in the low bits, so the upper
  // half can go.
  d.subfileType = static_cast<uint16_t>(subfile & 0xFFFF);
  // Photometric has no default in TIFF, so a missing tag is settled by the sample count: three or
  // more are taken as RGB, fewer as greyscale.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric))
    d.photometric = d.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (d.samples == 0 || d.samples > 1024) {
    why = std::to_string(d.samples) + " samples per pixel";
    return d;
  }
  d.tiled = TIFFIsTiled(tif) != 0;
  if (d.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &d.chunkWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &d.chunkHeight);
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    // A strip spans the image's width. The default for rows per strip is a huge number meaning a
    // single strip, so anything above the height is cut to it.
    d.chunkWidth = w;
    d.chunkHeight = rows == 0 || rows > h ? h : rows;
  }
  // The chunk counts below divide by these sizes.
  if (d.chunkWidth == 0 || d.chunkHeight == 0) {
    why = "tiles without a size";
    return d;
  }
  // JPEG 2000 needs a decoder in this build and interleaved unsigned samples of 8 or 16 bits;
  // anything else is refused here, before a tile is read.
  if (isJpeg2000(d.compression) && (!canDecodeJpeg2000() || d.planar == PLANARCONFIG_SEPARATE ||
                                    (d.bits != 8 && d.bits != 16) || d.format != SAMPLEFORMAT_UINT)) {
    why = "JPEG 2000 tiles of " + std::to_string(d.bits) + "-bit samples";
    return d;
  }
  if (d.photometric == PHOTOMETRIC_YCBCR && d.compression == COMPRESSION_JPEG && d.samples == 3 && d.bits == 8) {
    // Photometric stays YCbCr here; colorSpaceOf() treats it as RGB, and TiffHandles::select()
    // sets the matching JPEG colour mode when it is passed this flag.
    d.ycbcrJpeg = true;  // libjpeg turns it into RGB
  } else if (d.compression == COMPRESSION_OJPEG || (d.photometric == PHOTOMETRIC_YCBCR && !isJpeg2000(d.compression))) {
    // TIFFRGBAImageOK writes its reason into a buffer the caller provides, which libtiff expects
    // to hold 1024 characters.
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) {
      why = std::string("these samples: ") + message;
      return d;
    }
    // From here on the fields describe what the RGBA interface delivers, not what is stored: one
    // or three unsigned 8-bit samples. The sample count is settled first because photometric is
    // chosen from it.
    d.rgba = true;
    d.samples = d.samples == 1 ? 1 : 3;
    d.photometric = d.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    d.bits = 8;
    d.format = SAMPLEFORMAT_UINT;
  }
  d.palette = d.photometric == PHOTOMETRIC_PALETTE;
  // A palette pixel is a single unsigned index. The 16-bit limit matches the largest colour table
  // that readMetadata() builds.
  if (d.palette && (d.samples != 1 || d.format != SAMPLEFORMAT_UINT || d.bits > 16)) {
    why = "a palette of " + std::to_string(d.samples) + " samples of " + std::to_string(d.bits) + " bits";
    return d;
  }
  // Keeps the real depth, since the switch sets d.bits to 0 to mark a combination it has no type
  // for. The error path needs the depth for its message and puts it back.
  const uint16_t b = d.bits;
  switch (d.format) {
    case SAMPLEFORMAT_UINT:
      // Samples of less than a byte are delivered one to a byte.
      if (b == 1 || b == 2 || b == 4 || b == 8)
        d.type = ImageBufferInfo::UInt8;
      else if (b == 16)
        d.type = ImageBufferInfo::UInt16;
      else if (b == 32)
        d.type = ImageBufferInfo::UInt32;
      else
        d.bits = 0;
      break;
    case SAMPLEFORMAT_INT:
      if (b == 8)
        d.type = ImageBufferInfo::Int8;
      else if (b == 16)
        d.type = ImageBufferInfo::Int16;
      else if (b == 32)
        d.type = ImageBufferInfo::Int32;
      else
        d.bits = 0;
      break;
    case SAMPLEFORMAT_IEEEFP:
      if (b == 32)
        d.type = ImageBufferInfo::Float32;
      else if (b == 64)
        d.type = ImageBufferInfo::Float64;
      else
        d.bits = 0;
      break;
    default: d.bits = 0;
  }
  if (d.bits == 0) {
    why = std::to_string(b) + "-bit samples of sample format " + std::to_string(d.format);
    d.bits = b;
    return d;
  }
  d.outBytes = ImageBufferInfo::bytesPerSample(d.type);
  d.across = ceilDiv(w, d.chunkWidth);
  d.down = ceilDiv(h, d.chunkHeight);
  // With separate planes each sample has its own set of chunks: 1000 x 1000 pixels in tiles of 256
  // make 4 x 4 = 16 chunks interleaved, but 48 for three planes.
  const uint64_t planes = d.planar == PLANARCONFIG_SEPARATE ? d.samples : 1;
  const uint64_t chunks = uint64_t(d.across) * d.down * planes;
  const uint64_t present = d.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (present < chunks) {
    why = std::to_string(present) + " chunks where " + std::to_string(chunks) + " are needed";
    return d;
  }
  // Sizes past a limit are reported by exceptions, which become the reason in why, so one
  // oversized directory does not end the scan of the others.
  try {
    const uint64_t inRow = d.planar == PLANARCONFIG_SEPARATE ? 1 : d.samples;
    // Stored rows are padded to whole bytes: 10 pixels of three 1-bit samples are 30 bits, and (30
    // + 7) / 8 gives 4 bytes. A separate plane has one sample per pixel in its row.
    d.rawRowBytes = (Limits::multiply(Limits::multiply(d.chunkWidth, inRow, "tile row"), b, "tile row") + 7) / 8;
    Limits::check(Limits::multiply(d.rawRowBytes, d.chunkHeight, "tile"), limits.maxChunkBytes, "tile");
    // Through the RGBA interface a chunk is first a raster of 4 bytes a pixel.
    Limits::check(
        Limits::multiply(Limits::multiply(d.chunkWidth, d.chunkHeight, "tile"), d.rgba ? 4 : d.pixelBytes(), "tile"),
        limits.maxChunkBytes, "tile");
    Limits::check(Limits::multiply(w, d.pixelBytes(), "row"), limits.maxRowBytes, "row");
  } catch (const Exception& e) {
    why = e.what();
    return d;
  }
  usable = true;
  return d;
}

// Walks the main chain of directories, then the first one's SubIFDs, and sorts each into
// associated image, mask, level candidate or page; levels are assigned at the end, once all
// candidates are known. For an external overview file, levels[0] must already come from the main
// file, and each usable directory that is not a mask is a candidate.
void TiffImage::scan(TiffHandles& file, bool external) {
  HeldHandle handle(file);
  TIFF* tif = handle->tif;
  const uint64_t maxDirectories = Limits::get().maxDirectories;
  std::set<uint64_t> seen;
  std::vector<uint64_t> subIfds;
  std::vector<Directory> candidates, tiledPages;
  int index = 0;
  std::string firstDescription;
  if (startDirectory && !external) {
    const bool moved = TIFFSetSubDirectory(tif, startDirectory);
    // An interrupt during the read also looks like a failed move, so it is rethrown before the
    // result is judged. The same order is kept after each libtiff call that moves the handle.
    handle->rethrowPending();
    if (!moved) throw DataFormatException((handle->log.annotate(name + ": no image directory there")).c_str());
  }
  do {
    const uint64_t offset = TIFFCurrentDirOffset(tif);
    if (!seen.insert(offset).second) break;  // a loop back to a directory already read
    if (seen.size() > maxDirectories)
      throw DataFormatException(
          (name + ": more than " + std::to_string(maxDirectories) + " image directories").c_str());
    bool usable = false;
    std::string why;
    Directory d = describe(file, tif, usable, why);
    if (!external && index == 0) {
      // The first directory is the image itself, so failing to deliver it fails the opening; later
      // directories that are unusable are left out or listed as pages.
      if (!usable) throw DataFormatException((handle->log.annotate(name + ": cannot deliver " + why)).c_str());
      readGeo(tif, handle->log);
      readMetadata(tif, d);
      uint16_t n = 0;
      uint64_t* offsets = nullptr;
      // The array belongs to libtiff and lasts no longer than the current directory, so the
      // offsets are copied before the walk moves on.
      if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && offsets) subIfds.assign(offsets, offsets + n);
      d.id = static_cast<int>(directories.size());
      // Held by pointer because levels refers to the object, which must not move when directories
      // grows.
      directories.push_back(std::make_unique<Directory>(d));
      levels.assign(1, directories.back().get());
      pages.emplace_back(d.width, d.height);
      char* text = nullptr;
      if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) firstDescription = text;
      slide = !external && isSlideDescription(firstDescription);
      // Ends the walk along the chain but not the scan: the SubIFDs gathered above are still read
      // as candidates for levels.
      if (startDirectory) break;  // an associated image stands alone
    } else {
      char* text = nullptr;
      const std::string description =
          TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text ? std::string(text) : std::string();
      const std::string associate =
          external ? std::string() : associatedName(firstDescription, description, index, d.tiled);
      if (!associate.empty()) {
        // An associated image that cannot be delivered is dropped, and is not counted as a page
        // either.
        if (usable) associated.emplace_back(associate, d.offset);
      } else if ((d.subfileType & FILETYPE_MASK) && !(d.subfileType & FILETYPE_REDUCEDIMAGE)) {
        // The first image's own mask: one sample, its size.
        if (usable && !external && !hasMask && d.samples == 1 && d.width == levels[0]->width &&
            d.height == levels[0]->height) {
          associated.emplace_back(kMaskImage, d.offset);
          hasMask = true;
        }
      } else if (!(d.subfileType & FILETYPE_MASK)) {
        if (external || (d.subfileType & FILETYPE_REDUCEDIMAGE)) {
          if (usable) candidates.push_back(d);
        } else if (usable && d.tiled && levels[0]->tiled) {
          // Kept apart until the end, because only a comparison with the level sizes can tell the
          // two cases apart.
          tiledPages.push_back(d);  // the levels of a slide, or further pages
        } else {
          pages.emplace_back(d.width, d.height);
        }
      }
    }
    ++index;
    handle->rethrowPending();
  } while (TIFFReadDirectory(tif));
  // A read stopped by an interrupt makes TIFFReadDirectory fail just as the end of the chain does;
  // without this, a half-read file would pass as complete.
  handle->rethrowPending();
  for (uint64_t offset : subIfds) {
    // Shares seen with the main chain, so a directory reachable both ways is used once. At the
    // limit the remaining SubIFDs are skipped, whereas the chain above throws.
    if (seen.size() >= maxDirectories || !seen.insert(offset).second) continue;
    const bool moved = TIFFSetSubDirectory(tif, offset);
    handle->rethrowPending();
    if (!moved) continue;
    bool usable = false;
    std::string why;
    Directory d = describe(file, tif, usable, why);
    // A SubIFD needs no reduced-image flag to become a candidate; not being a mask is enough.
    if (usable && !(d.subfileType & FILETYPE_MASK)) candidates.push_back(d);
  }
  handle->directory = UINT64_MAX;  // wherever it is now, select() moves it again

  // Each reduced image stands for the level whose size it has (within a pixel: slide scanners
  // round level sizes down), the first found winning; then the tiled pages of the main chain,
  // which are a slide's levels when their sizes are those of levels, else pages.
  const Directory& full = *levels[0];
  // Marks where the tiled pages begin. From this index on, a directory that finds no level is
  // listed as a page; a reduced image before it is dropped.
  const size_t firstPage = candidates.size();
  candidates.insert(candidates.end(), tiledPages.begin(), tiledPages.end());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Directory& c = candidates[i];
    bool taken = false;
    // sameDelivery() stands in the condition, so a directory whose pixels differ from the full
    // image's is never tried against any level.
    for (int n = 1; n < 63 && sameDelivery(full, c); ++n) {
      const int w = Support::levelSize(width(), n), h = Support::levelSize(height(), n);
      // Both sides are widened to signed 64 bits, as subtracting the unsigned widths could wrap. A
      // level 501 pixels wide accepts 500 to 502.
      if (std::abs(int64_t(w) - int64_t(c.width)) <= 1 && std::abs(int64_t(h) - int64_t(c.height)) <= 1) {
        if (levels.size() <= static_cast<size_t>(n)) levels.resize(static_cast<size_t>(n) + 1, nullptr);
        if (!levels[static_cast<size_t>(n)]) {
          directories.push_back(std::make_unique<Directory>(c));
          // The id is the directory's index in directories, as for the first one, where it is
          // taken before the push instead of after.
          directories.back()->id = static_cast<int>(directories.size()) - 1;
          levels[static_cast<size_t>(n)] = directories.back().get();
          taken = true;
        }
        break;
      }
      // Further levels can be no smaller, so there is nothing left to match.
      if (w == 1 && h == 1) break;
    }
    if (!taken && i >= firstPage) pages.emplace_back(c.width, c.height);
  }
}

// Files the CRS and its keys as metadata, then derives geoInfo from the transformation matrix or,
// failing that, from the first tie point and the pixel scale. With neither, geoInfo is left
// untouched, which lets the constructor look for a world file.
void TiffImage::readGeo(TIFF* tif, Support::ErrorLog& log) {
  GTIF* gt = GTIFNewEx(tif, geoMessage, &log);
  unsigned short rasterType = RasterPixelIsArea, modelType = 0;
  if (gt) {
    GTIFKeyGet(gt, GTRasterTypeGeoKey, &rasterType, 0, 1);
    if (GTIFKeyGet(gt, GTModelTypeGeoKey, &modelType, 0, 1)) addNumber(meta, Keys::kModelType, modelType);
    // A separate variable, so that the metadata records a raster type the file really holds, while
    // rasterType keeps its pixel-is-area default for the arithmetic below.
    unsigned short raster = 0;
    if (GTIFKeyGet(gt, GTRasterTypeGeoKey, &raster, 0, 1)) addNumber(meta, Keys::kRasterType, raster);
    std::string why;
    const Support::Crs crs = crsFromGeoKeys(gt, why);
    if (!why.empty()) log.add("GeoTIFF: " + why);
    if (!crs.empty()) {
      addText(meta, Support::kCrsWktKey, crs.toWkt2());
      if (crs.epsg() > 0 && crs.epsg() <= 0xFFFF)
        addNumber(meta, Keys::kEpsg, static_cast<unsigned short>(crs.epsg()));
      else if (crs.epsg() > 0)
        addNumber(meta, Keys::kEpsg, static_cast<unsigned long>(crs.epsg()));
    }
    // The first citation that can be read wins, in this order.
    for (geokey_t key : {GTCitationGeoKey, PCSCitationGeoKey, GeogCitationGeoKey}) {
      int size = 0;
      tagtype_t type = TYPE_UNKNOWN;
      if (GTIFKeyInfo(gt, key, &size, &type) > 0 && type == TYPE_ASCII) {
        // Count times element size, plus one byte that stays zero: GTIFKeyGet is given one less
        // than the buffer's size, so the text is terminated whatever it holds.
        std::vector<char> text(static_cast<size_t>(GTIFKeyInfo(gt, key, &size, &type)) * size + 1, '\0');
        if (GTIFKeyGet(gt, key, text.data(), 0, static_cast<int>(text.size()) - 1) > 0) {
          std::string s(text.data());
          while (!s.empty() && (s.back() == '|' || s.back() == ' ')) s.pop_back();
          addText(meta, Keys::kCitation, s);
          break;
        }
      }
    }
    GTIFFree(gt);
    // Reads the tags from the TIFF handle itself, so it does not need the GTIF just freed.
    readGeoKeyTags(tif);
  }
  // Raster space puts pixel (0, 0)'s upper-left corner at (0, 0) for pixel-is-area and its centre
  // there for pixel-is-point; uLeft is the centre of the upper-left pixel.
  const double centre = rasterType == RasterPixelIsPoint ? 0.0 : 0.5;
  uint16_t n = 0;
  double* v = nullptr;
  // The matrix is 4 x 4 by rows: x = v[0] * column + v[1] * row + v[3], and y likewise from v[4],
  // v[5] and v[7]. With v[0] = 10, v[1] = 0 and v[3] = 1000, a pixel-is-area image has its first
  // centre at 1005. v[5] is negated because it is negative in a north-up image and the spacing is
  // kept positive.
  if (TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &n, &v) && v && n >= 16) {
    geoInfo = GeoInfo(v[0], -v[5],
                      _point<double>(v[0] * centre + v[1] * centre + v[3], v[4] * centre + v[5] * centre + v[7], 0.0),
                      v[1], v[4]);
    return;
  }
  double* tie = nullptr;
  uint16_t tieCount = 0;
  // A tie point is six numbers, raster position then model position, hence the minimum of 6. Just
  // the first is used.
  if (TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &tieCount, &tie) && tie && tieCount >= 6 &&
      TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &n, &v) && v && n >= 2) {
    const double sx = v[0], sy = v[1];
    // Steps from the tied raster position to the first pixel's centre; y falls as rows go down. A
    // tie of (0, 0) to (500000, 4000000) with a scale of 10 puts the centre at (500005, 3999995)
    // for pixel-is-area, and on the tie point itself for pixel-is-point.
    geoInfo = GeoInfo(sx, sy, _point<double>(tie[3] + (centre - tie[0]) * sx, tie[4] - (centre - tie[1]) * sy, 0.0),
                      0.0, 0.0);
  }
}

// The key directory as stored, so that a copy with the same CRS can write it back unchanged.
void TiffImage::readGeoKeyTags(TIFF* tif) {
  uint16_t count = 0;  // libgeotiff registers the three tags with 16-bit counts
  uint16_t* keys = nullptr;
  // The directory opens with a header of four values; anything shorter holds no keys.
  if (!TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) || !keys || count < 4) return;
  addNumbers(meta, Keys::kGeoKeyDirectory, keys, count);
  double* doubles = nullptr;
  if (TIFFGetField(tif, TIFFTAG_GEODOUBLEPARAMS, &count, &doubles) && doubles)
    addNumbers(meta, Keys::kGeoDoubleParams, doubles, count);
  char* ascii = nullptr;
  if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &ascii) && ascii) addText(meta, Keys::kGeoAsciiParams, ascii);
}

// Copies the first directory's tags into the metadata and sets what later delivery takes from
// them: the nodata value for reduction, the format version and the colour table. Values are those
// stored in the file, so for images read through the RGBA interface they can differ from the
// fields of first.
void TiffImage::readMetadata(TIFF* tif, const Directory& first) {
  const std::pair<ttag_t, const char*> texts[] = {{TIFFTAG_IMAGEDESCRIPTION, Keys::kDescription},
                                                  {TIFFTAG_SOFTWARE, Keys::kSoftware},
                                                  {TIFFTAG_DATETIME, Keys::kDateTime},
                                                  {TIFFTAG_ARTIST, Keys::kArtist},
                                                  {TIFFTAG_COPYRIGHT, Keys::kCopyright},
                                                  {TIFFTAG_GDAL_NODATA, Keys::kNoData}};
  for (const auto& t : texts) {
    char* s = nullptr;
    if (!TIFFGetField(tif, t.first, &s) || !s) continue;
    addText(meta, t.second, s);
    if (t.first == TIFFTAG_IMAGEDESCRIPTION) addSlideMetadata(meta, s);
    if (t.first == TIFFTAG_GDAL_NODATA) {
      char* end = nullptr;
      const double value = std::strtod(s, &end);
      // Text that does not start with a number leaves end at s; it is still filed as metadata, but
      // reduction then has no nodata value.
      if (end != s) reduce.hasNoData = true, reduce.noData = value;
    }
  }
  float res = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &res)) addNumber(meta, Keys::kXResolution, static_cast<double>(res));
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &res)) addNumber(meta, Keys::kYResolution, static_cast<double>(res));
  uint16_t v = 0;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &v)) addNumber(meta, Keys::kResolutionUnit, v);
  const std::pair<ttag_t, const char*> shorts[] = {
      {TIFFTAG_COMPRESSION, Keys::kCompression},     {TIFFTAG_PHOTOMETRIC, Keys::kPhotometric},
      {TIFFTAG_PLANARCONFIG, Keys::kPlanarConfig},   {TIFFTAG_SAMPLEFORMAT, Keys::kSampleFormat},
      {TIFFTAG_BITSPERSAMPLE, Keys::kBitsPerSample}, {TIFFTAG_SAMPLESPERPIXEL, Keys::kSamplesPerPixel}};
  for (const auto& t : shorts)
    if (TIFFGetFieldDefaulted(tif, t.first, &v)) addNumber(meta, t.second, v);
  // Only codecs with a predictor answer for it: libtiff's default would read another codec's state.
  if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &v)) addNumber(meta, Keys::kPredictor, v);
  uint16_t extraCount = 0, samples = 1;
  uint16_t* extra = nullptr;
  // The RGBA interface does not deliver the extra samples, so no alpha band is announced for it.
  // The count check keeps the band number below from going under 1.
  if (!first.rgba && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && extraCount <= samples)
    for (uint16_t i = 0; i < extraCount; ++i)
      if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
        // Extra samples come last in a pixel and bands count from 1: with 4 samples of which 1 is
        // extra, i = 0 gives 4 - 1 + 0 + 1 = 4. The first alpha sample found is the one recorded.
        addNumber(meta, Keys::kAlphaBand, static_cast<unsigned short>(samples - extraCount + i + 1));
        break;
      }
  if (first.compression == COMPRESSION_OJPEG)
    addText(meta, Keys::kWarning,
            "old-style JPEG compression: decoded through libtiff's RGBA interface, colours may differ from the "
            "writer's");
  uint32_t size = 0;
  if (TIFFIsTiled(tif)) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &size))
      addNumber(meta, Keys::kTileWidth, static_cast<unsigned long>(size));
    if (TIFFGetField(tif, TIFFTAG_TILELENGTH, &size))
      addNumber(meta, Keys::kTileLength, static_cast<unsigned long>(size));
  } else if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &size)) {
    addNumber(meta, Keys::kRowsPerStrip, static_cast<unsigned long>(size));
  }
  addNumber(meta, Keys::kBigTiff, static_cast<unsigned short>(TIFFIsBigTIFF(tif) ? 1 : 0));
  props.getFormat().setVersion(TIFFIsBigTIFF(tif) ? "BigTIFF" : "6.0");
  char* gdal = nullptr;
  if (TIFFGetField(tif, TIFFTAG_GDAL_METADATA, &gdal) && gdal) addGdalItems(meta, gdal);

  uint16_t photometric = 0, bits = 0;
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_PALETTE &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits <= 16 &&
      TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
    // TIFF colour maps hold 2 to the power of bits entries per channel, so 8 bits give 256. The
    // test for at most 16 bits above bounds both the shift and the table.
    const int entries = 1 << bits;
    // libtiff returns three separate arrays, while the table passed on has red, green and blue
    // side by side for each entry.
    std::vector<uint16_t> table(static_cast<size_t>(entries) * 3);
    for (int i = 0; i < entries; ++i) {
      table[static_cast<size_t>(i) * 3] = r[i];
      table[static_cast<size_t>(i) * 3 + 1] = g[i];
      table[static_cast<size_t>(i) * 3 + 2] = b[i];
    }
    props.setClut(Clut(ColorSpace(ColorSpace::RGB), entries, ImageBufferInfo::UInt16, table.data()));
  }
}

}  // namespace Tiff
}  // namespace Vandrel
