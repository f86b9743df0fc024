/*
 * Connects OpenJPEG's C callbacks to byte sources and wraps one decode in a Decompressor. OpenJPEG
 * pulls bytes through readBytes, skipBytes and seekBytes, which share the StreamPlace held by the
 * Decompressor; its error messages collect in the log. The order is construction, readHeader, then
 * decode, then planes. A byte source's exception is parked in the StreamPlace and rethrown after
 * OpenJPEG returns, ahead of any error about the data itself.
 */
#include "Codec.h"

#include <algorithm>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/support/ThreadPool.h>

namespace Vandrel {
namespace Jpeg2000 {

size_t SpanSource::readAt(uint64_t offset, void* dst, size_t count) {
  // Also keeps n - offset from wrapping. Near the end the count is cut: 10 bytes read at offset 8
  // with count 4 give 2.
  if (offset >= n) return 0;
  const size_t k = static_cast<size_t>(std::min<uint64_t>(count, n - offset));
  std::memcpy(dst, data + offset, k);
  return k;
}

namespace {

// Nothing may unwind through OpenJPEG's C frames: a failed read ends the data for OpenJPEG and is
// thrown once it has returned.
OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* p = static_cast<StreamPlace*>(user);
  // OpenJPEG takes -1 as the end of the stream. After a failure, further reads end here without
  // touching the source again.
  if (p->position >= p->length || p->failure) return static_cast<OPJ_SIZE_T>(-1);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  uint64_t first = 0;  // where the segment at hand starts in the stream
  try {
    for (const Segment& s : p->segments) {
      if (done == n || p->position >= p->length) break;
      // Finds the segment holding the position: with segments of 100 and 50 bytes and position
      // 120, first becomes 100, within is 20 and at most 30 bytes come from the second.
      if (p->position >= first + s.length) {
        first += s.length;
        continue;
      }
      const uint64_t within = p->position - first;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, s.length - within));
      size_t got = want;
      if (s.data)
        std::memcpy(out + done, s.data + within, want);
      else
        got = p->bytes->readAt(s.offset + within, out + done, want);
      done += got;
      p->position += got;
      // A short read must stop here, or the next segment's bytes would be joined on where the
      // missing ones belong.
      if (got < want) break;
      first += s.length;
    }
  } catch (...) {
    p->failure = std::current_exception();
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return done == 0 ? static_cast<OPJ_SIZE_T>(-1) : done;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T n, void* user) {
  auto* p = static_cast<StreamPlace*>(user);
  // Moving back stops at the start of the stream, and the distance really moved is returned as a
  // negative number.
  if (n < 0) {
    const uint64_t back = std::min<uint64_t>(p->position, static_cast<uint64_t>(-n));
    p->position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  // Skipping past the end is allowed: the next read reports the end.
  p->position += static_cast<uint64_t>(n);
  return n;
}

OPJ_BOOL seekBytes(OPJ_OFF_T to, void* user) {
  auto* p = static_cast<StreamPlace*>(user);
  // Seeking exactly to the end is accepted; a refused seek leaves the position as it was.
  if (to < 0 || static_cast<uint64_t>(to) > p->length) return OPJ_FALSE;
  p->position = static_cast<uint64_t>(to);
  return OPJ_TRUE;
}

void logError(const char* text, void* user) {
  try {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    static_cast<Support::ErrorLog*>(user)->add(s);
  } catch (...) {
    // A message lost to a failed allocation; OpenJPEG's own failure still reaches the caller.
  }
}

void ignore(const char*, void*) {}

}  // namespace

// OpenJPEG is asked about thread support once, but the pool's size is read on each call.
int codecThreads() {
  static const bool threaded = opj_has_thread_support() != 0;
  return threaded ? std::max(1, Support::ThreadPool::threads()) : 1;
}

Decompressor::Decompressor(Support::ByteSource& bytes, uint64_t base, uint64_t length, bool jp2, bool rawPalette,
                           int threads, const std::string& name)
    : label(name) {
  place.bytes = &bytes;
  place.segments = {Segment{base, length, nullptr}};
  place.length = length;
  setUp(jp2, rawPalette, threads);
}

Decompressor::Decompressor(Support::ByteSource& bytes, std::vector<Segment> segments, int threads,
                           const std::string& name)
    : label(name) {
  place.bytes = &bytes;
  place.segments = std::move(segments);
  // OpenJPEG sees the segments as one continuous stream, so their lengths are summed for setUp to
  // announce.
  for (const Segment& s : place.segments) place.length += s.length;
  setUp(false, false, threads);
}

void Decompressor::setUp(bool jp2, bool rawPalette, int threads) {
  codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!codec) throw Exception("OpenJPEG could not make a decompressor");
  // Installed before the decoder is set up, so that messages from the setup already reach the log.
  opj_set_error_handler(codec, logError, &log);
  opj_set_warning_handler(codec, ignore, nullptr);
  opj_set_info_handler(codec, ignore, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (rawPalette) parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(codec, &parameters)) fail("cannot be decoded", false);
  // OpenJPEG wants its thread count after the decoder's setup and before the header is read.
  if (threads > 1) opj_codec_set_threads(codec, threads);
  stream = opj_stream_create(1 << 16, OPJ_TRUE);
  if (!stream) throw Exception("OpenJPEG could not make a stream");
  // The stream keeps a pointer to place, so place must stay put while the stream lives. The null
  // free function leaves its ownership with this object.
  opj_stream_set_user_data(stream, &place, nullptr);
  opj_stream_set_user_data_length(stream, place.length);
  opj_stream_set_read_function(stream, readBytes);
  opj_stream_set_skip_function(stream, skipBytes);
  opj_stream_set_seek_function(stream, seekBytes);
}

