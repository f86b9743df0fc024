/*
 * Writes an image as JPEG 2000, tile by tile, while its rows arrive from top to bottom. The
 * setters store choices, which startFile turns into OpenJPEG parameters; it also writes the JP2
 * boxes itself and starts a bare codestream behind them. writeRows gathers one row of tiles in the
 * Encoder, and flushTiles hands each full row of tiles to OpenJPEG. finishFile ends the codestream
 * and fills in the length of the box around it. The calls must come in that order, because the
 * later ones use the Encoder that startFile creates.
 */
#include <vandrel/jpeg2000/Jpeg2000Writer.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/support/ErrorLog.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/OutputFile.h>

#include "Codec.h"
#include "GeoBoxes.h"
#include "Registration.h"

namespace Vandrel {
namespace Jpeg2000 {

namespace {

// Automatic resolution levels stop once the longer side is no more than this.
constexpr int kSmallestSide = 256;

// Only single 8-bit gray samples with a table count as indices; a table set beside other pixel
// types is ignored.
bool isPalette(const ImageBufferInfo& p, const Clut& clut) {
  return p.colorSpace() == ColorSpace::Grayscale && p.colorSpace().samplesPerPixel() == 1 &&
         p.getSampleType() == ImageBufferInfo::UInt8 && !clut.empty();
}

// Most significant byte first, the byte order of JP2 boxes.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// The length counts the 8 header bytes as well: a body of 4 bytes gives 12. The type must have at
// least four characters.
void putBox(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  put32(out, uint32_t(body.size() + 8));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
}

// Only s is lowered, so the suffix must be given in lower case.
bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

/// The OpenJPEG encoder and the row of tiles being gathered.
struct Jpeg2000Writer::Encoder {
  // Held by reference, so the file must outlive the encoder.
  Support::OutputFile& out;
  std::string name;
  Support::ErrorLog log;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  // OpenJPEG counts positions from the start of the codestream, so seeks add this offset.
  long base = 0;    // where the codestream starts in the file
  // Stays -1 for a bare codestream, which tells finishFile that there is no length to fill in.
  long boxAt = -1;  // the jp2c box's header, its length written at the end
  int width = 0, height = 0, samples = 0, sampleBytes = 1;
  int tileSide = 0, across = 0;
  // Rows gathered so far in the current row of tiles, and that row's number from the top.
  int rowsHeld = 0, tileRow = 0;
  std::vector<uint8_t> rows;  // one row of tiles, interleaved
  std::vector<uint8_t> planar;
  /// A failed write, kept while OpenJPEG returns and thrown after it.
  std::exception_ptr failure;

  Encoder(Support::OutputFile& o, std::string n) : out(o), name(std::move(n)) {}
  // Each handle is tested because startFile can throw when only some of them exist.
  ~Encoder() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }

  // A kept write failure goes first: OpenJPEG reports it only as a failed call, and the original
  // exception says what went wrong.
  [[noreturn]] void fail(const std::string& what) const {
    if (failure) std::rethrow_exception(failure);
    throw IOException(log.annotate(name + ": " + what).c_str(), WriteError);
  }

