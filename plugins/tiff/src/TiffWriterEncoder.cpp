// libtiff encodes each tile into a one-tile TIFF in memory; we keep only the codec's output.
#include "TiffWriterEncoder.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Tiff {

// The in-memory file: it stores nothing but records the writes made while `capture` is set, so
// a rewritten tile costs no memory. The header libtiff writes at open is not recorded.
struct TileEncoder::Handle {
  // Null until the open succeeds, which the destructor checks before freeing it.
  TIFF* tif = nullptr;
  // Points at the caller's output vector, and only for the length of one libtiff write call;
  // writes made while it is null just move the position.
  std::vector<uint8_t>* capture = nullptr;
  uint64_t position = 0;
  uint64_t size = 0;
  std::string errors;
  // A failure inside a callback (a failed allocation), rethrown once libtiff has returned: nothing
  // may unwind through its C frames.
  std::exception_ptr pending;

  // No byte is kept, so there is nothing to hand back.
  static tmsize_t read(thandle_t, void*, tmsize_t) { return 0; }
  static tmsize_t write(thandle_t h, void* buf, tmsize_t n) {
    Handle& s = *static_cast<Handle*>(h);
    if (s.capture) {
      const uint8_t* p = static_cast<const uint8_t*>(buf);
      try {
        s.capture->insert(s.capture->end(), p, p + n);
      } catch (...) {
        // Only the first failure is kept. The -1 makes libtiff give up on the write and return to
        // encode(), which rethrows this.
        if (!s.pending) s.pending = std::current_exception();
        return -1;
      }
    }
    s.position += static_cast<uint64_t>(n);
    // The size is a high-water mark: going back to overwrite earlier bytes must not shrink the
    // file that seek() and sizeOf() report.
    if (s.position > s.size) s.size = s.position;
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    Handle& s = *static_cast<Handle*>(h);
    if (whence == SEEK_SET)
      s.position = off;
    else if (whence == SEEK_CUR)
      s.position += off;
    else
      s.position = s.size + off;
    return s.position;
  }
  static int close(thandle_t) { return 0; }
  static toff_t sizeOf(thandle_t h) { return static_cast<Handle*>(h)->size; }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
  // Collects libtiff's messages for the exception text, joined by "; " when one failure reports
  // several. Each is cut to 511 characters by the buffer.
  static int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    try {
      std::string& errors = static_cast<Handle*>(user)->errors;
      if (!errors.empty()) errors += "; ";
      errors += (module ? std::string(module) + ": " : std::string()) + text;
    } catch (...) {
      // The message is lost; the failure itself still reaches the caller.
    }
    // A non-zero result tells libtiff the message is dealt with, so its global handler does not
    // print it as well.
    return 1;
  }
  static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

namespace {

// TIFFSetField returns 1 on success; `what` completes the sentence, as in "libtiff refused the
// width".
void setOrThrow(bool ok, const char* what) {
  if (!ok) throw Exception(std::string("TIFF writer: libtiff refused ") + what);
}

}  // namespace

TileEncoder::TileEncoder(const TilePixelFormat& f) : format(f) {}

TileEncoder::~TileEncoder() {
  for (auto& entry : handles) {
    // TIFFCleanup may still flush through the callbacks, so the Handle they use has to outlive it
    // and is deleted afterwards.
    if (entry.second->tif) TIFFCleanup(entry.second->tif);
    delete entry.second;
  }
}

