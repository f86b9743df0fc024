/*
 * Gives ImageFormat default construction, copying, assignment and destruction, with no logic
 * beyond them.
 */
#include <vandrel/source/ImageFormat.h>

namespace Vandrel {

ImageFormat::ImageFormat() = default;
ImageFormat::ImageFormat(const ImageFormat&) = default;
ImageFormat& ImageFormat::operator=(const ImageFormat&) = default;
ImageFormat::~ImageFormat() = default;

}  // namespace Vandrel
