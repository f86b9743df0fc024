#pragma once
// Bytes held in memory: for fuzzers, tests and images that arrive whole.

#include <string>
#include <vector>

#include <vandrel/support/ByteSource.h>

namespace Vandrel {
namespace Support {

class VD_SUPPORT_API MemoryByteSource : public ByteSource {
 public:
  /// Keeps its own copy of the bytes; name is used in error texts.
  MemoryByteSource(std::vector<uint8_t> bytes, std::string name);
  /// Copies n bytes from data.
  MemoryByteSource(const void* data, size_t n, std::string name);

  uint64_t size() override;
  size_t readAt(uint64_t offset, void* dst, size_t n) override;
  std::string name() const override;
  bool isLocal() const override;

 private:
  std::vector<uint8_t> bytes;
  std::string label;
};

}  // namespace Support
}  // namespace Vandrel
