#pragma once
// The one gate that sizes taken from outside data pass before anything is allocated for them.

#include <cstdint>
#include <string>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Process-wide ceilings; an application raises them with set(). A size over its ceiling, or one
/// whose computation overflows, is refused with the library's Exception naming what and the size.
struct VD_SUPPORT_API Limits {
  /// One decoded tile or strip (also one compressed chunk): 256 MiB.
  uint64_t maxChunkBytes = uint64_t(256) << 20;
  /// One decoded row of a whole image level: 256 MiB.
  uint64_t maxRowBytes = uint64_t(256) << 20;
  /// The working memory of one decode call, beyond the caller's buffer: 1 GiB.
  uint64_t maxDecodeBytes = uint64_t(1) << 30;
  /// Width and height of an image: 2^31 - 1 pixels each (the library's coordinates are int).
  uint64_t maxSide = 0x7FFFFFFF;
  /// Image directories followed in one file (pages, levels, masks): 4096.
  uint64_t maxDirectories = 4096;

  /// The limits in force.
  static Limits get();
  /// Replaces the limits in force (safe from any thread).
  static void set(const Limits& limits);

  /// a * b, or Exception "<what> too large" when it overflows 64 bits.
  static uint64_t multiply(uint64_t a, uint64_t b, const std::string& what);
  /// Exception "<what> too large: <bytes> bytes (limit <limit>)" when bytes > limit.
  static void check(uint64_t bytes, uint64_t limit, const std::string& what);
};

}  // namespace Support
}  // namespace Vandrel
