#pragma once
// A source over one image object that its decoders share, and filing its metadata item by item.

#include <memory>
#include <string>

#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/source/ImageSource.h>

namespace Vandrel {
namespace Support {

/// The source implementation of a format whose opened file is one Image object (location(),
/// width(), height(), numLevels(), geo(), metadata(), properties() and defaultPixel()), each
/// decoder a Decoder built on the shared image. Read-only.
template <class Image, class Decoder>
class SharedImageSource : public ImageSourceImp {
 public:
  explicit SharedImageSource(std::shared_ptr<Image> i) : image(std::move(i)) {}
  const URL& getLocation() override { return image->location(); }
  _dimension<int> getDimensions() override { return _dimension<int>(image->width(), image->height()); }
  int getNumLevels() override { return image->numLevels(); }
  const GeoInfo& getGeoInfo() override { return image->geo(); }
  const MetadataReader* getMetadata() const override { return &image->metadata(); }
  bool isEditable() override { return false; }
  const ImageProperties& getProperties() override { return image->properties(); }
  const Pixel& getDefaultPixel() override { return image->defaultPixel(); }
  ImageDecoder* createDecoder() override { return new Decoder(image); }

 private:
  std::shared_ptr<Image> image;
};

inline void addText(ZolvarMetadata& meta, const char* key, const std::string& text) {
  MetadataElement e(key, text.c_str());
  meta.insert(&e, &e + 1);
}

template <class T>
void addNumber(ZolvarMetadata& meta, const char* key, T value) {
  MetadataElement e(key);
  *e = MetadataValue(value);
  meta.insert(&e, &e + 1);
}

}  // namespace Support
}  // namespace Vandrel
