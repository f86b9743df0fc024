/*
 * Decodes a codestream in memory in one pass at full resolution into the caller's interleaved
 * buffer. The bytes are wrapped in a SpanSource and read by a Decompressor; the header is checked
 * against the expected layout and the memory limit before decoding, and a SampleMap then tells
 * deliver how to turn the planes into pixels.
 */
#include <vandrel/jpeg2000/Codestream.h>

#include <algorithm>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Limits.h>

#include "Boxes.h"
#include "Codec.h"
#include "Image.h"

namespace Vandrel {
namespace Jpeg2000 {

void decodeCodestream(const void* data, size_t n, int width, int height, int samples, int sampleBytes, bool ycc,
                      void* out, size_t rowBytes, const std::string& name) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const Kind kind = kindOf(bytes, n);
  if (kind == Kind::None) throw DataFormatException((name + ": not a JPEG 2000 codestream").c_str());
  SpanSource source(bytes, n, name);
  Decompressor dec(source, 0, n, kind == Kind::Jp2, false, 1, name);
  opj_image_t* img = nullptr;
  try {
    img = dec.readHeader();
  } catch (const IOException& e) {
    throw DataFormatException(e.what());
  }
  if (int(img->numcomps) != samples)
    throw DataFormatException(
        (name + ": " + std::to_string(img->numcomps) + " components where " + std::to_string(samples) + " are expected")
            .c_str());
  const Support::Limits limits = Support::Limits::get();
  const uint64_t area = uint64_t(img->x1 - img->x0) * uint64_t(img->y1 - img->y0);
  // OpenJPEG holds each sample as 32 bits, whatever sampleBytes is: 512 x 512 pixels of 3 samples
  // count as 3,145,728 bytes.
  Support::Limits::check(Support::Limits::multiply(area, uint64_t(samples) * 4, name), limits.maxChunkBytes, name);
  SampleMap map;
  map.components = samples;
  map.precision = 1;
  for (OPJ_UINT32 c = 0; c < img->numcomps; ++c) {
    if (img->comps[c].dx != 1 || img->comps[c].dy != 1 || img->comps[c].prec > 16 || img->comps[c].prec < 1)
      throw DataFormatException((name + ": components that cannot be delivered").c_str());
    // The widest component sets the precision for all: depths of 5, 6 and 5 give 6.
    map.precision = std::max(map.precision, int(img->comps[c].prec));
  }
  map.type = sampleBytes == 2 ? ImageBufferInfo::UInt16 : ImageBufferInfo::UInt8;
  map.outBytes = sampleBytes;
  // The codestream's own colour transform already gives RGB.
  opj_codestream_info_v2_t* info = dec.info();
  // A nonzero mct means decoding undoes the transform itself; converting again would distort the
  // colours.
  map.ycc = ycc && samples >= 3 && info->m_default_tile_info.mct == 0;
  dec.decode(0, img->x0, img->y0, img->x1, img->y1);
  img = dec.image();
  const std::vector<const int32_t*> planes = dec.planes();
  const uint32_t w = img->comps[0].w, h = img->comps[0].h;
  // Only the overlap is delivered, but w goes in uncut as the planes' row length: 300 samples per
  // row into a width of 256 copies 256 and steps by 300.
  deliver(map, planes.data(), w, int(std::min<uint32_t>(w, uint32_t(width))),
          int(std::min<uint32_t>(h, uint32_t(height))), static_cast<uint8_t*>(out), rowBytes);
}

}  // namespace Jpeg2000
}  // namespace Vandrel
