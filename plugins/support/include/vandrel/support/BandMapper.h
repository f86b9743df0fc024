#pragma once
// Picking and rescaling bands between a decode and a writer.

#include <vector>

#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// A linear map of sample values, clamped to the output type's range and rounded to the nearest
/// integer for integer types: dst = dstMin + (v - srcMin) * (dstMax - dstMin) / (srcMax - srcMin).
struct VD_SUPPORT_API LinearScale {
  double srcMin = 0, srcMax = 1, dstMin = 0, dstMax = 255;
};

/// An image buffer that a decode fills with the source's samples (as Float64, in its colour
/// space) and that hands each finished strip on to target: the picked bands, in the order given,
/// scaled when scales are given, in target's sample type. Give target its properties, size and
/// begin() first; this buffer takes target's size and strip height at begin(), and target's
/// strips advance with its own. Unfilled pixels reach target as zero.
class VD_SUPPORT_API BandMapper : public PassThroughImageBuffer {
 public:
  /// bands: indices from 0 into the samples the decode delivers (sourceSpace's); scales: one per
  /// picked band, or none.
  BandMapper(ImageBuffer& target, const ColorSpace& sourceSpace, std::vector<int> bands,
             std::vector<LinearScale> scales);

 protected:
  void normalizeProperties() override;
  void flush() override;

 private:
  ImageBuffer& target;
  std::vector<int> bands;
  std::vector<LinearScale> scales;
  std::vector<unsigned char> out;
};

}  // namespace Support
}  // namespace Vandrel
