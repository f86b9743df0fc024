/*
 * Copies image properties field by field; the copy constructor delegates to the assignment
 * operator, so a new field needs adding to that one list.
 */
#include <vandrel/source/ImageProperties.h>

namespace Vandrel {

ImageProperties::ImageProperties() = default;

ImageProperties::ImageProperties(const ImageProperties& other) { *this = other; }

ImageProperties& ImageProperties::operator=(const ImageProperties& other) {
  format = other.format;
  colorSpace = other.colorSpace;
  clut = other.clut;
  defaultColor = other.defaultColor;
  locked = other.locked;
  return *this;
}

ImageProperties::~ImageProperties() = default;

}  // namespace Vandrel