// Finds or creates the handle for one block size. The image is exactly one block, so its
// dimensions are the block's, and a different size (a shorter last strip, say) needs a handle of
// its own. Setup is paid once per size.
TileEncoder::Handle& TileEncoder::handleFor(int width, int height) {
  auto found = handles.find({width, height});
  if (found != handles.end()) return *found->second;
  auto* h = new Handle;
  handles[{width, height}] = h;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &Handle::onError, h);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &Handle::onWarning, h);
  // "w" creates the file and "l" makes it little-endian, matching the directories BlockFile lays
  // out on any host. libtiff writes its header during this call, while capture is still null.
  h->tif = TIFFClientOpenExt("tile", "wl", h, &Handle::read, &Handle::write, &Handle::seek, &Handle::close,
                             &Handle::sizeOf, &Handle::map, &Handle::unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!h->tif) throw Exception("TIFF writer: cannot set up the encoder: " + h->errors);
  TIFF* t = h->tif;
  const TilePixelFormat& f = format;
  // TIFFSetField is variadic and converts nothing, so each argument is cast to the type libtiff
  // reads for that tag.
  setOrThrow(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width)) == 1, "the width");
  setOrThrow(TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height)) == 1, "the height");
  setOrThrow(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(f.samples)) == 1, "the samples per pixel");
  setOrThrow(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(f.bitsPerSample)) == 1, "the bits per sample");
  setOrThrow(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(f.sampleFormat)) == 1, "the sample format");
  setOrThrow(TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) == 1, "the planar layout");
  setOrThrow(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(f.photometric)) == 1, "the photometric");
  // Set after the samples per pixel, since libtiff checks the number of extra samples against it.
  if (!f.extraSamples.empty())
    setOrThrow(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(f.extraSamples.size()), f.extraSamples.data()) == 1,
               "the extra samples");
  if (f.tiled) {
    // libtiff refuses to write tile sides that are not multiples of 16, so such a size ends here
    // in an exception.
    setOrThrow(TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(width)) == 1, "the tile width");
    setOrThrow(TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(height)) == 1, "the tile height");
  } else {
    setOrThrow(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height)) == 1, "the rows per strip");
  }
  // Comes before the predictor, level and quality: libtiff knows those tags only once their codec
  // has been set up.
  if (TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(f.compression)) != 1)
    throw Exception("TIFF writer: this libtiff cannot write the compression: " + h->errors);
  // Only some codecs, such as LZW and Deflate, have a predictor tag; setting it for the others
  // would fail even with the value for none.
  if (f.predictor != PREDICTOR_NONE)
    setOrThrow(TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(f.predictor)) == 1, "the predictor");
  switch (f.compression) {
    case COMPRESSION_ADOBE_DEFLATE:
      setOrThrow(TIFFSetField(t, TIFFTAG_ZIPQUALITY, f.deflateLevel) == 1, "the level");
      break;
    case COMPRESSION_ZSTD: setOrThrow(TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, f.zstdLevel) == 1, "the level"); break;
    case COMPRESSION_JPEG:
      setOrThrow(TIFFSetField(t, TIFFTAG_JPEGQUALITY, f.jpegQuality) == 1, "the quality");
      // Whole JPEG streams in every tile: no shared tables to carry into the IFD.
      setOrThrow(TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0) == 1, "the tables mode");
      if (f.photometric == PHOTOMETRIC_YCBCR) {
        // One Cb and one Cr value for each 2 x 2 pixels.
        setOrThrow(TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2)) == 1, "the subsampling");
        // The caller hands over RGB and libtiff converts it to YCbCr. Without this mode it would
        // expect data already converted and subsampled.
        setOrThrow(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1, "the colour mode");
      }
      break;
    case COMPRESSION_WEBP:
      setOrThrow(TIFFSetField(t, TIFFTAG_WEBP_LEVEL, f.webpLevel) == 1, "the level");
      setOrThrow(TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, f.webpLossless ? 1 : 0) == 1, "lossless");
      break;
    // Uncompressed and LZW data have no level to set.
    default: break;
  }
  return *h;
}

// Writes block 0 of the cached handle again on every call, with capture pointing at out, so out
// ends up with the codec's bytes for this block alone.
void TileEncoder::encode(uint8_t* pixels, int width, int height, std::vector<uint8_t>& out) {
  Handle& h = handleFor(width, height);
  // Widened before multiplying, so large blocks do not overflow int. A 256 x 256 tile of three
  // 8-bit samples gives 196608.
  const tmsize_t bytes = tmsize_t(width) * height * format.bytesPerPixel();
  out.clear();
  h.errors.clear();
  h.capture = &out;
  const tmsize_t written =
      format.tiled ? TIFFWriteEncodedTile(h.tif, 0, pixels, bytes) : TIFFWriteEncodedStrip(h.tif, 0, pixels, bytes);
  // Cleared before anything can throw: out belongs to the caller, and a later flush must not write
  // through a stale pointer.
  h.capture = nullptr;
  // Checked before the result, so that the caller gets the original exception, such as
  // std::bad_alloc, and not a general encoding failure.
  if (h.pending) {
    std::exception_ptr e = h.pending;
    h.pending = nullptr;
    out.clear();
    std::rethrow_exception(e);
  }
  if (written < 0 || out.empty())
    throw Exception("TIFF writer: encoding a " + std::to_string(width) + " x " + std::to_string(height) +
                    " block failed: " + (h.errors.empty() ? std::string("no message") : h.errors));
}

// Asks the libtiff in use at run time, as codecs are optional when it is built. Uncompressed data
// needs no codec.
bool codecAvailable(TiffCompression c) {
  switch (c) {
    case TiffCompression::None: return true;
    case TiffCompression::LZW: return TIFFIsCODECConfigured(COMPRESSION_LZW) != 0;
    case TiffCompression::Deflate: return TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) != 0;
    case TiffCompression::ZSTD: return TIFFIsCODECConfigured(COMPRESSION_ZSTD) != 0;
    case TiffCompression::JPEG: return TIFFIsCODECConfigured(COMPRESSION_JPEG) != 0;
    case TiffCompression::WEBP: return TIFFIsCODECConfigured(COMPRESSION_WEBP) != 0;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

}  // namespace Tiff
}  // namespace Vandrel
