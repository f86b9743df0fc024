#pragma once
// Halving images: one row of a level from two rows of the finer one.

#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

enum class ReduceMode {
  Average,  ///< mean of the 2x2 block; integers round to nearest
  Nearest   ///< the block's upper-left pixel (palettes, classes)
};

/// Reduces row0 and row1, each width pixels of `samples` interleaved samples of `type`, into one
/// row of (width + 1) / 2 pixels. A null row1 (an odd last row) and a missing right column at an
/// odd width are left out of the mean.
VD_SUPPORT_API void reduceRow2x2(ImageBufferInfo::SampleType type, const void* row0, const void* row1, void* out,
                                 int width, int samples, ReduceMode mode);

}  // namespace Support
}  // namespace Vandrel
