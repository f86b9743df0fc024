/*
 * Collects the two sides of a transform through setters and does the work only in transform(),
 * which settles the schemes, layouts and window, throws on arguments it can't serve, and picks a
 * path. Plain copies and sample type changes go through copyDirect and the row kernels; a scheme
 * change, a window or a colour table goes through convert. Whatever the setters stored stays in
 * force for later transforms until it is set again.
 */
#include "StandardTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "Pipeline.h"
#include "SampleKernels.h"

namespace Vandrel {
namespace Transforms {

namespace {

// A NaN window counts as set, because NaN differs from everything; transform() then rejects it.
bool windowIsSet(float w) { return w != kWindowNotSet; }

}  // namespace

void StandardTransformer::setDestination(void* data, _dimension<int> size, int rowBytes,
                                         const ImageBufferInfo& properties) {
  // Only the pointer is kept, so the memory must stay valid until transform() has run. Side holds
  // const data for both directions, and the row walk casts the const away again to write.
  dest.data = static_cast<const unsigned char*>(data);
  dest.size = size;
  dest.rowBytes = rowBytes;
  dest.info = properties;
  dest.set = true;
}

void StandardTransformer::setSource(const void* data, _dimension<int> size, int rowBytes,
                                    const ImageBufferInfo& properties) {
  src.data = static_cast<const unsigned char*>(data);
  src.size = size;
  src.rowBytes = rowBytes;
  src.info = properties;
  src.set = true;
}

namespace {

bool sameTable(const Clut& a, const Clut& b) {
  // The layout checks must come before memcmp, whose byte count is taken from a alone and would
  // not fit a shorter b.
  return a.getLength() == b.getLength() && a.getProperties() == b.getProperties() &&
         a.getProperties().getSampleType() == b.getProperties().getSampleType() &&
         std::memcmp(a.getTable(), b.getTable(), a.getLength() * a.entrySize()) == 0;
}

// A copy of the table unless the one held already has the same layout and entries (buffers hand
// their table to every load).
void keepTable(std::unique_ptr<Clut>& held, const Clut& clut, bool& changed) {
  // An empty table drops the held one, so a null pointer means that side has no table. Clearing
  // when nothing was held reports no change.
  changed = false;
  if (clut.empty()) {
    changed = held != nullptr;
    held.reset();
    return;
  }
  if (held && sameTable(*held, clut)) return;
  held = std::make_unique<Clut>(clut);
  changed = true;
}

}  // namespace

void StandardTransformer::setClut(const Clut& clut) {
  bool changed;
  keepTable(destClut, clut, changed);
  // Setting an equal table again keeps the index cache; only a real change drops it.
  if (changed) resetIndexCache();
}

void StandardTransformer::setSrcClut(const Clut& clut) {
  bool changed;
  keepTable(srcClut, clut, changed);
}

void StandardTransformer::transform() {
  // Indices into the very table the destination holds, in the same scheme and type: copied as they
  // are, so that entries of equal colour stay apart.
  if (srcClut && destClut && sameTable(*srcClut, *destClut) &&
      src.info.colorSpace().scheme() == dest.info.colorSpace().scheme() &&
      src.info.getSampleType() == dest.info.getSampleType()) {
    // Each pixel is a single index here, so one band is enough. Window and level are not looked at
    // on this path.
    Layout s, d;
    checkLayout(src, 1, "source", s);
    checkLayout(dest, 1, "destination", d);
    if (s.width != d.width || s.height != d.height)
      throw InvalidArgumentException("standard transformer: source and destination differ in size");
    if (s.width > 0 && s.height > 0) copyDirect(s, d);
    return;
  }
  Plan plan;
  // With a table, the pixels are indices and the table's entries carry the colours, so its scheme
  // replaces the image's.
  plan.srcScheme = srcClut ? srcClut->getColorSpace().scheme() : src.info.colorSpace().scheme();
  plan.destScheme = destClut ? destClut->getColorSpace().scheme() : dest.info.colorSpace().scheme();
  if (!converts(plan.destScheme, plan.srcScheme)) {
    char text[200];
    std::snprintf(text, sizeof text, "standard transformer: no conversion from %s to %s",
                  ColorSpace(plan.srcScheme).c_str(), ColorSpace(plan.destScheme).c_str());
    throw Exception(text);
  }
  plan.colour = plan.srcScheme != plan.destScheme;
  // A full set of bands is needed only for a colour conversion on a side without a table. An index
  // side needs 1 band, and so do equal schemes, where bands missing from the source can be zeroed.
  const int srcNeeds = srcClut || !plan.colour ? 1 : schemeBands(plan.srcScheme);
  const int destNeeds = destClut || !plan.colour ? 1 : schemeBands(plan.destScheme);
  Layout s, d;
  checkLayout(src, srcNeeds, "source", s);
  checkLayout(dest, destNeeds, "destination", d);
  if (s.width != d.width || s.height != d.height)
    throw InvalidArgumentException("standard transformer: source and destination differ in size");
  for (const Clut* table : {srcClut.get(), destClut.get()})
    if (table && table->getLength() < 1)
      throw InvalidArgumentException("standard transformer: a palette transform needs a colour table with entries");
  for (const Clut* table : {srcClut.get(), destClut.get()})
    if (table && (table->getColorSpace().samplesPerPixel() < 1 || table->getColorSpace().samplesPerPixel() > kMaxBands))
      throw InvalidArgumentException("standard transformer: a colour table has no samples per pixel or too many");
  if (srcClut && plan.colour && srcClut->getColorSpace().samplesPerPixel() < schemeBands(plan.srcScheme))
    throw InvalidArgumentException("standard transformer: the source's colour table has too few samples per pixel");
  if (destClut && plan.colour && destClut->getColorSpace().samplesPerPixel() < schemeBands(plan.destScheme))
    throw InvalidArgumentException(
        "standard transformer: the destination's colour table has too few samples per pixel");
  // The source's window wins; a level without a window is not used.
  if (windowIsSet(srcWindow)) {
    // Window and level are taken as a pair from one side: a source window goes with srcLevel even
    // if only destLevel was set.
    plan.windowed = true;
    plan.window = srcWindow;
    plan.level = srcLevel;
  } else if (windowIsSet(destWindow)) {
    plan.windowed = true;
    plan.window = destWindow;
    plan.level = destLevel;
  }
  if (plan.windowed && !(std::isfinite(plan.window) && plan.window > 0.0f && std::isfinite(plan.level)))
    throw InvalidArgumentException("standard transformer: the window must be a positive finite number");
  // Empty blocks return only after the checks above, so bad arguments still throw when there is
  // nothing to write.
  if (s.width == 0 || s.height == 0) return;

  if (!plan.colour && !plan.windowed && !srcClut && !destClut)
    copyDirect(s, d);
  else
    convert(s, d, plan);
}

void StandardTransformer::copyDirect(const Layout& s, const Layout& d) {
  // Surplus source bands are dropped and surplus destination bands zeroed: from 1 band to 3,
  // common is 1 and zeros holds the offsets of destination bands 1 and 2.
  const int common = std::min(s.bands, d.bands);
  if (s.type == d.type && s.interleaved && d.interleaved && s.bands == d.bands && s.sameBands(d, s.bands)) {
    // Identical rows: memcpy, unused samples included.
    for (int y = 0; y < s.height; ++y)
      std::memcpy(const_cast<unsigned char*>(d.data) + y * d.rowBytes, s.data + y * s.rowBytes, s.rowReach);
    return;
  }
  // Neither layout may have more than kMaxBands bands, or these arrays overflow.
  BandCopy bands[kMaxBands];
  int zeros[kMaxBands];
  for (int b = 0; b < common; ++b) bands[b] = {s.offsets[b], d.offsets[b]};
  for (int b = common; b < d.bands; ++b) zeros[b - common] = d.offsets[b];
  // The values sv and dv serve only to carry their types; nesting the two calls picks one copyRow
  // out of 8 x 8 type pairs.
  withSampleType(s.type, [&](auto sv) {
    withSampleType(d.type, [&](auto dv) {
      using S = decltype(sv);
      using D = decltype(dv);
      // The row walk hands over aligned rows, which the casts to S and D rely on. A staged
      // destination row is loaded before the copy, so samples that copyRow leaves alone survive
      // the copy back.
      forEachRow(s, d, srcStage, destStage, [&](const unsigned char* from, unsigned char* to) {
        copyRow<S, D>(reinterpret_cast<const S*>(from), s.increment, reinterpret_cast<D*>(to), d.increment, s.width,
                      bands, common, zeros, d.bands - common);
      });
    });
  });
}

}  // namespace Transforms
}  // namespace Vandrel
