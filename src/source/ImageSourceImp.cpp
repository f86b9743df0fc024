/*
 * Provides the default for implementations without metadata: a null reader, which callers must
 * expect.
 */
#include <vandrel/source/ImageSource.h>

namespace Vandrel {

ImageSourceImp::~ImageSourceImp() = default;

const MetadataReader* ImageSourceImp::getMetadata() const { return nullptr; }

}  // namespace Vandrel
