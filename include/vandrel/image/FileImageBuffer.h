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
class VD_API FileImageBuffer : public PassThroughImageBuffer {
 public:
  /// Takes the stream: it is closed when the buffer is destroyed.
  explicit FileImageBuffer(FILE* stream);
  /// Opens f for binary writing, truncating it. A file that cannot be opened is reported by the
  /// first flush (IOException), not here.
  explicit FileImageBuffer(const FileSpecification& f);
  ~FileImageBuffer() override;

  /// 0 until a fill has completed or without a stream; the stream's position otherwise.
  unsigned int getNumBytesWritten() const override;

 protected:
  /// No stream, empty file specification.
  FileImageBuffer();
  /// Hooks for derived formats: run at begin() before the first strip, and at end().
  virtual void writeHeaders() {}
  virtual void writeTrailers() {}
  void doPreLoadingActions() override { writeHeaders(); }
  void doPostLoadingActions() override { writeTrailers(); }
  /// Writes the current strip's rows with one fwrite; IOException when there is no stream or the
  /// write falls short.
  void flush() override;

  FILE* stream = nullptr;
  FileSpecification fileSpec;
};

}  // namespace Vandrel
