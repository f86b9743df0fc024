/*
 * Supplies the common parts of a decoder and a source for formats that are read row by row. The
 * decoder keeps a layout describing full-width rows and, on decode, passes it with a fresh reader
 * to fillFromRows; the source answers queries from values set at construction.
 */
#include <vandrel/support/RowSource.h>

#include <vandrel/metadata/MetadataElement.h>

namespace Vandrel {
namespace Support {

RowDecoder::RowDecoder(int width, int height, const ImageBufferInfo& info, std::size_t pixelBytes) {
  selective = true;
  layout.width = width;
  layout.height = height;
  layout.info = info;
  layout.pixelBytes = pixelBytes;
  layout.columns = width;
}

RowDecoder::~RowDecoder() = default;

void RowDecoder::initialize() {}

void RowDecoder::decode(ImageBuffer& buffer) {
  // A reader only moves forward, so every decode opens its own and releases it on return, also
  // when an interrupt throws.
  std::unique_ptr<RowReader> rows = openRows();
  fillFromRows(
      buffer, support, *rows, layout, [this] { checkInterrupt(); }, [this](float done) { updateStatus(done); });
}

void RowDecoder::finish() {}

RowSource::RowSource(const URL& where, const GeoInfo& g, _dimension<int> s, int n, const ImageBufferInfo& layout)
    : location(where), geo(g), size(s), levels(n) {
  properties.setColorSpace(layout.colorSpace());
  defaultPixel = Pixel(layout);
  properties.setDefaultColor(defaultPixel);
}

RowSource::~RowSource() = default;

const URL& RowSource::getLocation() { return location; }

_dimension<int> RowSource::getDimensions() { return size; }

int RowSource::getNumLevels() { return levels; }

const GeoInfo& RowSource::getGeoInfo() { return geo; }

const MetadataReader* RowSource::getMetadata() const { return &metadata; }

bool RowSource::isEditable() { return false; }

const ImageProperties& RowSource::getProperties() { return properties; }

const Pixel& RowSource::getDefaultPixel() { return defaultPixel; }

// An empty system leaves the metadata untouched; otherwise its WKT2 text is inserted as a range of
// one element.
void RowSource::setCrs(const Crs& crs) {
  if (crs.empty()) return;
  MetadataElement e(kCrsWktKey, crs.toWkt2().c_str());
  metadata.insert(&e, &e + 1);
}

}  // namespace Support
}  // namespace Vandrel
