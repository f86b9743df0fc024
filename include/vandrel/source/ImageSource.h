// The application's handle on one opened image, and the interface a format plug-in implements.
#pragma once

#include <string>

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/GeoInfo.h>

namespace Vandrel {

class ColorSpace;
class FileSpecification;
class ImageDecoder;
class ImageNavigator;
class ImageProperties;
class MetadataReader;
class Pixel;
class URL;

/// What a format plug-in implements for one opened image. The library calls these through a
/// non-const handle only.
class VD_API ImageSourceImp {
 public:
  ImageSourceImp() = default;
  ImageSourceImp(const ImageSourceImp&) = default;
  ImageSourceImp& operator=(const ImageSourceImp&) = default;
  virtual ~ImageSourceImp();

  virtual const URL& getLocation() = 0;
  /// Width and height at full resolution.
  virtual _dimension<int> getDimensions() = 0;
  /// Level 0 is full resolution; each further level halves both sides.
  virtual int getNumLevels() = 0;
  /// Georeferencing at full resolution.
  virtual const GeoInfo& getGeoInfo() = 0;
  /// Null unless the format has metadata to offer.
  virtual const MetadataReader* getMetadata() const;
  virtual bool isEditable() = 0;
  virtual const ImageProperties& getProperties() = 0;
  virtual const Pixel& getDefaultPixel() = 0;
  /// A new decoder, owned and deleted by the caller. Must not be null.
  virtual ImageDecoder* createDecoder() = 0;
};

/// A format-neutral front: every question is forwarded to the shared implementation. Sources are
/// equal when they share one implementation object. Without an implementation every question
/// throws NullPointerException.
class VD_API ImageSource {
 public:
  ImageSource() = default;
  /// Opens the file through the format registry; "Unrecognized file type." and the plug-in's own
  /// exceptions pass to the caller.
  explicit ImageSource(const FileSpecification& file);
  explicit ImageSource(SmartPointer<ImageSourceImp> imp);
  ImageSource& operator=(const ImageSource& other);
  virtual ~ImageSource();

  virtual const URL& getLocation() const;
  /// The file component of getLocation().
  virtual std::string getName() const;
  virtual _dimension<int> getDimensions() const;
  virtual const GeoInfo& getGeoInfo() const;
  virtual const MetadataReader* getMetadata() const;
  virtual bool isEditable() const;
  /// True when the implementation's location has the protocol "file", letter case significant.
  virtual bool isLocal() const;
  virtual const ImageProperties& getProperties() const;
  virtual const Pixel& getDefaultPixel() const;
  /// A new navigator over a plain copy of this source, at the coarsest level showing everything.
  virtual SmartPointer<ImageNavigator> getIcon();
  /// A new decoder owned by the caller.
  virtual ImageDecoder* createDecoder() const;

  int getNumLevels() const;
  /// Through the virtual getDimensions() of this object.
  int getWidth() const { return getDimensions().getWidth(); }
  int getHeight() const { return getDimensions().getHeight(); }
  /// The colour space of the virtual getProperties() of this object.
  const ColorSpace& getColorSpace() const;

  /// Identity of the implementation objects, not their contents.
  bool operator==(const ImageSource& other) const { return implementation.get() == other.implementation.get(); }
  bool operator!=(const ImageSource& other) const { return !(*this == other); }

  SmartPointer<ImageSourceImp> imp() { return implementation; }
  const SmartPointer<ImageSourceImp> imp() const { return implementation; }

 private:
  /// Shares the implementation; private so that only getIcon makes plain copies.
  ImageSource(const ImageSource& other);
  /// The implementation, or NullPointerException.
  ImageSourceImp& target() const;

  SmartPointer<ImageSourceImp> implementation;
};

}  // namespace Vandrel
