#pragma once
// Raw samples, row after row, written as a decode fills the buffer.

#include <memory>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Support {
class OutputFile;
}

/// The buffer's rows exactly as they lie (its properties decide the layout), with no header; the
/// file takes its name only when every row is in, as the other writers do.
class RawWriter : public PassThroughImageBuffer {
 public:
  explicit RawWriter(const FileSpecification& file);
  ~RawWriter() override;
  unsigned int getNumBytesWritten() const override { return static_cast<unsigned int>(written); }

  /// The writer's entry in the format registry.
  static Support::WriterSpec spec();

 protected:
  void doPreLoadingActions() override;
  void flush() override;
  void doPostLoadingActions() override;

 private:
  FileSpecification file;
  std::unique_ptr<Support::OutputFile> out;
  long long rows = 0;
  unsigned long long written = 0;
  unsigned long long queued = 0;  // bytes handed to write-back so far
  unsigned long long sent = 0;    // bytes written so far
};

}  // namespace Vandrel
