#pragma once
// Bytes of a file on this machine, read with positional reads so several threads share one handle.

#include <string>

#include <vandrel/support/ByteSource.h>

namespace Vandrel {
namespace Support {

class VD_SUPPORT_API FileByteSource : public ByteSource {
 public:
  /// Opens path for reading; IOException (OpenError) naming it when it cannot be opened or is not
  /// a regular file.
  explicit FileByteSource(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  uint64_t size() override;
  size_t readAt(uint64_t offset, void* dst, size_t n) override;
  std::string name() const override;
  bool isLocal() const override;

 private:
  std::string path;
  int fd = -1;
  uint64_t length = 0;
};

}  // namespace Support
}  // namespace Vandrel
