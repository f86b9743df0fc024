// JPEG 2000 fixtures made with OpenJPEG's own encoder, and JP2 boxes put around codestreams by hand.
#pragma once

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#include <vandrel/support/MemoryByteSource.h>

#include "support/Decode.h"
#include "support/TestTransformers.h"

namespace jp2test {

/// An image to encode: sample (x, y, c) comes from value().
struct Shape {
  // Tests fill this by position, so a new field belongs at the end or the existing initializers
  // shift.
  const char* name;
  int width, height, components, bits;
  bool isSigned = false;
  bool jp2 = true;  ///< else a raw codestream
  int tile = 0;     ///< 0: one tile
  // Counts full size too: 4 gives the full image and three halvings.
  int resolutions = 4;
  bool lossless = true;
  // Left unspecified, encode() takes sRGB for three or more components and gray for fewer.
  OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED;
  // Offset of the image on the reference grid; encode() starts the tile grid at the same point.
  int originX = 0, originY = 0;
};

/// A sample that varies in x, y and c and covers the whole range of the bits.
inline int32_t value(const Shape& s, int x, int y, int c) {
  // The sum wraps at 2^bits, and signed shapes move down by half of that. With 8 bits, (10, 20, 1)
  // gives 70 + 260 + 101 + 14 = 445, which wraps to 189, or 61 when signed.
  const uint32_t range = 1u << s.bits;
  const uint32_t v = (uint32_t(x) * 7u + uint32_t(y) * 13u + uint32_t(c) * 101u + uint32_t(x * y) % 31u) % range;
  return s.isSigned ? int32_t(v) - int32_t(range / 2) : int32_t(v);
}

/// Bytes OpenJPEG writes, with the seeks its JP2 writer makes.
struct MemoryOut {
  std::vector<uint8_t> bytes;
  // Write position, which can lie before the end after a seek or beyond it after a skip.
  size_t at = 0;
};

/// The shape encoded by OpenJPEG; sample, when given, replaces value().
inline std::vector<uint8_t> encode(const Shape& s, const std::function<int32_t(int x, int y, int c)>& sample = {}) {
  // Builds the image in planar form, sets the coding options, then lets OpenJPEG write into a
  // MemoryOut through the three stream callbacks. A failure gives an empty vector instead of an
  // exception, so a test should check for that before trusting the bytes.
  std::vector<opj_image_cmptparm_t> parms(size_t(s.components));
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof p);
    // No subsampling: each component has the full width and height.
    p.dx = p.dy = 1;
    p.w = uint32_t(s.width);
    p.h = uint32_t(s.height);
    p.x0 = uint32_t(s.originX);
    p.y0 = uint32_t(s.originY);
    p.prec = uint32_t(s.bits);
    p.sgnd = s.isSigned;
  }
  OPJ_COLOR_SPACE space = s.space;
  if (space == OPJ_CLRSPC_UNSPECIFIED) space = s.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  opj_image_t* image = opj_image_create(uint32_t(s.components), parms.data(), space);
  image->x0 = uint32_t(s.originX);
  image->y0 = uint32_t(s.originY);
  // x1 and y1 are exclusive and in grid coordinates, so the origin has to be added to the size.
  image->x1 = uint32_t(s.originX + s.width);
  image->y1 = uint32_t(s.originY + s.height);
  for (int c = 0; c < s.components; ++c)
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        image->comps[c].data[size_t(y) * s.width + x] = sample ? sample(x, y, c) : value(s, x, y, c);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = s.resolutions;
  p.tcp_numlayers = 1;
  // Rate 0 keeps everything; 20 asks for about 20:1.
  p.tcp_rates[0] = s.lossless ? 0 : 20;
  p.cp_disto_alloc = 1;
  // Lossless needs the reversible wavelet as well as rate 0; the irreversible one rounds.
  p.irreversible = s.lossless ? 0 : 1;
  // The colour transform expects RGB in the first three components. Samples declared as sYCC are
  // already luma and chroma, so they go in untouched.
  p.tcp_mct = s.components >= 3 && s.space != OPJ_CLRSPC_SYCC ? 1 : 0;
  p.image_offset_x0 = s.originX;
  p.image_offset_y0 = s.originY;
  if (s.tile > 0) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = p.cp_tdy = s.tile;
    // With the tile grid on the image's origin, the first tile is full-sized: for origin 5 and
    // 32-pixel tiles it covers columns 5 to 36.
    p.cp_tx0 = s.originX;
    p.cp_ty0 = s.originY;
  }
  opj_codec_t* codec = opj_create_compress(s.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &p, image);
  MemoryOut out;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  // out lives on this stack frame, so no free function is passed, and the stream is destroyed
  // before out goes away.
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
    auto* o = static_cast<MemoryOut*>(u);
    // Grows only when writing past the end, so a write after a seek backwards replaces bytes in
    // place. With 10 bytes held and the position at 8, writing 4 grows the buffer to 12.
    if (o->at + n > o->bytes.size()) o->bytes.resize(o->at + n);
    std::memcpy(o->bytes.data() + o->at, b, n);
    o->at += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
    // Moves the position without growing the buffer; the resize in a later write fills such a gap
    // with zeros.
    static_cast<MemoryOut*>(u)->at += size_t(n);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
    static_cast<MemoryOut*>(u)->at = size_t(n);
    return OPJ_TRUE;
  });
  // Each step runs only if the one before it succeeded, while the three destroy calls below run
  // either way.
  const bool ok =
      opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) out.bytes.clear();
  return out.bytes;
}

