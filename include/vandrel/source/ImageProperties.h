// What a format plug-in tells the application about an opened image: format, colour space,
// colour table, background colour and a locked flag.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/source/ImageFormat.h>

namespace Vandrel {

/// A plain value that owns everything it holds. The library stores and returns the values only.
class VD_API ImageProperties {
 public:
  ImageProperties();
  ImageProperties(const ImageProperties& other);
  ImageProperties& operator=(const ImageProperties& other);
  ~ImageProperties();

  /// The embedded format itself, so that a plug-in can fill it in place.
  ImageFormat& getFormat() { return format; }
  const ImageFormat& getFormat() const { return format; }
  void setFormat(const ImageFormat& f) { format = f; }
  const ColorSpace& getColorSpace() const { return colorSpace; }
  void setColorSpace(const ColorSpace& cs) { colorSpace = cs; }
  const Clut& getClut() const { return clut; }
  void setClut(const Clut& c) { clut = c; }
  /// The background colour; the setter copies the pixel's layout, window, level and samples.
  const Pixel& getDefaultColor() const { return defaultColor; }
  void setDefaultColor(const Pixel& p) { defaultColor = p; }
  bool isLocked() const { return locked; }
  void setLocked(bool value) { locked = value; }

 private:
  ImageFormat format;
  ColorSpace colorSpace;
  Clut clut;
  Pixel defaultColor;
  bool locked = false;
};

}  // namespace Vandrel
