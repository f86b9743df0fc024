#pragma once
// Per-band statistics of a level of an image: minimum, maximum, mean, standard deviation, the
// count of valid samples and a histogram, computed by decoding the level in bands of rows on the
// shared thread pool.

#include <cstdint>
#include <vector>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/support/Export.h>

namespace Vandrel {

class ImageSource;
class MetadataReader;

namespace Support {

struct VD_SUPPORT_API BandStatistics {
  double min = 0, max = 0, mean = 0;
  /// Of the population (divided by the count, not the count less one).
  double stddev = 0;
  /// Samples that are neither the nodata value nor NaN; the others count nowhere.
  uint64_t valid = 0;
  /// Counts of equal-width bins from min to max (both ends in), when asked for.
  std::vector<uint64_t> histogram;
};

struct VD_SUPPORT_API StatisticsOptions {
  int level = 0;
  bool hasNoData = false;
  double noData = 0;
  /// Histogram bins; 0 for none. A histogram takes a second pass over the level.
  int bins = 0;
};

/// One entry per band of the source's samples. Decode failures pass unchanged (the first one, once
/// every band of rows has ended); a level outside the source is an InvalidArgumentException.
VD_SUPPORT_API std::vector<BandStatistics> computeStatistics(const SmartPointer<ImageSource>& source,
                                                             const StatisticsOptions& options);

/// The nodata value a reader filed in metadata ("GDAL::NODATA"); false when there is none.
VD_SUPPORT_API bool noDataOf(const MetadataReader* metadata, double& value);

/// The level statistics are taken from when an estimate will do: the coarsest whose larger side is
/// at least `side` pixels (level 0 when even it is smaller).
VD_SUPPORT_API int levelForEstimate(const ImageSource& source, int side = 1024);

}  // namespace Support
}  // namespace Vandrel