// Appends one box: a big-endian length, a four-character type, the body. The length counts its own
// 8 header bytes, so a 4-byte body gives 12.
inline void putBox(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  const uint32_t n = uint32_t(body.size() + 8);
  const uint8_t head[8] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),  uint8_t(n),
                           uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), body.begin(), body.end());
}

/// A JP2 file around a codestream: signature, file type, a header with ihdr, colr (enumerated
/// space) and `extraHeader` boxes, then `extra` top-level boxes, then the codestream.
inline std::vector<uint8_t> wrap(const std::vector<uint8_t>& codestream, int width, int height, int components,
                                 int bits, uint32_t space, const std::vector<uint8_t>& extraHeader = {},
                                 const std::vector<uint8_t>& extra = {}) {
  std::vector<uint8_t> out;
  putBox(out, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  putBox(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  // The header is a box of boxes: its contents are gathered first because jp2h's length must be
  // known when it is written.
  std::vector<uint8_t> header;
  // Height comes before width, and the depth is stored less one, so 8 bits become 7.
  putBox(header, "ihdr",
         {uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 24),
          uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width), uint8_t(components >> 8), uint8_t(components),
          uint8_t(bits - 1), 7, 0, 0});
  // The leading 1 selects an enumerated colour space, whose number follows as 32 bits.
  putBox(header, "colr", {1, 0, 0, uint8_t(space >> 24), uint8_t(space >> 16), uint8_t(space >> 8), uint8_t(space)});
  // Palette and mapping boxes belong inside jp2h, which is why they have a parameter separate from
  // the top-level extras.
  header.insert(header.end(), extraHeader.begin(), extraHeader.end());
  putBox(out, "jp2h", header);
  out.insert(out.end(), extra.begin(), extra.end());
  putBox(out, "jp2c", codestream);
  return out;
}

/// Installs the formats, and the copying identity transformer for the length of each test.
class Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandrel::registerStandardFormats();
    Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
  }
  // Constructed before SetUp() and destroyed after the test body, so it spans the factory change.
  vdtest::RegistryScope transformers;
};

// The name serves both as the byte source's name and as the URL.
inline Vandrel::SmartPointer<Vandrel::ImageSource> openBytes(const std::vector<uint8_t>& bytes,
                                                             const std::string& name = "fixture.jp2") {
  return Vandrel::Jpeg2000::open(std::make_shared<Vandrel::Support::MemoryByteSource>(bytes, name),
                                 Vandrel::URL(name.c_str()));
}

// Decodes one window of a level. Corners are inclusive and in that level's pixels, and may lie
// outside the image.
inline vdtest::Decoded window(const Vandrel::ImageSource& source, int level, int x0, int y0, int x1, int y1,
                              int strip = 16) {
  return vdtest::decodeWindow(
      *source.imp(), Vandrel::ImageDecoder::Rect(Vandrel::_point<int>(x0, y0, 0), Vandrel::_point<int>(x1, y1, 0)),
      level, strip);
}

}  // namespace jp2test
