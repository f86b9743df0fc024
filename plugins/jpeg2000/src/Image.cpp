/*
 * Opens a JPEG 2000 file, publishes its size, colours and metadata, and decodes rectangles of its
 * levels into interleaved pixels. The constructor reads boxes, header and georeferencing in that
 * order, and later decodes rely on the geometry stored then. A level held by the file is decoded
 * piece by piece in parallel when its tiles can be indexed, otherwise by one decoder; coarser
 * levels are made by halving the file's coarsest one. Both ways end in deliver(), and each decode
 * starts its own decompressors on the shared byte source.
 */
#include "Image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/Clut.h>
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/SharedImageSource.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/support/WorldFile.h>

#include "Codec.h"
#include "GeoBoxes.h"

namespace Vandrel {
namespace Jpeg2000 {

using Support::addNumber;
using Support::addText;
using Support::Limits;

namespace {

// Made levels go down to the first whose larger side fits this.
constexpr int kSmallestSide = 256;
// One band's decode is kept to this much working memory (less when the limits say so).
constexpr uint64_t kBandBytes = uint64_t(256) << 20;

// Divides by 2^k and rounds up, as JPEG 2000 does for the coordinates of reduced resolutions: 5 at
// k = 1 gives 3. The sum is formed in 64 bits so that it does not wrap for coordinates near the
// 32-bit limit.
uint32_t ceilShift(uint64_t v, int k) { return uint32_t((v + (uint64_t(1) << k) - 1) >> k); }

// Signed samples keep their type where the library has signed sample types, and are delivered
// exactly as Float32 where it has not.
template <class T, class = void>
struct SignedTypes {
  static ImageBufferInfo::SampleType of(int) { return ImageBufferInfo::Float32; }
};
// Chosen when T has a member Int16; otherwise the substitution fails silently and the general
// template with Float32 remains, so the code compiles with either kind of library.
template <class T>
struct SignedTypes<T, std::void_t<decltype(T::Int16)>> {
  static ImageBufferInfo::SampleType of(int bits) { return bits <= 8 ? T::Int8 : T::Int16; }
};

const char* progressionName(OPJ_PROG_ORDER p) {
  switch (p) {
    case OPJ_LRCP: return "LRCP";
    case OPJ_RLCP: return "RLCP";
    case OPJ_RPCL: return "RPCL";
    case OPJ_PCRL: return "PCRL";
    case OPJ_CPRL: return "CPRL";
    default: return "unknown";
  }
}

template <class T>
T clampTo(int32_t v, int32_t lo, int32_t hi) {
  return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}

// Copies bytes instead of writing through a cast pointer, because at need not be aligned for T.
template <class T>
void store(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// EPSG's geographic systems put latitude first; GML names them by URN or URL with that order,
// while "EPSG:n" keeps the traditional longitude, latitude order.
bool latitudeFirst(int epsg, const std::string& srsName) {
  // A result other than 0 from find means that the name does not start with that text. Codes that
  // cannot be looked up count as longitude first.
  if (epsg <= 0 || (srsName.find("urn:") != 0 && srsName.find("http") != 0)) return false;
  try {
    return Support::Crs::fromEpsg(epsg).isGeographic();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// Converts cols x rows samples from separate planes to interleaved pixels. planeWidth is counted
// in samples and may exceed cols; rowBytes is the distance between output rows, so out may point
// into the middle of a larger picture.
void deliver(const SampleMap& map, const int32_t* const* planes, size_t planeWidth, int cols, int rows, uint8_t* out,
             size_t rowBytes) {
  const int n = map.components;
  const int step = map.pixelBytes();
  // The largest value of the precision, 4095 for 12 unsigned bits and 127 for 8 signed ones.
  // Decoded samples can overshoot it, so they are clamped before they are narrowed.
  const int32_t top = map.isSigned ? (1 << (map.precision - 1)) - 1 : int32_t((1u << map.precision) - 1);
  const int32_t bottom = map.isSigned ? -(1 << (map.precision - 1)) : 0;
  // Fewer than 8 bits are scaled to 0..255 (palette indices are not).
  const bool scale = !map.indices && !map.isSigned && map.type == ImageBufferInfo::UInt8 && map.precision < 8;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = out + size_t(y) * rowBytes;
    const size_t first = size_t(y) * planeWidth;
    int c0 = 0;
    if (map.ycc) {
      const int32_t* yp = planes[0] + first;
      const int32_t* cb = planes[1] + first;
      const int32_t* cr = planes[2] + first;
      // Unsigned chroma is centred on half the range, 128 for 8 bits. With luma 100, Cb 128 and Cr
      // 178 the pixel becomes (170, 64, 100).
      const int32_t offset = map.isSigned ? 0 : 1 << (map.precision - 1);
      for (int x = 0; x < cols; ++x) {
        const double l = yp[x], b = cb[x] - offset, r = cr[x] - offset;
        const int32_t rgb[3] = {int32_t(std::lround(l + 1.402 * r)),
                                int32_t(std::lround(l - 0.344136 * b - 0.714136 * r)),
                                int32_t(std::lround(l + 1.772 * b))};
        uint8_t* px = row + size_t(x) * step;
        for (int k = 0; k < 3; ++k) {
          if (map.outBytes == 1)
            px[k] = clampTo<uint8_t>(rgb[k], 0, top);
          else
            store(px + k * 2, clampTo<uint16_t>(rgb[k], 0, top));
        }
      }
      // The first three planes are done; what follows them, such as an opacity channel, is copied
      // by the loop below without conversion.
      c0 = 3;
    }
    for (int c = c0; c < n; ++c) {
      const int32_t* src = planes[c] + first;
      uint8_t* dst = row + c * map.outBytes;
      switch (map.type) {
        case ImageBufferInfo::UInt8:
          // Adding top / 2 rounds to the nearest value: with 4 bits, 7 becomes (7 * 255 + 7) / 15
          // = 119, and 15 becomes 255.
          if (scale) {
            for (int x = 0; x < cols; ++x)
              dst[size_t(x) * step] = uint8_t((clampTo<int32_t>(src[x], 0, top) * 255 + top / 2) / top);
          } else {
            for (int x = 0; x < cols; ++x) dst[size_t(x) * step] = clampTo<uint8_t>(src[x], 0, top);
          }
          break;
        case ImageBufferInfo::UInt16:
          for (int x = 0; x < cols; ++x) store(dst + size_t(x) * step, clampTo<uint16_t>(src[x], 0, top));
          break;
        case ImageBufferInfo::Float32:
          for (int x = 0; x < cols; ++x)
            store(dst + size_t(x) * step, static_cast<float>(clampTo<int32_t>(src[x], bottom, top)));
          break;
        // The signed sample types end up here and are told apart by their size, since a case label
        // naming them would not compile where the library lacks them.
        default:
          if (map.outBytes == 1) {
            for (int x = 0; x < cols; ++x) store(dst + size_t(x) * step, clampTo<int8_t>(src[x], bottom, top));
          } else {
            for (int x = 0; x < cols; ++x) store(dst + size_t(x) * step, clampTo<int16_t>(src[x], bottom, top));
          }
      }
    }
  }
}

Image::Image(std::shared_ptr<Support::ByteSource> b, const URL& location)
    : bytes(std::move(b)), where(location), label(bytes->name()) {
  // The head may be shorter than 12 bytes in a tiny file, so kindOf is also given the number of
  // bytes read.
  uint8_t head[12] = {};
  kind = kindOf(head, bytes->readAt(0, head, sizeof head));
  if (kind == Kind::None) throw IOException((label + ": not a JPEG 2000 file").c_str(), ReadError);
  length = bytes->size();
  // The boxes must be known before readHeader(), which needs the palette, the colour space and the
  // position of the codestream.
  if (kind == Kind::Jp2) boxes = readBoxes(*bytes);
  readHeader();
  readGeo(boxes);
}

void Image::readHeader() {
  const Palette& pal = boxes.palette;
  // Palette indices are delivered as they are when the palette's colours fit a Clut.
  const bool rawPalette = kind == Kind::Jp2 && pal.entries > 0;
  if (rawPalette && (pal.columns < 3 || pal.columns > 4 || pal.isSigned))
    throw DataFormatException((label + ": a palette of " + std::to_string(pal.columns) + " " +
                               (pal.isSigned ? "signed " : "") + "columns cannot be delivered")
                                  .c_str());
  // Sizes that would make OpenJPEG allocate too much while it reads the header are refused first.
  const Limits limits = Limits::get();
  ImageSize siz;
  // When the size cannot be read here, the checks are passed over and the ones after
  // dec.readHeader() have to do. The first handler lets format errors through unchanged, the
  // second turns exceeded limits into format errors.
  if (readImageSize(*bytes, kind == Kind::Jp2 ? boxes.codestream : 0, siz)) try {
      if (siz.components == 0 || siz.components > 16384)
        throw DataFormatException((label + ": " + std::to_string(siz.components) + " components").c_str());
      const uint64_t maxSide = std::min<uint64_t>(limits.maxSide, INT_MAX);
      // Swapped corners count as a width of 0 instead of wrapping to a huge number; the test after
      // the real header then rejects the image.
      Limits::check(uint64_t(siz.x1 > siz.x0 ? siz.x1 - siz.x0 : 0), maxSide, label + ": width");
      Limits::check(uint64_t(siz.y1 > siz.y0 ? siz.y1 - siz.y0 : 0), maxSide, label + ": height");
      // Kept as a member because decode() adds it to its own needs and bandRows() and
      // decodeTiles() take it off their allowance.
      codingState = codingStateBytes(siz);
      Limits::check(codingState, limits.maxDecodeBytes,
                    label + ": the coding state of " + std::to_string(siz.tiles) + " tiles");
    } catch (const DataFormatException&) {
      throw;
    } catch (const Exception& e) {
      throw DataFormatException(e.what());
    }
  Decompressor dec(*bytes, 0, length, kind == Kind::Jp2, rawPalette, 1, label);
  opj_image_t* img = dec.readHeader();
  if (img->x1 <= img->x0 || img->y1 <= img->y0 || img->numcomps == 0)
    throw DataFormatException((label + ": an image without pixels").c_str());
  const uint64_t maxSide = std::min<uint64_t>(limits.maxSide, INT_MAX);
  if (img->x1 - img->x0 > maxSide || img->y1 - img->y0 > maxSide)
    throw DataFormatException((label + ": an image of " + std::to_string(img->x1 - img->x0) + " x " +
                               std::to_string(img->y1 - img->y0) + " pixels, beyond the limit")
                                  .c_str());
  if (img->numcomps > 16384) throw DataFormatException((label + ": too many components").c_str());
  // The corners on the reference grid are kept, not just the size: an image may start away from
  // (0, 0), and that shifts the rounding at each reduced level.
  gx0 = img->x0;
  gy0 = img->y0;
  gx1 = img->x1;
  gy1 = img->y1;
  samples.components = int(img->numcomps);
  samples.precision = 0;
  for (OPJ_UINT32 c = 0; c < img->numcomps; ++c) {
    const opj_image_comp_t& comp = img->comps[c];
    if (comp.dx != 1 || comp.dy != 1)
      throw DataFormatException(
          (label + ": component " + std::to_string(c) + " is subsampled, which cannot be delivered").c_str());
    if (comp.prec < 1 || comp.prec > 16)
      throw DataFormatException(
          (label + ": " + std::to_string(comp.prec) + "-bit samples cannot be delivered").c_str());
    // One precision and one sign serve all components, so the widest one decides: 8 and 12 bits
    // together are delivered as 12-bit values, without rescaling the narrower component.
    samples.precision = std::max(samples.precision, int(comp.prec));
    samples.isSigned = samples.isSigned || comp.sgnd;
  }
  // Decoded samples take four bytes each whatever their precision, so this row can be longer than
  // the delivered one, which is checked separately below.
  Limits::check(Limits::multiply(uint64_t(gx1 - gx0), uint64_t(samples.components) * 4, "row"), limits.maxRowBytes,
                label + ": row");

  opj_codestream_info_v2_t* info = dec.info();
  tx0 = info->tx0;
  ty0 = info->ty0;
  tdx = info->tdx;
  tdy = info->tdy;
  if (tdx == 0 || tdy == 0) throw DataFormatException((label + ": tiles without a size").c_str());
  tiled = uint64_t(info->tw) * info->th > 1;
  tilesAcross = info->tw;
  tilesDown = info->th;
  // Starts at the greatest number allowed and falls to the smallest among the components, because
  // a level can only be decoded if each component has it: 6 and 5 resolutions give 5.
  resolutions = 33;
  if (!info->m_default_tile_info.tccp_info) throw DataFormatException((label + ": no coding style").c_str());
  for (OPJ_UINT32 c = 0; c < img->numcomps; ++c)
    resolutions = std::min(resolutions, int(info->m_default_tile_info.tccp_info[c].numresolutions));
  if (resolutions < 1 || resolutions > 33) throw DataFormatException((label + ": no resolution levels").c_str());
  // The file's own resolutions come first, then made levels until the larger side is at most 256.
  // If each level halves the side, 10000 pixels with 3 resolutions lead to 7 levels, the last 157
  // wide.
  levels = resolutions;
  while (std::max(Support::levelSize(width(), levels - 1), Support::levelSize(height(), levels - 1)) > kSmallestSide)
    ++levels;

  // What is delivered.
  ColorSpace space;
  if (rawPalette && samples.components != 1)
    throw DataFormatException(
        (label + ": a palette over " + std::to_string(samples.components) + " components").c_str());
  if (rawPalette) {
    samples.indices = true;
    samples.isSigned = false;
    samples.type = pal.entries <= 256 && samples.precision <= 8 ? ImageBufferInfo::UInt8 : ImageBufferInfo::UInt16;
    space = ColorSpace(ColorSpace::Grayscale);
    // Averaging two palette indices would give the index of an unrelated colour, so made levels
    // pick a sample instead of blending.
    reduceMethod = Support::Resampling::Nearest;
    const bool wide = pal.bits > 8;
    std::vector<uint16_t> wideTable;
    std::vector<uint8_t> table;
    for (int e = 0; e < pal.entries; ++e)
      for (int c = 0; c < pal.columns; ++c) {
        // The values are stored entry after entry, with all columns of an entry side by side, and
        // are copied in that order.
        const int32_t v = pal.values[size_t(e) * size_t(pal.columns) + size_t(c)];
        if (wide)
          wideTable.push_back(uint16_t(v));
        else
          table.push_back(uint8_t(v));
      }
    const ColorSpace clutSpace = pal.columns == 3 ? ColorSpace(ColorSpace::RGB) : ColorSpace(ColorSpace::RGB, 4);
    props.setClut(wide ? Clut(clutSpace, pal.entries, ImageBufferInfo::UInt16, wideTable.data())
                       : Clut(clutSpace, pal.entries, ImageBufferInfo::UInt8, table.data()));
  } else {
    if (samples.isSigned)
      samples.type = SignedTypes<ImageBufferInfo>::of(samples.precision);
    else
      samples.type = samples.precision <= 8 ? ImageBufferInfo::UInt8 : ImageBufferInfo::UInt16;
    const int n = samples.components;
    // OpenJPEG names the colour space only once a decode is done: the colr box says it first.
    OPJ_COLOR_SPACE cs = img->color_space;
    if (boxes.colourSpace == 16) cs = OPJ_CLRSPC_SRGB;
    if (boxes.colourSpace == 17) cs = OPJ_CLRSPC_GRAY;
    if (boxes.colourSpace == 18) cs = OPJ_CLRSPC_SYCC;
    if (boxes.colourSpace == 12) cs = OPJ_CLRSPC_CMYK;
    // The conversion needs three planes; with fewer, the samples are delivered as gray.
    samples.ycc = cs == OPJ_CLRSPC_SYCC && n >= 3;
    // A declared space is followed only when there are enough components for it. CMYK with three
    // of them falls through to RGB, and gray with three or more becomes multispectral.
    if (cs == OPJ_CLRSPC_CMYK && n >= 4)
      space = n == 4 ? ColorSpace(ColorSpace::CMYK) : ColorSpace(ColorSpace::CMYK, n);
    else if (n <= 2)
      space = n == 1 ? ColorSpace(ColorSpace::Grayscale) : ColorSpace(ColorSpace::Grayscale, n);
    else if (n <= 4 && cs != OPJ_CLRSPC_GRAY)
      space = n == 3 ? ColorSpace(ColorSpace::RGB) : ColorSpace(ColorSpace::RGB, n);
    else
      space = ColorSpace(ColorSpace::Multispectral, n);
  }
  samples.outBytes = ImageBufferInfo::bytesPerSample(samples.type);
  Limits::check(Limits::multiply(uint64_t(gx1 - gx0), uint64_t(samples.pixelBytes()), "row"), limits.maxRowBytes,
                label + ": row");

  delivered = ImageBufferInfo(ImageBufferInfo::Interleaved, space, samples.type);
  ImageFormat& format = props.getFormat();
  format.setName("JPEG 2000");
  format.setVersion(opj_version());
  format.setID(kFormatID);
  format.setMimeType(kind == Kind::Jp2 ? kMimeType : "image/j2k");
  format.setFileNameExtension(kind == Kind::Jp2 ? "jp2" : "j2k");
  props.setColorSpace(space);
  background = Pixel(delivered);
  props.setDefaultColor(background);

  addText(meta, Keys::kCodec, kind == Kind::Jp2 ? "JP2" : "J2K");
  addNumber(meta, Keys::kResolutions, static_cast<unsigned long>(resolutions));
  addNumber(meta, Keys::kTileWidth, static_cast<unsigned long>(tdx));
  addNumber(meta, Keys::kTileHeight, static_cast<unsigned long>(tdy));
  addNumber(meta, Keys::kLayers, static_cast<unsigned long>(info->m_default_tile_info.numlayers));
  addText(meta, Keys::kProgression, progressionName(info->m_default_tile_info.prg));
  addNumber(meta, Keys::kReversible,
            static_cast<unsigned short>(info->m_default_tile_info.tccp_info[0].qmfbid == 1 ? 1 : 0));
  addNumber(meta, Keys::kBits, static_cast<unsigned short>(img->comps[0].prec));
  addNumber(meta, Keys::kSigned, static_cast<unsigned short>(img->comps[0].sgnd ? 1 : 0));
  addNumber(meta, Keys::kComponents, static_cast<unsigned long>(img->numcomps));
}

void Image::readGeo(const Boxes& b) {
  GeoBox box;
  if (!b.geoTiff.empty() && parseGeoTiff(b.geoTiff.data(), b.geoTiff.size(), box)) {
    addText(meta, Keys::kGeoSource, "GeoJP2");
  } else {
    // A failed GeoTIFF may have left a code or a citation behind, so the box is emptied before GML
    // is tried.
    box = GeoBox();
    for (const std::string& xml : b.xml)
      if (xml.find("RectifiedGrid") != std::string::npos && parseGml(xml, box, latitudeFirst)) {
        addText(meta, Keys::kGeoSource, "GMLJP2");
        if (!box.srsName.empty()) addText(meta, Keys::kGmlSrs, box.srsName);
        break;
      }
  }
  if (box.present) {
    geoInfo = box.geo;
    if (box.epsg > 0) {
      addNumber(meta, Keys::kEpsg, static_cast<unsigned short>(box.epsg));
      try {
        addText(meta, Support::kCrsWktKey, Support::Crs::fromEpsg(box.epsg).toWkt2());
      } catch (const Exception&) {
        // A code PROJ does not know: the number alone is kept.
      }
    }
    if (!box.citation.empty()) addText(meta, Keys::kCitation, box.citation);
  } else if (bytes->isLocal()) {
    // A world file is consulted only when the file itself has no usable georeferencing, and only
    // for local sources, where the label serves as the file's path.
    Support::readWorldFile(FileSpecification(label), {"j2w", "jpw", "wld"}, geoInfo);
  }
}

// Estimates the memory for decoding w x h pixels of a level, without the coding state, which
// callers account for themselves. Limits::multiply guards each product.
uint64_t Image::workingBytes(int level, uint64_t w, uint64_t h) const {
  // OpenJPEG holds 32-bit samples of each component of the area, the finer level's for a made one.
  const int k = std::max(0, level - (resolutions - 1));
  const uint64_t fw = Limits::multiply(w, uint64_t(1) << k, "decode"),
                 fh = Limits::multiply(h, uint64_t(1) << k, "decode");
  // A made level needs room for two pictures, the one being halved and its result. 256 x 256
  // pixels two levels beyond the file mean 1024 x 1024 decoded ones; with three 8-bit components
  // that is 18 bytes each, about 19 million in all.
  const uint64_t perPixel = uint64_t(samples.components) * 4 + uint64_t(samples.pixelBytes()) * (k > 0 ? 2 : 1);
  return Limits::multiply(Limits::multiply(fw, fh, "decode"), perPixel, "decode");
}

int Image::bandRows(int level, int x0, int x1, int y0, int minRows) const {
  const uint64_t allowed = Limits::get().maxDecodeBytes;
  // The inner minimum keeps the unsigned difference from wrapping when the coding state alone
  // exceeds the allowance; the budget is then 0 and minRows decides.
  const uint64_t budget = std::min(allowed - std::min(allowed, codingState), kBandBytes);
  const uint64_t perRow = std::max<uint64_t>(1, workingBytes(level, uint64_t(x1 - x0 + 1), 1));
  // At level 0, 10000 pixels of three 8-bit components take 150000 bytes a row, so 256 MiB hold
  // 1789 rows. minRows wins over the budget, in which case decode() may still refuse the band. The
  // result is not cut at the bottom of the image.
  int rows = int(std::min<uint64_t>(INT_MAX / 2, std::max<uint64_t>(uint64_t(minRows), budget / perRow)));
  if (tiled && level < resolutions) {
    // End the band on the last tile boundary inside it, so that no tile is decoded twice.
    const uint64_t oy = ceilShift(gy0, level), top = uint64_t(y0);
    uint64_t best = 0;
    const uint64_t at = (oy + top) << level;
    // Starts near the tile that holds row y0 and tries each lower boundary in turn. With tiles of
    // 1024 rows, y0 = 0 and room for 1789 rows, 1024 is kept and 2048 ends the search. If no
    // boundary fits, the unaligned count is returned.
    for (uint64_t k = std::max<uint64_t>(1, at > ty0 ? (at - ty0) / tdy : 0);; ++k) {
      const uint64_t edge = ceilShift(uint64_t(ty0) + k * tdy, level) - oy;
      if (edge > top + uint64_t(rows)) break;
      if (edge >= top + uint64_t(minRows)) best = edge;
    }
    if (best > top) return int(best - top);
  }
  return rows;
}

void Image::decode(int level, int x0, int y0, int x1, int y1, uint8_t* out, size_t rowBytes) const {
  // The corners x1 and y1 are inclusive. An unknown level or an empty area leaves out untouched,
  // without an error.
  if (level < 0 || level >= levels || x0 > x1 || y0 > y1) return;
  Limits::check(workingBytes(level, uint64_t(x1 - x0 + 1), uint64_t(y1 - y0 + 1)) + codingState,
                Limits::get().maxDecodeBytes, label + ": decode of level " + std::to_string(level));
  if (level < resolutions) return decodeFileLevel(level, x0, y0, x1, y1, out, rowBytes);

  // A made level: the area of the coarsest level of the file, halved step by step.
  const int finest = resolutions - 1, k = level - finest;
  const int fw = Support::levelSize(width(), finest), fh = Support::levelSize(height(), finest);
  // The corner is a multiple of 2^k, so each halving pairs the same pixels whichever area is asked
  // for, and neighbouring bands fit together. Columns 10 to 19 at k = 1 come from 20 to 39, cut at
  // the image's edge.
  const int64_t px0 = int64_t(x0) << k, py0 = int64_t(y0) << k;
  const int64_t px1 = std::min<int64_t>(((int64_t(x1) + 1) << k) - 1, fw - 1);
  const int64_t py1 = std::min<int64_t>(((int64_t(y1) + 1) << k) - 1, fh - 1);
  if (px0 > px1 || py0 > py1) return;
  int w = int(px1 - px0 + 1), h = int(py1 - py0 + 1);
  const size_t pixel = size_t(samples.pixelBytes());
  const size_t fineRow = size_t(w) * pixel;
  // Zeroed because tiles without data are skipped and leave their pixels as they were.
  std::vector<uint8_t> fine(fineRow * size_t(h), 0), half;
  decodeFileLevel(finest, int(px0), int(py0), int(px1), int(py1), fine.data(), fineRow);
  for (int step = 0; step < k; ++step) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    // The stride stays that of the first picture through all steps; only the used width and height
    // shrink.
    half.assign(size_t(hh) * fineRow, 0);
    Support::RasterView from, to;
    from.type = to.type = samples.type;
    from.samples = to.samples = samples.components;
    from.width = w, from.height = h, from.data = fine.data(), from.rowBytes = fineRow;
    to.width = hw, to.height = hh, to.data = half.data(), to.rowBytes = fineRow;
    Support::ResampleOptions o;
    o.method = reduceMethod;
    // Twice the output size even when the input is odd: 5 columns give 3 and a width of 6, so the
    // scale remains exactly two and pixels do not drift.
    o.width = 2.0 * hw, o.height = 2.0 * hh;
    Support::resample(from, to, o);
    fine.swap(half);
    w = hw;
    h = hh;
  }
  // At the right and bottom edges fewer pixels may exist than were asked for; the rest of out is
  // not written.
  const int cols = std::min(w, x1 - x0 + 1), rows = std::min(h, y1 - y0 + 1);
  for (int r = 0; r < rows; ++r)
    std::memcpy(out + size_t(r) * rowBytes, fine.data() + size_t(r) * fineRow, size_t(cols) * pixel);
}

void Image::decodeFileLevel(int reduce, int x0, int y0, int x1, int y1, uint8_t* out, size_t rowBytes) const {
  // Level pixel (x, y) is pixel (ox + x, oy + y) of the reduced reference grid.
  const uint32_t ox = ceilShift(gx0, reduce), oy = ceilShift(gy0, reduce);
  // The decoder takes areas in full-resolution coordinates. Shifting back up gives a start that
  // rounds to the wanted pixel again: with gx0 = 5 and reduce = 1, ox is 3 and level pixel 0
  // starts at 6.
  const uint64_t rx0 = (uint64_t(ox) + uint64_t(x0)) << reduce, ry0 = (uint64_t(oy) + uint64_t(y0)) << reduce;
  const uint64_t rx1 = std::min<uint64_t>((uint64_t(ox) + uint64_t(x1) + 1) << reduce, gx1);
  const uint64_t ry1 = std::min<uint64_t>((uint64_t(oy) + uint64_t(y1) + 1) << reduce, gy1);
  if (rx0 >= rx1 || ry0 >= ry1) return;
  // decodeTiles() subtracts the tile origin without a sign, so areas starting before it take the
  // path below, as do files without an index.
  if (tiled && rx0 >= tx0 && ry0 >= ty0)
    if (const TileIndex* t = tileIndex())
      return decodeTiles(*t, reduce, rx0, ry0, rx1, ry1, ox + uint32_t(x0), oy + uint32_t(y0), x1 - x0 + 1, y1 - y0 + 1,
                         out, rowBytes);
  const Palette& pal = boxes.palette;
  Decompressor dec(*bytes, 0, length, kind == Kind::Jp2, samples.indices && pal.entries > 0, codecThreads(), label);
  opj_image_t* img = dec.readHeader();
  checkUnchanged(img);
  try {
    dec.decode(reduce, uint32_t(rx0), uint32_t(ry0), uint32_t(rx1), uint32_t(ry1));
  } catch (const DataFormatException&) {
    throw DataFormatException(
        dec.messages().annotate(label + ": level " + std::to_string(reduce) + " cannot be decoded").c_str());
  }
  img = dec.image();
  const std::vector<const int32_t*> planes = dec.planes();
  // All components have the same size, since readHeader() refuses subsampled ones, so the first
  // one's width serves as the stride of every plane.
  const uint32_t w = img->comps[0].w, h = img->comps[0].h;
  const int cols = int(std::min<uint64_t>(w, uint64_t(x1 - x0 + 1)));
  const int rows = int(std::min<uint64_t>(h, uint64_t(y1 - y0 + 1)));
  deliver(samples, planes.data(), w, cols, rows, out, rowBytes);
}

// Each decode reads the header anew, while the caller's area and the sample layout come from the
// time of opening; another geometry would no longer match them.
void Image::checkUnchanged(const opj_image_t* img) const {
  if (img->x0 != gx0 || img->y0 != gy0 || img->x1 != gx1 || img->y1 != gy1 || int(img->numcomps) != samples.components)
    throw IOException((label + ": the file changed since it was opened").c_str(), ReadError);
}

const TileIndex* Image::tileIndex() const {
  // Built on first use and once for all threads. If building throws, the flag stays unset and the
  // next call tries again; if it merely fails, index stays null and decoding goes through a single
  // decoder.
  std::call_once(indexed, [this] {
    const uint64_t start = kind == Kind::Jp2 ? boxes.codestream : 0;
    const uint64_t size = kind == Kind::Jp2 ? boxes.codestreamLength : length;
    const uint64_t tiles = uint64_t(tilesAcross) * tilesDown;
    auto t = std::make_unique<TileIndex>();
    // The pieces are handed to the decoder as bare codestreams without the boxes around them, so
    // files with channel definitions are left to the decoder that sees the whole file.
    if (size && !boxes.channelDefinitions && tiles <= 65535 && indexTiles(*bytes, start, size, uint32_t(tiles), *t))
      index = std::move(t);
  });
  return index.get();
}

void Image::decodeTiles(const TileIndex& index, int reduce, uint64_t rx0, uint64_t ry0, uint64_t rx1, uint64_t ry1,
                        uint32_t left, uint32_t top, int cols, int rows, uint8_t* out, size_t rowBytes) const {
  // The tiles [p0, p1] x [q0, q1] in pieces of whole tile rows, or of runs of tiles within a row:
  // a few per thread, so that the work shares out and few decoders start.
  const uint64_t p0 = (rx0 - tx0) / tdx, p1 = std::min<uint64_t>((rx1 - 1 - tx0) / tdx, tilesAcross - 1);
  const uint64_t q0 = (ry0 - ty0) / tdy, q1 = std::min<uint64_t>((ry1 - 1 - ty0) / tdy, tilesDown - 1);
  const uint64_t across = p1 - p0 + 1, down = q1 - q0 + 1;
  // With 4 threads, 10 x 10 tiles give wanted = 16, rowsEach = 1, runs = 2 and colsEach = 5, so 20
  // pieces. With 100 rows of 10 tiles, rowsEach is 6 and a piece spans the full width, which makes
  // 17.
  const uint64_t wanted = std::min<uint64_t>(across * down, uint64_t(4) * uint64_t(Support::ThreadPool::threads()));
  const uint64_t rowsEach = std::max<uint64_t>(1, down / wanted);
  const uint64_t runs = std::min<uint64_t>(across, (wanted + down - 1) / down);
  const uint64_t colsEach = (across + runs - 1) / runs;
  struct Piece {
    uint64_t p0, q0, p1, q1;  // tiles
  };
  std::vector<Piece> pieces;
  for (uint64_t q = q0; q <= q1; q += rowsEach)
    for (uint64_t p = p0; p <= p1; p += colsEach)
      pieces.push_back(Piece{p, q, std::min(p1, p + colsEach - 1), std::min(q1, q + rowsEach - 1)});
  const uint64_t start = kind == Kind::Jp2 ? boxes.codestream : 0;
  static const uint8_t kEnd[2] = {0xFF, 0xD9};
  const int n = int(pieces.size());
  // OpenJPEG's threads share out the pool among the pieces decoded at once.
  // Each decoder holds the coding state of all tiles: as many at once as the allowance takes.
  const uint64_t allowed = std::max<uint64_t>(1, Limits::get().maxDecodeBytes / std::max<uint64_t>(1, 2 * codingState));
  const int parallel = int(std::min<uint64_t>(allowed, uint64_t(std::max(1, Support::ThreadPool::threads()))));
  // The codec's threads are divided by the number of pieces that really run at once, so that few
  // pieces get several threads each and many get one.
  const int each = std::max(1, codecThreads() / std::max(1, std::min(n, parallel)));
  const size_t pixel = size_t(samples.pixelBytes());
  Support::ThreadPool::shared().parallelFor(
      n,
      [&](int i) {
        const Piece& tiles = pieces[size_t(i)];
        // The main header, then the pieces' tile-parts in the order of the codestream.
        std::vector<Segment> segments;
        for (uint64_t q = tiles.q0; q <= tiles.q1; ++q)
          for (uint64_t p = tiles.p0; p <= tiles.p1; ++p)
            for (const auto& part : index.parts[size_t(q * tilesAcross + p)])
              segments.push_back(Segment{part.first, part.second, nullptr});
        if (segments.empty()) return;  // no data: the pixels stay as they are
        // The end marker is added after the sort because its offset of 0 would put it first. It is
        // read from kEnd in memory, which is static and so outlives the decoders.
        std::sort(segments.begin(), segments.end(),
                  [](const Segment& a, const Segment& b) { return a.offset < b.offset; });
        segments.insert(segments.begin(), Segment{start, index.mainHeaderEnd - start, nullptr});
        segments.push_back(Segment{0, sizeof kEnd, kEnd});
        // The part of the requested area covered by these tiles. Pieces meet at tile boundaries,
        // so they do not overlap.
        struct {
          uint64_t x0, y0, x1, y1;
        } piece{std::max<uint64_t>(rx0, tx0 + tiles.p0 * tdx), std::max<uint64_t>(ry0, ty0 + tiles.q0 * tdy),
                std::min<uint64_t>(rx1, tx0 + (tiles.p1 + 1) * tdx),
                std::min<uint64_t>(ry1, ty0 + (tiles.q1 + 1) * tdy)};
        Decompressor dec(*bytes, std::move(segments), each, label);
        opj_image_t* img = dec.readHeader();
        checkUnchanged(img);
        try {
          dec.decode(reduce, uint32_t(piece.x0), uint32_t(piece.y0), uint32_t(piece.x1), uint32_t(piece.y1));
        } catch (const DataFormatException&) {
          throw DataFormatException(
              (dec.messages().annotate(label + ": level " + std::to_string(reduce) + ", tiles (" +
                                       std::to_string(tiles.p0) + ", " + std::to_string(tiles.q0) + ") to (" +
                                       std::to_string(tiles.p1) + ", " + std::to_string(tiles.q1) +
                                       ") cannot be decoded"))
                  .c_str());
        }
        img = dec.image();
        const std::vector<const int32_t*> planes = dec.planes();
        const uint32_t w = img->comps[0].w, h = img->comps[0].h;
        // The piece's first pixel at this resolution, from the area's.
        const int64_t cx = int64_t(ceilShift(piece.x0, reduce)) - left, cy = int64_t(ceilShift(piece.y0, reduce)) - top;
        // Both neighbours of a boundary round it up alike, so threads write to separate pixels:
        // with tiles 1000 wide and reduce = 3, the first fills columns 0 to 124 and the second
        // starts at 125. A piece that rounds to beyond the area has nothing to deliver.
        if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) return;
        deliver(samples, planes.data(), w, int(std::min<int64_t>(w, cols - cx)), int(std::min<int64_t>(h, rows - cy)),
                out + size_t(cy) * rowBytes + size_t(cx) * pixel, rowBytes);
      },
      parallel);
}

}  // namespace Jpeg2000
}  // namespace Vandrel
