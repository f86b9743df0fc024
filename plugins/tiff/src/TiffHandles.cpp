// libtiff's client procedures over a byte source, and the pool of handles.

#include "TiffHandles.h"

#include <xtiffio.h>

#include <limits>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Limits.h>

namespace Vandrel {
namespace Tiff {

namespace {

tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
  auto* handle = static_cast<TiffHandle*>(h);
  if (n <= 0) return 0;
  try {
    size_t got = handle->bytes->readAt(handle->position, buf, static_cast<size_t>(n));
    handle->position += got;
    return static_cast<tmsize_t>(got);
  } catch (const Interrupt&) {
    if (!handle->pending) handle->pending = std::current_exception();
  } catch (const Exception& e) {
    try {
      handle->log.add(e.what() ? e.what() : "read failed");
    } catch (...) {
      if (!handle->pending) handle->pending = std::current_exception();
    }
  } catch (...) {
    // Nothing may unwind through libtiff's C frames.
    if (!handle->pending) handle->pending = std::current_exception();
  }
  // A short read, not -1: libtiff adds the count to its buffer offset before it zero-fills the
  // rest, so -1 would write one byte before the buffer.
  return 0;
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto* handle = static_cast<TiffHandle*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = handle->position;
  if (whence == SEEK_END) {
    try {
      base = handle->bytes->size();
    } catch (...) {
      if (!handle->pending) handle->pending = std::current_exception();
      return static_cast<toff_t>(-1);
    }
  }
  if (offset > std::numeric_limits<uint64_t>::max() - base) return static_cast<toff_t>(-1);
  handle->position = base + offset;
  return handle->position;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t h) {
  auto* handle = static_cast<TiffHandle*>(h);
  try {
    return handle->bytes->size();
  } catch (...) {
    if (!handle->pending) handle->pending = std::current_exception();
    return 0;
  }
}

int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int messageProc(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  try {
    static_cast<TiffHandle*>(user)->log.addv(module, fmt, args);
  } catch (...) {
    // A message lost to a failed allocation; libtiff's own failure still reaches the caller.
  }
  return 1;  // handled: nothing is printed
}

TIFFExtendProc previousExtender = nullptr;

// GDAL's metadata and nodata tags, which libtiff reads as unknown tags otherwise.
void extendTags(TIFF* tif) {
  static const TIFFFieldInfo fields[] = {
      {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
      {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
  TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
  if (previousExtender) previousExtender(tif);
}

// The GeoTIFF and GDAL tags, made known to libtiff once for the whole process.
void registerGeoTags() {
  static std::once_flag once;
  std::call_once(once, [] {
    XTIFFInitialize();
    previousExtender = TIFFSetTagExtender(extendTags);
  });
}

}  // namespace

TiffHandle::~TiffHandle() {
  if (tif) TIFFClose(tif);
}

TiffHandles::TiffHandles(std::shared_ptr<Support::ByteSource> b, std::string n)
    : bytes(std::move(b)), fileName(std::move(n)) {}

TiffHandles::~TiffHandles() = default;

std::unique_ptr<TiffHandle> TiffHandles::acquire() {
  {
    std::lock_guard<std::mutex> g(lock);
    if (!idle.empty()) {
      std::unique_ptr<TiffHandle> h = std::move(idle.back());
      idle.pop_back();
      return h;
    }
  }
  registerGeoTags();
  auto h = std::make_unique<TiffHandle>();
  h->bytes = bytes.get();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, messageProc, h.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, messageProc, h.get());
  const Support::Limits limits = Support::Limits::get();
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(std::min<uint64_t>(limits.maxChunkBytes, std::numeric_limits<tmsize_t>::max())));
  // "m": no memory mapping; "h": the first directory is read on open all the same.
  h->tif = TIFFClientOpenExt(fileName.c_str(), "rm", h.get(), readProc, writeProc, seekProc, closeProc, sizeProc,
                             mapProc, unmapProc, options);
  TIFFOpenOptionsFree(options);
  h->rethrowPending();
  if (!h->tif) throw IOException(h->log.annotate(fileName + ": not a TIFF file libtiff can read").c_str(), ReadError);
  h->directory = TIFFCurrentDirOffset(h->tif);
  return h;
}

void TiffHandles::release(std::unique_ptr<TiffHandle> handle) {
  if (!handle) return;
  handle->log.clear();
  handle->pending = nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (idle.size() < 64) idle.push_back(std::move(handle));
}

void TiffHandles::select(TiffHandle& h, uint64_t offset, bool ycbcrJpeg) {
  if (h.directory != offset || h.tif == nullptr) {
    h.jpegRgb = false;
    const bool moved = TIFFSetSubDirectory(h.tif, offset);
    if (h.pending) h.directory = 0;
    h.rethrowPending();
    if (!moved) {
      h.directory = 0;
      throw DataFormatException(
          (h.log.annotate(fileName + ": cannot read the directory at " + std::to_string(offset))).c_str());
    }
    h.directory = offset;
  }
  if (ycbcrJpeg && !h.jpegRgb) {
    TIFFSetField(h.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    h.jpegRgb = true;
  }
}

}  // namespace Tiff
}  // namespace Vandrel
