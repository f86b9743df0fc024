/*
 * Turns the description of one transform side into a Layout whose offsets and reaches row loops
 * can use without checking again. checkLayout copies the facts in order and stops with an
 * exception at the first one that does not hold, so later steps can rely on earlier ones. The
 * block's address is stored last: data is set only for a side that has pixels and passed every
 * check. sameBands compares two such results.
 */
#include "Layout.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Transforms {

namespace {

[[noreturn]] void refuse(const char* role, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text, "standard transformer: the %s %s", role, what);
  throw InvalidArgumentException(text);
}

}  // namespace

// Compares positions in samples, not sample types, so equal bands can still differ in their bytes.
// n must not exceed kMaxBands.
bool Layout::sameBands(const Layout& o, int n) const {
  if (increment != o.increment || interleaved != o.interleaved) return false;
  for (int b = 0; b < n; ++b)
    if (offsets[b] != o.offsets[b]) return false;
  return true;
}

void checkLayout(const Side& side, int minBands, const char* role, Layout& out) {
  if (!side.set) {
    char text[100];
    std::snprintf(text, sizeof text, "standard transformer: no %s was set", role);
    throw NullPointerException(text);
  }
  const ImageBufferInfo& info = side.info;
  out = Layout();
  out.width = side.size.getWidth();
  out.height = side.size.getHeight();
  if (out.width < 0 || out.height < 0) refuse(role, "block has a negative size");
  out.type = info.getSampleType();
  out.bytesPerSample = info.bytesPerSample();
  if (out.bytesPerSample == 0) refuse(role, "sample type is unknown");
  out.bands = info.colorSpace().samplesPerPixel();
  if (out.bands < 1 || info.sampleMap() == nullptr) refuse(role, "layout has no samples per pixel");
  if (out.bands < minBands) refuse(role, "layout has fewer samples per pixel than its colour scheme needs");
  // Must come before the loop below, which writes one entry of the fixed offsets array per band.
  if (out.bands > kMaxBands) refuse(role, "layout has too many samples per pixel");
  if (info.stride() < 0) refuse(role, "stride is negative");
  out.interleaved = info.bandDistribution() == ImageBufferInfo::Interleaved;
  out.increment = info.pixelIncrement();
  int highest = 0;
  for (int b = 0; b < out.bands; ++b) {
    const int o = info.sampleMap()[b];
    if (o < 0) refuse(role, "sample map has a negative entry");
    if (out.interleaved && o >= info.stride()) refuse(role, "sample map reaches outside the pixel");
    out.offsets[b] = o;
    highest = std::max(highest, o);
  }
  if (side.rowBytes < 0) refuse(role, "row length is negative");
  out.rowBytes = side.rowBytes;
  // An empty block needs no memory: data stays null and both reaches stay 0.
  if (out.width == 0 || out.height == 0) return;
  if (side.data == nullptr) {
    char text[100];
    std::snprintf(text, sizeof text, "standard transformer: the %s block is null", role);
    throw NullPointerException(text);
  }
  // In 64 bits: int stride, width and offsets cannot overflow it.
  const unsigned long long reachSamples =
      static_cast<unsigned long long>(out.width - 1) * static_cast<unsigned long long>(out.increment) +
      static_cast<unsigned long long>(highest) + 1;
  out.rowReach = static_cast<std::size_t>(reachSamples * static_cast<unsigned long long>(out.bytesPerSample));
  if (out.height > 1 && out.rowReach > static_cast<std::size_t>(side.rowBytes))
    refuse(role, "rows overlap: the row length is shorter than one row");
  // The last row counts only up to its last sample: 3 rows of 100 bytes with a reach of 90 give 2
  // * 100 + 90 = 290.
  out.blockReach = static_cast<std::size_t>(out.height - 1) * static_cast<std::size_t>(side.rowBytes) + out.rowReach;
  out.data = side.data;
}

}  // namespace Transforms
}  // namespace Vandrel
