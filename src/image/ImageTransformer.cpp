/*
 * Defines the destructors of the transformer and factory base types.
 */
#include <vandrel/image/ImageTransformer.h>

namespace Vandrel {

ImageTransformer::~ImageTransformer() = default;

TransformerFactory::~TransformerFactory() = default;

}  // namespace Vandrel
