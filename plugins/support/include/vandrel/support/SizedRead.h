#pragma once
// Reading a region of an image at exactly the size asked for.

#include <cstdint>
#include <optional>
#include <vector>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ProcessCallbacks.h>
#include <vandrel/support/Export.h>
#include <vandrel/support/Resample.h>

namespace Vandrel {
namespace Support {

/// A region in full-resolution pixels, [x0, x1) x [y0, y1), and the size it is read at.
struct SizedRegion {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width = 0, height = 0;
  /// Unset: viewingResampling of the larger of the two scale factors (average when shrinking,
  /// bilinear when enlarging, nearest at the same size).
  std::optional<Resampling> method;
  /// A mask of the source (one band, the source's size, such as a TIFF's internal mask): its
  /// pixels that are 0 at the level read are left out of every kernel, as nodata is.
  SmartPointer<ImageSource> mask;
};

/// The coarsest level of source at which the region is still at least width x height pixels (0
/// when the region is enlarged), skipping levels the reader synthesizes: the level a sized read
/// decodes.
VD_SUPPORT_API int sizedReadLevel(ImageSource& source, const SizedRegion& region);

/// Fills out, already sized region.width x region.height and begun (begin()), strip by strip with
/// the region: each strip's rows are decoded from sizedReadLevel's level with the rows the
/// method's kernel reads around them, through an ImageNavigator, into out's own layout (which
/// must be interleaved), and resampled; the caller ends the fill. The nodata value of the
/// metadata key "GDAL::NODATA" is left out of every kernel; pixels past the image's edge read
/// nothing, and take the nodata value (else 0, NaN for floating-point layouts).
///
/// Unlike ImageNavigator::focus, which fits the region into the view at whole levels and pads
/// the rest, every output pixel comes from the region. callbacks, when set, are the
/// navigator's during each strip's decode.
///
/// valid, when set, receives width x height bytes, row by row: 255 for an output pixel with a
/// valid sample, 0 for one without (past the edge, nodata, masked out).
VD_SUPPORT_API void readSized(const SmartPointer<ImageSource>& source, const SizedRegion& region, ImageBuffer& out,
                              const SmartPointer<VD_ProcessCallbacks>& callbacks = SmartPointer<VD_ProcessCallbacks>(),
                              std::vector<uint8_t>* valid = nullptr);

}  // namespace Support
}  // namespace Vandrel
