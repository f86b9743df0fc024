/*
 * Computes minimum, maximum, mean, standard deviation and an optional histogram for each band of
 * one image level. The level is cut into pieces of whole rows, which a thread pool decodes as
 * doubles, and each piece collects into partial results of its own that are merged afterwards. The
 * histogram takes a second decoding pass, because its bins depend on the range found by the first.
 * Two helpers find a nodata value in the metadata and pick a reduced level for estimates.
 */
#include <vandrel/support/Statistics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/metadata/MetadataValue.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/ThreadPool.h>

namespace Vandrel {
namespace Support {

namespace {

using Rect = _rect<int, CoordinateSystemProperties::Screen>;

// Samples decoded at once by one worker: a few MiB of doubles.
constexpr uint64_t kSamplesPerPiece = uint64_t(1) << 20;

// What one piece gathers for one band. The infinite starting values let a piece without valid
// samples merge without effect. The histogram stays empty until the second pass meets a valid
// sample.
struct Partial {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0, squares = 0;
  uint64_t valid = 0;
  std::vector<uint64_t> histogram;
};

// Decodes rows [top, top + rows) of the level as Float64 samples, band after band in each pixel,
// and hands each row to use.
template <class Use>
void decodeRows(const SmartPointer<ImageSource>& source, int level, int width, int top, int rows, int bands,
                Use&& use) {
  // Each call has its own navigator, so pieces running at once share only the source.
  ImageNavigator nav(source);
  if (nav.isZoomable()) nav.setLevel(level);
  nav.setSupport(Rect(_point<int>(0, top, 0), _point<int>(width - 1, top + rows - 1, 0)));
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, source->getColorSpace(), ImageBufferInfo::Float64);
  ImageBuffer buffer(layout);
  nav.loadImage(buffer);
  const auto* data = static_cast<const unsigned char*>(buffer.getData());
  for (int y = 0; y < rows; ++y)
    use(reinterpret_cast<const double*>(data + std::size_t(y) * buffer.getRowBytes()), width * bands);
}

}  // namespace

// Throws when the level does not exist. A band without valid samples reports a count of 0, and
// bins of 0 or less leave out the histogram.
std::vector<BandStatistics> computeStatistics(const SmartPointer<ImageSource>& source,
                                              const StatisticsOptions& options) {
  if (options.level < 0 || options.level >= source->getNumLevels())
    throw InvalidArgumentException("statistics: no such level");
  const std::array<int, 2> size = levelSize(*source, options.level);
  const int width = size[0], height = size[1];
  const int bands = std::max(1, source->getColorSpace().samplesPerPixel());
  // At least one row, at most the whole level. For 10000 columns and 3 bands, 1048576 / 30000
  // gives 34 rows; a height of 100 then makes 3 pieces, the last with 32 rows.
  const int rowsPerPiece =
      int(std::clamp<uint64_t>(kSamplesPerPiece / std::max<uint64_t>(1, uint64_t(width) * bands), 1, height));
  const int pieces = (height + rowsPerPiece - 1) / rowsPerPiece;
  // Tested per sample, not per pixel, so a pixel can count in one band and be left out in another.
  // The nodata value is compared exactly.
  auto isValid = [&](double v) { return !std::isnan(v) && !(options.hasNoData && v == options.noData); };

  // A pass over the level, band of rows by band of rows on the pool, each into its own partials.
  auto pass = [&](auto&& perSample) {
    std::vector<std::vector<Partial>> parts(static_cast<std::size_t>(pieces),
                                            std::vector<Partial>(static_cast<std::size_t>(bands)));
    // No lock is needed: parts has its full size beforehand, and a piece writes only to its own
    // entry.
    ThreadPool::shared().parallelFor(pieces, [&](int p) {
      std::vector<Partial>& mine = parts[std::size_t(p)];
      const int top = p * rowsPerPiece;
      decodeRows(source, options.level, width, top, std::min(rowsPerPiece, height - top), bands,
                 [&](const double* row, int n) {
                   // Samples are interleaved, so the remainder gives the band: with 3 bands,
                   // sample 7 is band 1 of pixel 2.
                   for (int i = 0; i < n; ++i)
                     if (isValid(row[i])) perSample(mine[std::size_t(i % bands)], i % bands, row[i]);
                 });
    });
    return parts;
  };

  std::vector<BandStatistics> out(static_cast<std::size_t>(bands));
  const auto first = pass([](Partial& s, int, double v) {
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
    s.sum += v;
    s.squares += v * v;
    ++s.valid;
  });
  for (int b = 0; b < bands; ++b) {
    Partial all;
    // Merging in piece order keeps the floating-point sums independent of which thread finished
    // first.
    for (const auto& piece : first) {
      const Partial& s = piece[std::size_t(b)];
      all.min = std::min(all.min, s.min);
      all.max = std::max(all.max, s.max);
      all.sum += s.sum;
      all.squares += s.squares;
      all.valid += s.valid;
    }
    BandStatistics& r = out[std::size_t(b)];
    r.valid = all.valid;
    // Skips the divisions by zero below.
    if (all.valid == 0) continue;
    r.min = all.min;
    r.max = all.max;
    r.mean = all.sum / double(all.valid);
    // Mean of the squares less the square of the mean: samples 1 and 3 give 5 - 4, so 1. Rounding
    // can push a nearly constant band slightly below zero, which the clamp keeps out of the square
    // root.
    r.stddev = std::sqrt(std::max(0.0, all.squares / double(all.valid) - r.mean * r.mean));
  }
  if (options.bins <= 0) return out;

  const int bins = options.bins;
  // Workers only read out here; its minima and maxima are final once the merge above is done.
  const auto second = pass([&](Partial& s, int b, double v) {
    const BandStatistics& r = out[std::size_t(b)];
    if (s.histogram.empty()) s.histogram.assign(std::size_t(bins), 0);
    const double span = r.max - r.min;
    // With 4 bins over 0 to 10, 7 falls in bin 2, and 10 would give 4 and is pulled back to 3. A
    // constant band goes wholly into bin 0.
    const int bin = span > 0 ? std::min(bins - 1, int((v - r.min) / span * bins)) : 0;
    ++s.histogram[std::size_t(bin)];
  });
  for (int b = 0; b < bands; ++b) {
    std::vector<uint64_t>& h = out[std::size_t(b)].histogram;
    // Sized even for a band without valid samples, which gets all zeros.
    h.assign(std::size_t(bins), 0);
    for (const auto& piece : second)
      for (std::size_t i = 0; i < piece[std::size_t(b)].histogram.size(); ++i)
        h[i] += piece[std::size_t(b)].histogram[i];
  }
  return out;
}

// Accepts a number or a text that begins with one, so "-9999 m" gives -9999. Callers must go by
// the result: a text without a number returns false but still overwrites value.
bool noDataOf(const MetadataReader* metadata, double& value) {
  if (!metadata || !metadata->keyExists("GDAL::NODATA")) return false;
  try {
    const MetadataElement& e = metadata->getValue("GDAL::NODATA");
    if (e.empty()) return false;
    const MetadataValue& v = *e;
    if (v.type() == MetadataValue::TYPE_ASCII) {
      const char* text = static_cast<const char*>(v);
      char* end = nullptr;
      value = std::strtod(text ? text : "", &end);
      return text && *text && end != text;
    }
    value = static_cast<double>(v);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Returns the last level whose longer side is at least side: for 8000, 4000, 2000 and 1000 with
// side 1500, level 2. Level 0 is the fallback, even if it is smaller than side.
int levelForEstimate(const ImageSource& source, int side) {
  int chosen = 0;
  for (int level = 1; level < source.getNumLevels(); ++level) {
    const std::array<int, 2> s = levelSize(source, level);
    if (std::max(s[0], s[1]) < side) break;
    chosen = level;
  }
  return chosen;
}

}  // namespace Support
}  // namespace Vandrel
