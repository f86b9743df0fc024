#pragma once
// Random-access bytes of an image file, wherever they live: a local file, memory, a web server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// What decoders read through. Every member may be called from several threads at once.
class VD_SUPPORT_API ByteSource {
 public:
  virtual ~ByteSource();

  /// Total size in bytes.
  virtual uint64_t size() = 0;

  /// Reads up to n bytes at offset into dst and returns how many were read: fewer than n only at
  /// the end of the bytes. A failure throws the library's IOException naming name().
  virtual size_t readAt(uint64_t offset, void* dst, size_t n) = 0;

  /// Hint that these (offset, length) ranges are about to be read, so that a remote source can
  /// fetch them together. The default does nothing.
  virtual void prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);

  /// The file or URL for error texts; never carries credentials.
  virtual std::string name() const = 0;

  /// True for a file on this machine.
  virtual bool isLocal() const = 0;
};

}  // namespace Support
}  // namespace Vandrel
