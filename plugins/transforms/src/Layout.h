#pragma once
// Where the samples of one side of a transform lie, checked once per transform so that the row
// kernels can address samples without further checks.

#include <cstddef>
#include <cstdint>

#include <vandrel/common/Geometry.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {
namespace Transforms {

/// The most bands a kernel handles; layouts with more samples per pixel are refused.
constexpr int kMaxBands = 64;

/// One side as a transformer was given it.
struct Side {
  const unsigned char* data = nullptr;
  _dimension<int> size;
  int rowBytes = 0;
  ImageBufferInfo info;
  bool set = false;
};

/// A checked side: offsets in samples, the reach of one row in bytes.
struct Layout {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t rowBytes = 0;
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  int bytesPerSample = 1;
  int bands = 0;
  int increment = 0;
  int offsets[kMaxBands] = {};
  bool interleaved = true;
  /// Bytes from a row's start to the end of its last sample.
  std::size_t rowReach = 0;
  /// Bytes from the block's start to the end of its last sample.
  std::size_t blockReach = 0;

  /// Whether band b of every pixel lies at the same place as in o.
  bool sameBands(const Layout& o, int n) const;
};

/// Checks a side for a block of width x height pixels and fills out; throws the refusals documented
/// in StandardTransformers.h. `role` names the side in the exception's text.
void checkLayout(const Side& side, int minBands, const char* role, Layout& out);

}  // namespace Transforms
}  // namespace Vandrel