  // Expects a complete row of tiles. Tiles at the right and bottom edges are cut to the image: at
  // height 2500 and side 1024, the third row has 2500 - 2048 = 452 rows.
  void flushTiles() {
    const int h = std::min(tileSide, height - tileRow * tileSide);
    const size_t pixel = size_t(samples) * size_t(sampleBytes);
    for (int tx = 0; tx < across; ++tx) {
      const int x0 = tx * tileSide, w = std::min(tileSide, width - x0);
      const size_t plane = size_t(w) * size_t(h) * size_t(sampleBytes);
      planar.resize(plane * size_t(samples));
      // Interleaved rows to one plane per sample, as OpenJPEG takes them.
      for (int c = 0; c < samples; ++c) {
        // OpenJPEG wants whole planes one after another, so sample c starts c planes in. The
        // source steps by full image rows, since the buffer spans all tiles across.
        uint8_t* dst = planar.data() + plane * size_t(c);
        for (int y = 0; y < h; ++y) {
          const uint8_t* src = rows.data() + (size_t(y) * size_t(width) + size_t(x0)) * pixel + size_t(c) * sampleBytes;
          if (sampleBytes == 1) {
            for (int x = 0; x < w; ++x) dst[size_t(y) * w + x] = src[size_t(x) * pixel];
          } else {
            for (int x = 0; x < w; ++x) std::memcpy(dst + (size_t(y) * w + x) * 2, src + size_t(x) * pixel, 2);
          }
        }
      }
      // Tiles are numbered row by row: with 5 across, the third tile of the second row is 1 * 5 +
      // 2 = 7.
      const OPJ_UINT32 index = OPJ_UINT32(tileRow * across + tx);
      if (!opj_write_tile(codec, index, planar.data(), OPJ_UINT32(planar.size()), stream))
        fail("the encoder failed on tile " + std::to_string(index));
    }
    ++tileRow;
    rowsHeld = 0;
  }
};

Jpeg2000Writer::Jpeg2000Writer(const FileSpecification& f) : StripWriter(f) {}

Jpeg2000Writer::~Jpeg2000Writer() = default;

// Turning lossless on clears both lossy targets, so startFile finds no ratio to aim for.
void Jpeg2000Writer::setLossless(bool l) {
  lossless = l;
  if (l) quality = psnr = 0;
}

void Jpeg2000Writer::setQuality(double percent) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(percent >= 0.1 && percent <= 100))
    throw InvalidArgumentException("JPEG 2000 quality is a percent of the raw size, 0.1 to 100");
  quality = percent;
  // Quality and psnr exclude each other, and the setter called last wins.
  psnr = 0;
  lossless = false;
}

void Jpeg2000Writer::setPsnr(double decibels) {
  if (!(decibels >= 20 && decibels <= 100))
    throw InvalidArgumentException("JPEG 2000 quality as a signal-to-noise ratio is 20 to 100 dB");
  psnr = decibels;
  quality = 0;
  lossless = false;
}

void Jpeg2000Writer::setTileSize(int side) {
  if (side < 64 || side > 16384) throw InvalidArgumentException("JPEG 2000 tiles are 64 to 16384 pixels wide");
  tile = side;
}

// A count of 0 lets startFile choose from the image size; any count may still be lowered there to
// suit the tiles.
void Jpeg2000Writer::setResolutions(int count) {
  if (count < 0 || count > 32) throw InvalidArgumentException("JPEG 2000 has 1 to 32 resolution levels");
  resolutions = count;
}

void Jpeg2000Writer::setLayers(int count) {
  if (count < 1 || count > 16) throw InvalidArgumentException("JPEG 2000 quality layers: 1 to 16");
  layers = count;
}

void Jpeg2000Writer::setProgression(const std::string& order) {
  // The position in this list is cast to OPJ_PROG_ORDER in startFile, so the order must match that
  // enum. The length test below turns the suffix match into a whole-word match that ignores case.
  static const char* const names[] = {"lrcp", "rlcp", "rpcl", "pcrl", "cprl"};
  for (int i = 0; i < 5; ++i)
    if (endsWith(order, names[i]) && order.size() == 4) {
      progression = i;
      return;
    }
  throw InvalidArgumentException(("unknown JPEG 2000 progression order \"" + order + "\"").c_str());
}

// A default GeoInfo means no georeferencing, so no box is written for it.
void Jpeg2000Writer::setGeoInfo(const GeoInfo& g) {
  geo = g;
  withGeo = g != GeoInfo();
}

