/*
 * Acts as a handle to an ImageSourceImp, which the registry picks from a file or the caller
 * supplies. Queries go through target, so an empty handle gives a NullPointerException instead of
 * a crash. Copying a source copies the handle and does not open the file again.
 */
#include <vandrel/source/ImageSource.h>

#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/file/URL.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/util/StringUtils.h>

namespace Vandrel {

ImageSource::ImageSource(const FileSpecification& file) : implementation(ImageSourceImpRegistry::create(file)) {}

ImageSource::ImageSource(SmartPointer<ImageSourceImp> imp) : implementation(imp) {}

ImageSource::ImageSource(const ImageSource& other) : implementation(other.implementation) {}

ImageSource& ImageSource::operator=(const ImageSource& other) {
  implementation = other.implementation;
  return *this;
}

ImageSource::~ImageSource() = default;

ImageSourceImp& ImageSource::target() const {
  if (!implementation.get()) throw NullPointerException();
  return *implementation;
}

const URL& ImageSource::getLocation() const { return target().getLocation(); }

std::string ImageSource::getName() const { return StringUtils::tostr(getLocation().getFile()); }

_dimension<int> ImageSource::getDimensions() const { return target().getDimensions(); }

const GeoInfo& ImageSource::getGeoInfo() const { return target().getGeoInfo(); }

const MetadataReader* ImageSource::getMetadata() const { return target().getMetadata(); }

bool ImageSource::isEditable() const { return target().isEditable(); }

// The protocol must be exactly "file" in lower case, since strcmp respects case.
bool ImageSource::isLocal() const { return std::strcmp(target().getLocation().getProtocol(), "file") == 0; }

const ImageProperties& ImageSource::getProperties() const { return target().getProperties(); }

const Pixel& ImageSource::getDefaultPixel() const { return target().getDefaultPixel(); }

// The navigator's constructor already calls iconize, so the returned view covers the whole image,
// at the coarsest level if the source is zoomable.
SmartPointer<ImageNavigator> ImageSource::getIcon() {
  // A plain ImageSource, whatever the class of this one.
  const SmartPointer<ImageSource> plain(new ImageSource(*this));
  return SmartPointer<ImageNavigator>(new ImageNavigator(plain));
}

// The caller takes charge of the returned pointer: ImageNavigator stores it in its decoder member
// and treats null as an error.
ImageDecoder* ImageSource::createDecoder() const { return target().createDecoder(); }

int ImageSource::getNumLevels() const { return target().getNumLevels(); }

const ColorSpace& ImageSource::getColorSpace() const { return getProperties().getColorSpace(); }

}  // namespace Vandrel
