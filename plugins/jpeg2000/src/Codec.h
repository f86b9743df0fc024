#pragma once
// OpenJPEG handles over byte sources: one codec, its stream and its image for one decode, with
// OpenJPEG's messages kept for the exception that follows.

#include <openjpeg.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <vandrel/support/ByteSource.h>
#include <vandrel/support/ErrorLog.h>

namespace Vandrel {
namespace Jpeg2000 {

/// Bytes held by someone else, for codestreams already in memory (a TIFF tile).
class SpanSource : public Support::ByteSource {
 public:
  SpanSource(const uint8_t* data, size_t n, std::string name) : data(data), n(n), label(std::move(name)) {}
  uint64_t size() override { return n; }
  size_t readAt(uint64_t offset, void* dst, size_t count) override;
  std::string name() const override { return label; }
  bool isLocal() const override { return true; }

 private:
  const uint8_t* data;
  size_t n;
  std::string label;
};

/// A stretch of what a codec reads: bytes of the source from offset on, or when data is set, those.
struct Segment {
  uint64_t offset = 0;
  uint64_t length = 0;
  const uint8_t* data = nullptr;
};

/// Where a codec reads: the segments of a byte source one after the other (the codestream or JP2
/// file, or a codestream's main header followed by one tile's parts).
struct StreamPlace {
  Support::ByteSource* bytes = nullptr;
  std::vector<Segment> segments;
  uint64_t length = 0;  ///< of all segments
  uint64_t position = 0;
  /// The byte source's failure, kept while OpenJPEG (which takes it for the end of the data)
  /// returns, and thrown after it.
  std::exception_ptr failure;
};

/// One decompression: header first, then one decode of one area. Not shared between threads.
class Decompressor {
 public:
  /// jp2: a JP2 file rather than a raw codestream. rawPalette: deliver palette indices (the
  /// palette, component mapping and channel definitions are left to the caller). threads: OpenJPEG's
  /// own worker threads for this decode (1: none).
  Decompressor(Support::ByteSource& bytes, uint64_t base, uint64_t length, bool jp2, bool rawPalette, int threads,
               const std::string& name);
  /// A raw codestream made of the segments of bytes.
  Decompressor(Support::ByteSource& bytes, std::vector<Segment> segments, int threads, const std::string& name);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  /// Reads the main header; IOException naming the file with OpenJPEG's messages when it cannot.
  opj_image_t* readHeader();
  /// The coding parameters of the main header (after readHeader); owned by this object.
  opj_codestream_info_v2_t* info();
  /// Decodes the area [x0, x1) x [y0, y1) of the reference grid at the reduction factor into
  /// image(); DataFormatException with OpenJPEG's messages when the data is damaged.
  void decode(int reduce, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
  opj_image_t* image() { return picture; }
  /// The decoded components' samples, each image()->comps[0].w wide; DataFormatException when
  /// their sizes differ.
  std::vector<const int32_t*> planes() const;
  const std::string& name() const { return label; }
  Support::ErrorLog& messages() { return log; }

 private:
  [[noreturn]] void fail(const std::string& what, bool damaged) const;
  void setUp(bool jp2, bool rawPalette, int threads);
  /// Throws the byte source's failure, if a call into OpenJPEG met one.
  void rethrowFailure() const;

  StreamPlace place;
  std::string label;
  Support::ErrorLog log;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* picture = nullptr;
  opj_codestream_info_v2_t* cinfo = nullptr;
};

/// Threads OpenJPEG may use in one decode or encode: the shared pool's size, when OpenJPEG was
/// built with threads.
int codecThreads();

}  // namespace Jpeg2000
}  // namespace Vandrel
