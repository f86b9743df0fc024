#pragma once
// Sources and decoders of the read-only formats whose rows come through fillFromRows.

#include <cstddef>
#include <memory>

#include <vandrel/common/Geometry.h>
#include <vandrel/file/URL.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>
#include <vandrel/support/RowFill.h>

namespace Vandrel {
namespace Support {

/// Decodes one level given whole, every row of it as wide as the image: each decode opens a
/// RowReader and fills the buffer's support through fillFromRows, polling for interrupts and
/// reporting progress.
class VD_SUPPORT_API RowDecoder : public ImageDecoder {
 public:
  /// Rows of width pixels of pixelBytes each, in the layout info.
  RowDecoder(int width, int height, const ImageBufferInfo& info, std::size_t pixelBytes);
  ~RowDecoder() override;
  void initialize() override;
  void decode(ImageBuffer& buffer) override;
  void finish() override;

 protected:
  /// A new pass over the rows, from the top.
  virtual std::unique_ptr<RowReader> openRows() = 0;

 private:
  RowLayout layout;
};

/// A read-only source of an image in one file: its place, size, levels, georeferencing, pixel
/// layout (the default pixel is zero in it) and metadata. The format fills in format() and
/// metadata and makes the decoders.
class VD_SUPPORT_API RowSource : public ImageSourceImp {
 public:
  RowSource(const URL& where, const GeoInfo& geo, _dimension<int> size, int levels, const ImageBufferInfo& layout);
  ~RowSource() override;

  const URL& getLocation() override;
  _dimension<int> getDimensions() override;
  int getNumLevels() override;
  const GeoInfo& getGeoInfo() override;
  const MetadataReader* getMetadata() const override;
  bool isEditable() override;
  const ImageProperties& getProperties() override;
  const Pixel& getDefaultPixel() override;

  /// Files the image's CRS (from a ".prj" beside it) in the metadata; nothing when empty.
  void setCrs(const Crs& crs);

 protected:
  ImageFormat& format() { return properties.getFormat(); }
  ZolvarMetadata metadata;

 private:
  URL location;
  GeoInfo geo;
  _dimension<int> size;
  int levels;
  ImageProperties properties;
  Pixel defaultPixel;
};

}  // namespace Support
}  // namespace Vandrel
