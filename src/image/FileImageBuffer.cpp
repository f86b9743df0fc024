/*
 * Writes image data to a file stream one strip at a time from the start of the block. The buffer
 * owns its stream, whether passed in or opened here, and closes it in close() or else in the
 * destructor.
 */
#include <vandrel/image/FileImageBuffer.h>

#include <algorithm>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileUtils.h>
#include <vandrel/image/Pixel.h>

#include "platform/Files.h"

namespace Vandrel {

// A pixel built from a layout alone holds zero samples, so the default value is zero rather than
// absent.
FileImageBuffer::FileImageBuffer() { setDefaultPixelValue(Pixel(properties)); }

FileImageBuffer::FileImageBuffer(FILE* s) : stream(s) { setDefaultPixelValue(Pixel(properties)); }

FileImageBuffer::FileImageBuffer(const FileSpecification& f) : stream(FileUtils::openFile(f, "wb")), fileSpec(f) {
  setDefaultPixelValue(Pixel(properties));
}

FileImageBuffer::~FileImageBuffer() {
  if (stream) platform::closeFile(stream);
}

unsigned int FileImageBuffer::getNumBytesWritten() const {
  if (getLoadCount() == 0) return 0;
  // Once the stream is gone, the position that close() saved answers instead.
  if (!stream) return closedAt;
  const int64_t at = platform::tellFile(stream);
  return at > 0 ? static_cast<unsigned int>(at) : 0;
}

void FileImageBuffer::doPostLoadingActions() {
  writeTrailers();
  // Bytes still in the stream's buffer may yet fail to reach the file (a full disk): find out
  // here, where the fill can report it, not in the destructor.
  if (stream && !platform::flushFile(stream)) throw IOException(fileSpec, WriteError);
}

void FileImageBuffer::close() {
  if (!stream) return;
  std::FILE* const s = stream;
  // Cleared before anything can throw, so the destructor cannot close the same stream twice.
  stream = nullptr;
  const int64_t at = platform::tellFile(s);
  closedAt = at > 0 ? static_cast<unsigned int>(at) : 0;
  const bool flushed = platform::flushFile(s);
  const bool closed = platform::closeFile(s);
  // Errors are raised only after both calls have run, so a failed flush still lets go of the file.
  if (!flushed) throw IOException(fileSpec, WriteError);
  if (!closed) throw IOException(fileSpec, CloseError);
}

void FileImageBuffer::flush() {
  if (!stream) throw IOException();
  // Limits the write to rows that lie inside the block, which may be a lent one. With 300 bytes a
  // row and 8 rows, 2400 bytes go out.
  const int rows = rowsInBlock(data, static_cast<std::size_t>(std::max(rowBytes, 0)), strip.getHeight());
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(std::max(rowBytes, 0));
  if (n == 0) return;
  if (platform::writeFile(stream, data, n) < n) throw IOException(fileSpec, WriteError);
}

}  // namespace Vandrel