void Jpeg2000Writer::checkProperties() const {
  const ImageBufferInfo& p = properties;
  const int n = p.colorSpace().samplesPerPixel();
  if ((p.getSampleType() != ImageBufferInfo::UInt8 && p.getSampleType() != ImageBufferInfo::UInt16) || n < 1 ||
      n > 16384)
    throw InvalidArgumentException("JPEG 2000 takes 1 to 16384 samples of UInt8 or UInt16");
  // The palette is copied into the file byte by byte, hence the limit to 8-bit entries; an 8-bit
  // index reaches at most 256 of them.
  if (isPalette(p, clut)) {
    const int bands = clut.getColorSpace().samplesPerPixel();
    if (clut.getProperties().getSampleType() != ImageBufferInfo::UInt8 || (bands != 3 && bands != 4) ||
        clut.getLength() < 1 || clut.getLength() > 256)
      throw InvalidArgumentException("a JPEG 2000 palette has 1 to 256 UInt8 entries of RGB or RGBA");
  }
}

void Jpeg2000Writer::checkSize(int width, int height) const {
  if (width < 1 || height < 1) throw InvalidArgumentException("a JPEG 2000 file needs at least one pixel");
}

// The Encoder stays local until everything has succeeded. An exception on the way frees its
// OpenJPEG handles and leaves the member as it was.
void Jpeg2000Writer::startFile(Support::OutputFile& out) {
  const ImageBufferInfo& p = properties;
  const int width = bounds.getWidth(), height = bounds.getHeight();
  const int n = p.colorSpace().samplesPerPixel();
  const int bits = p.getSampleType() == ImageBufferInfo::UInt16 ? 16 : 8;
  const bool palette = isPalette(p, clut);
  // The name alone decides: these three suffixes give a bare codestream, any other gives JP2.
  const bool jp2 = !(endsWith(target(), ".j2k") || endsWith(target(), ".j2c") || endsWith(target(), ".jpc"));
  auto e = std::make_unique<Encoder>(out, std::string(target()));
  e->width = width;
  e->height = height;
  e->samples = n;
  e->sampleBytes = bits / 8;
  e->tileSide = tile;
  e->across = (width + tile - 1) / tile;

  opj_cparameters_t c;
  opj_set_default_encoder_parameters(&c);
  c.tile_size_on = OPJ_TRUE;
  c.cp_tdx = c.cp_tdy = tile;
  int levels = resolutions;
  if (levels == 0) {
    levels = 1;
    // Halves the longer side, rounding up: 5000 goes 2500, 1250, 625, 313, 157, which makes 6
    // levels.
    for (int side = std::max(width, height); side > kSmallestSide; side = (side + 1) / 2) ++levels;
  }
  // Each tile must hold a pixel at the coarsest level.
  while (levels > 1 && (uint64_t(1) << (levels - 1)) > uint64_t(std::min({tile, width, height}))) --levels;
  c.numresolution = levels;
  c.prog_order = static_cast<OPJ_PROG_ORDER>(progression);
  c.tcp_numlayers = layers;
  // Layers are cut either by signal-to-noise ratio or by rate; exactly one of these two switches
  // is on.
  c.cp_disto_alloc = psnr > 0 ? 0 : 1;
  c.cp_fixed_quality = psnr > 0 ? 1 : 0;
  c.irreversible = lossless ? 0 : 1;
  // Each earlier layer aims 6 dB lower, but not below 10: a psnr of 40 with 3 layers gives 28, 34
  // and 40.
  for (int i = 0; psnr > 0 && i < layers; ++i)
    c.tcp_distoratio[i] = float(std::max(10.0, psnr - 6.0 * (layers - 1 - i)));
  // Rates are compression ratios, so a quality of 10 percent is 10, and 3 layers get 40, 20 and
  // 10. Zero asks for no reduction, as lossless needs.
  for (int i = 0; psnr == 0 && i < layers; ++i) {
    // The last layer is the target; each one before it has half the rate of the next.
    const double rate = lossless ? 0.0 : 100.0 / quality;
    c.tcp_rates[i] = i == layers - 1 ? float(lossless ? 0.0 : rate) : float(rate * double(1 << (layers - 1 - i)));
  }
  // The colour transform mixes the first three components, so it is used only where they are RGB;
  // a fourth sample stays out of it.
  c.tcp_mct = p.colorSpace() == ColorSpace::RGB && n >= 3 ? 1 : 0;

  std::vector<opj_image_cmptparm_t> comps(static_cast<size_t>(n));
  for (auto& cp : comps) {
    std::memset(&cp, 0, sizeof cp);
    cp.dx = cp.dy = 1;
    cp.w = OPJ_UINT32(width);
    cp.h = OPJ_UINT32(height);
    cp.prec = OPJ_UINT32(bits);
    cp.sgnd = 0;
  }
  const OPJ_COLOR_SPACE space = p.colorSpace() == ColorSpace::RGB    ? OPJ_CLRSPC_SRGB
                                : p.colorSpace() == ColorSpace::CMYK ? OPJ_CLRSPC_CMYK
                                                                     : OPJ_CLRSPC_GRAY;
  // The tile variant allocates no pixel memory for the components, since the samples come through
  // opj_write_tile.
  e->image = opj_image_tile_create(OPJ_UINT32(n), comps.data(), space);
  if (!e->image) e->fail("the encoder could not be set up");
  e->image->x0 = 0;
  e->image->y0 = 0;
  e->image->x1 = OPJ_UINT32(width);
  e->image->y1 = OPJ_UINT32(height);

  if (jp2) {
    std::vector<uint8_t> head;
    putBox(head, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    putBox(head, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    std::vector<uint8_t> h, ihdr;
    put32(ihdr, uint32_t(height));
    put32(ihdr, uint32_t(width));
    ihdr.push_back(uint8_t(n >> 8));
    ihdr.push_back(uint8_t(n));
    // Bit depth is stored less one: 7 for 8 bits, 15 for 16.
    ihdr.push_back(uint8_t(comps[0].prec - 1));
    ihdr.insert(ihdr.end(), {7, 0, 0});
    putBox(h, "ihdr", ihdr);
    std::vector<uint8_t> colr = {1, 0, 0};
    // A palette file has a gray codestream, but its colour is what the table yields, so it is
    // declared sRGB like plain RGB.
    put32(colr, palette || space == OPJ_CLRSPC_SRGB ? 16 : space == OPJ_CLRSPC_CMYK ? 12 : 17);
    putBox(h, "colr", colr);
    if (palette) {
      const int entries = clut.getLength(), columns = clut.getColorSpace().samplesPerPixel();
      const int stride = clut.getProperties().stride();
      std::vector<uint8_t> pclr = {uint8_t(entries >> 8), uint8_t(entries), uint8_t(columns)};
      for (int k = 0; k < columns; ++k) pclr.push_back(7);
      const auto* table = static_cast<const uint8_t*>(clut.getTable());
      // Entries may be padded, so the table is stepped by its stride and only the colour bytes are
      // copied.
      for (int i = 0; i < entries; ++i)
        for (int k = 0; k < columns; ++k) pclr.push_back(table[size_t(i) * size_t(stride) + size_t(k)]);
      putBox(h, "pclr", pclr);
      std::vector<uint8_t> cmap;
      // Every output channel looks up component 0 in its own palette column k.
      for (int k = 0; k < columns; ++k) cmap.insert(cmap.end(), {0, 0, 1, uint8_t(k)});
      putBox(h, "cmap", cmap);
    } else if ((p.colorSpace() == ColorSpace::Grayscale && n == 2) || (p.colorSpace() == ColorSpace::RGB && n == 4)) {
      // The last sample is alpha over the colours before it.
      std::vector<uint8_t> cdef = {uint8_t(n >> 8), uint8_t(n)};
      for (int k = 0; k < n; ++k) {
        const bool alpha = k == n - 1;
        // Colours are numbered from 1, and 0 means the whole image. For RGBA, channels 0 to 2
        // belong to colours 1 to 3, and channel 3 is alpha over all.
        cdef.insert(cdef.end(), {0, uint8_t(k), 0, uint8_t(alpha ? 1 : 0), 0, uint8_t(alpha ? 0 : k + 1)});
      }
      putBox(h, "cdef", cdef);
    }
    putBox(head, "jp2h", h);
    // Georeferencing travels in a box of its own, so a bare codestream carries none.
    if (withGeo) {
      const Support::Crs& crs = coordinateSystem();
      std::vector<uint8_t> uuid(kGeoTiffUuid, kGeoTiffUuid + 16);
      const std::vector<uint8_t> tiff = makeGeoTiff(geo, crs.epsg(), crs.isGeographic());
      uuid.insert(uuid.end(), tiff.begin(), tiff.end());
      putBox(head, "uuid", uuid);
    }
    out.write(head.data(), head.size());
    e->boxAt = std::ftell(out.stream());
    // The codestream's size is not known yet; finishFile overwrites the four zeros.
    const uint8_t box[8] = {0, 0, 0, 0, 'j', 'p', '2', 'c'};
    out.write(box, sizeof box);
  }
  // Taken after the boxes, just where OpenJPEG's first byte will land.
  e->base = std::ftell(out.stream());

  // The plain codestream codec, because the boxes around it are written here.
  e->codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!e->codec) e->fail("the encoder could not be set up");
  // Nothing may unwind through OpenJPEG's C frames.
  opj_set_error_handler(
      e->codec,
      [](const char* t, void* u) {
        try {
          static_cast<Support::ErrorLog*>(u)->add(t ? t : "");
        } catch (...) {
        }
      },
      &e->log);
  opj_set_warning_handler(
      e->codec, [](const char*, void*) {}, nullptr);
  opj_set_info_handler(
      e->codec, [](const char*, void*) {}, nullptr);
  if (!opj_setup_encoder(e->codec, &c, e->image)) e->fail("the encoder refused its settings");
  // OpenJPEG accepts a thread count only between setting up the encoder and starting it.
  if (codecThreads() > 1) opj_codec_set_threads(e->codec, codecThreads());
  e->stream = opj_stream_create(1 << 20, OPJ_FALSE);
  Encoder* self = e.get();
  // The null free function leaves ownership with the unique_ptr. Moving that pointer into the
  // member later does not move the Encoder, so the address stays good.
  opj_stream_set_user_data(e->stream, self, nullptr);
  opj_stream_set_write_function(e->stream, [](void* b, OPJ_SIZE_T k, void* u) -> OPJ_SIZE_T {
    auto* enc = static_cast<Encoder*>(u);
    try {
      enc->out.write(b, k);
      return k;
    } catch (...) {
      // Only the first failure is kept, as later ones may just follow from it. Returning -1 makes
      // OpenJPEG give up.
      if (!enc->failure) enc->failure = std::current_exception();
      return static_cast<OPJ_SIZE_T>(-1);
    }
  });
  opj_stream_set_skip_function(e->stream, [](OPJ_OFF_T k, void* u) -> OPJ_OFF_T {
    return std::fseek(static_cast<Encoder*>(u)->out.stream(), long(k), SEEK_CUR) == 0 ? k : -1;
  });
  opj_stream_set_seek_function(e->stream, [](OPJ_OFF_T k, void* u) -> OPJ_BOOL {
    auto* enc = static_cast<Encoder*>(u);
    return std::fseek(enc->out.stream(), enc->base + long(k), SEEK_SET) == 0;
  });
  if (!opj_start_compress(e->codec, e->image, e->stream)) e->fail("the encoder could not start");
  // Room for one row of tiles, not the image: 10000 RGB pixels of 8 bits across and 1024 rows take
  // about 31 MB.
  e->rows.resize(size_t(std::min(tile, height)) * size_t(width) * size_t(n) * size_t(e->sampleBytes));
  encoder = std::move(e);
}

// Rows must come in order and no more than the image's height in total. The pitch may exceed a
// row's bytes; the padding is dropped. At height 2500 and tile side 1024, tiles are flushed after
// rows 1024, 2048 and 2500.
void Jpeg2000Writer::writeRows(Support::OutputFile&, const unsigned char* src, std::size_t pitch, int n) {
  Encoder& e = *encoder;
  const size_t rowBytes = size_t(e.width) * size_t(e.samples) * size_t(e.sampleBytes);
  for (int i = 0; i < n; ++i) {
    std::memcpy(e.rows.data() + size_t(e.rowsHeld) * rowBytes, src + size_t(i) * pitch, rowBytes);
    ++e.rowsHeld;
    const int wanted = std::min(e.tileSide, e.height - e.tileRow * e.tileSide);
    if (e.rowsHeld == wanted) e.flushTiles();
  }
}

void Jpeg2000Writer::finishFile(Support::OutputFile& out) {
  Encoder& e = *encoder;
  if (!opj_end_compress(e.codec, e.stream)) e.fail("the encoder could not finish");
  // Cleared at once so that the destructor does not destroy the stream again.
  opj_stream_destroy(e.stream);
  e.stream = nullptr;
  // Checked once more before the length is filled in, so a kept write failure cannot pass as a
  // finished file.
  if (e.failure) std::rethrow_exception(e.failure);
  if (e.boxAt >= 0) {
    std::FILE* f = out.stream();
    if (std::fseek(f, 0, SEEK_END) != 0) e.fail("cannot seek");
    const long end = std::ftell(f);
    // Measured from the box header, so its 8 bytes are included, as in putBox.
    const uint64_t length = uint64_t(end - e.boxAt);
    if (length > 0xFFFFFFFFu) e.fail("a codestream of 4 GiB or more");  // an 8-byte length would need room
    const uint8_t size[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    if (std::fseek(f, e.boxAt, SEEK_SET) != 0) e.fail("cannot seek");
    out.write(size, 4);
    // Leaves the position at the end of the file rather than inside the box header.
    if (std::fseek(f, 0, SEEK_END) != 0) e.fail("cannot seek");
  }
}

void Jpeg2000Writer::dropEncoder() { encoder.reset(); }

Support::WriterSpec writerSpec() {
  using Support::OptionSpec;
  Support::WriterSpec w;
  w.name = "JPEG2000";
  w.help =
      "JPEG 2000: tiled with resolution levels, lossless (5/3) or lossy (9/7); JP2 with GeoJP2, or a bare "
      "codestream for .j2k";
  w.suffixes = {"jp2", "j2k", "j2c", "jpc"};
  w.options = {
      OptionSpec::real("quality", 0.1, 100, "",
                       "lossy: the compressed size as a percent of the raw samples' (none: lossless)"),
      OptionSpec::real("psnr", 20, 100, "", "lossy: the decoded image's signal-to-noise ratio in dB"),
      OptionSpec::integer("tile", 64, 16384, "1024", "tile side in pixels"),
      OptionSpec::integer("resolutions", 0, 32, "0", "resolution levels; 0 goes down to 256 pixels"),
      OptionSpec::integer("layers", 1, 16, "1", "quality layers"),
      OptionSpec::choice("progression", {"lrcp", "rlcp", "rpcl", "pcrl", "cprl"}, "lrcp", "progression order")};
  // The setters check ranges again and throw on bad values. When both quality and psnr are given,
  // psnr wins because it is set second.
  w.create = [](const FileSpecification& file, const Support::WriteRequest& r, const Support::WriterOptions& o) {
    auto j = std::make_unique<Jpeg2000Writer>(file);
    if (o.given("quality")) j->setQuality(o.getReal("quality"));
    if (o.given("psnr")) j->setPsnr(o.getReal("psnr"));
    j->setTileSize(int(o.getInt("tile")));
    j->setResolutions(int(o.getInt("resolutions")));
    j->setLayers(int(o.getInt("layers")));
    j->setProgression(o.getText("progression"));
    // Without a transform the writer keeps no georeferencing, and the coordinate system alone does
    // not cause a box to be written.
    if (!r.transform.isNull()) j->setGeoInfo(r.transform.toGeoInfo());
    j->setCrs(r.crs);
    return std::unique_ptr<ImageBuffer>(std::move(j));
  };
  return w;
}

}  // namespace Jpeg2000
}  // namespace Vandrel
