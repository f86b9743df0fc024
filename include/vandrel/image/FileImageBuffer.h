// An image buffer that writes the raw rows of each finished strip to a file.
#pragma once

#include <cstdio>

#include <vandrel/common/Export.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/PassThroughImageBuffer.h>

namespace Vandrel {

/// A PassThroughImageBuffer whose flush() appends the strip's rows (rowBytes each, alignment padding
/// included) to a stream, top to bottom, so images larger than memory can be decoded to a file.
/// Every strip is painted with zeros first. A second fill appends after the first.
/// Nothing is reported as written that did not reach the system: end() hands the stream's bytes
/// over and throws IOException (WriteError, naming the file) when that fails, and close() reports
/// a failing close; only the destructor, which cannot report, closes silently.
class VD_API FileImageBuffer : public PassThroughImageBuffer {
 public:
  /// Takes the stream: it is closed when the buffer is destroyed.
  explicit FileImageBuffer(FILE* stream);
  /// Opens f for binary writing, truncating it. A file that cannot be opened is reported by the
  /// first flush (IOException), not here.
  explicit FileImageBuffer(const FileSpecification& f);
  /// Closes the stream if close() has not; a failure there cannot be reported.
  ~FileImageBuffer() override;

  /// 0 until a fill has completed or without a stream; the stream's position otherwise (after
  /// close(), the position it had then).
  unsigned int getNumBytesWritten() const override;

  /// Hands over what the stream holds and closes it: IOException naming the file with WriteError
  /// when the bytes cannot be written, CloseError when the close fails. The stream is gone either
  /// way; later fills report the missing stream. Without a stream it does nothing.
  void close();

 protected:
  /// No stream, empty file specification.
  FileImageBuffer();
  /// Hooks for derived formats: run at begin() before the first strip, and at end().
  virtual void writeHeaders() {}
  virtual void writeTrailers() {}
  void doPreLoadingActions() override { writeHeaders(); }
  /// writeTrailers(), then the stream's bytes are handed to the system (IOException on failure).
  void doPostLoadingActions() override;
  /// Writes the current strip's rows with one fwrite; IOException when there is no stream or the
  /// write falls short.
  void flush() override;

  FILE* stream = nullptr;
  FileSpecification fileSpec;

 private:
  unsigned int closedAt = 0;
};

}  // namespace Vandrel
