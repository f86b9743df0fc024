#pragma once
// Raw samples, row after row, written as a decode fills the buffer.

#include <cstdint>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/StripWriter.h>

namespace Vandrel {

/// The samples of any layout, interleaved, pixel after pixel and row after row, with no header;
/// the file takes its name only when every row is in, as the other writers do.
class RawWriter : public Support::StripWriter {
 public:
  explicit RawWriter(const FileSpecification& file);
  ~RawWriter() override;

  /// The writer's entry in the format registry.
  static Support::WriterSpec spec();

 protected:
  void checkProperties() const override {}
  void checkSize(int width, int height) const override;
  void startFile(Support::OutputFile& out) override;
  void writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) override;
  void finishFile(Support::OutputFile&) override {}
  void dropEncoder() override {}

 private:
  uint64_t queued = 0;  // bytes handed to write-back so far
  uint64_t sent = 0;    // bytes written so far
};

}  // namespace Vandrel