Decompressor::~Decompressor() {
  if (cinfo) opj_destroy_cstr_info(&cinfo);
  if (picture) opj_image_destroy(picture);
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
}

void Decompressor::rethrowFailure() const {
  if (place.failure) std::rethrow_exception(place.failure);
}

void Decompressor::fail(const std::string& what, bool damaged) const {
  // A failed read looks like truncated data to OpenJPEG, so the source's own exception goes first;
  // otherwise an I/O problem would be reported as a damaged file.
  rethrowFailure();
  const std::string text = log.annotate(label + ": " + what);
  if (damaged) throw DataFormatException(text.c_str());
  throw IOException(text.c_str(), ReadError);
}

opj_image_t* Decompressor::readHeader() {
  if (!opj_read_header(stream, codec, &picture) || !picture) fail("not a readable JPEG 2000 file", false);
  // OpenJPEG can succeed although a read failed on the way, so success is checked too.
  rethrowFailure();
  return picture;
}

opj_codestream_info_v2_t* Decompressor::info() {
  // Fetched on first use and kept until the destructor frees it.
  if (!cinfo) cinfo = opj_get_cstr_info(codec);
  if (!cinfo) fail("no coding parameters in the main header", false);
  return cinfo;
}

void Decompressor::decode(int reduce, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  // The factor has to be set before the area, because OpenJPEG derives the component sizes from
  // both. The area itself stays in full-size coordinates: 0 to 1024 with reduce 2 gives components
  // 256 samples wide.
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(reduce)))
    fail("cannot be decoded at resolution level " + std::to_string(reduce), true);
  if (!opj_set_decode_area(codec, picture, static_cast<OPJ_INT32>(x0), static_cast<OPJ_INT32>(y0),
                           static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1)))
    fail("cannot decode the area (" + std::to_string(x0) + ", " + std::to_string(y0) + ") - (" + std::to_string(x1) +
             ", " + std::to_string(y1) + ")",
         true);
  if (!opj_decode(codec, stream, picture) || !opj_end_decompress(codec, stream)) fail("damaged image data", true);
  rethrowFailure();  // OpenJPEG decodes what it has of a codestream that ends early
  for (OPJ_UINT32 c = 0; c < picture->numcomps; ++c)
    if (!picture->comps[c].data) fail("damaged image data (component " + std::to_string(c) + " missing)", true);
}

std::vector<const int32_t*> Decompressor::planes() const {
  std::vector<const int32_t*> out(picture->numcomps);
  for (OPJ_UINT32 c = 0; c < picture->numcomps; ++c) {
    // Callers step through all planes with the first one's width, so a component of another size
    // would be read out of step. The returned pointers belong to picture and last only as long as
    // this object.
    if (picture->comps[c].w != picture->comps[0].w || picture->comps[c].h != picture->comps[0].h)
      throw DataFormatException((label + ": components of different sizes").c_str());
    out[c] = picture->comps[c].data;
  }
  return out;
}

}  // namespace Jpeg2000
}  // namespace Vandrel
