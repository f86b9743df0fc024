#include <vandrel/common/Exception.h>

#include "Pipeline.h"
#include "StandardTransformer.h"

namespace Vandrel {
namespace Transforms {

struct StandardTransformer::IndexCache {};

StandardTransformer::StandardTransformer() = default;
StandardTransformer::~StandardTransformer() = default;

void StandardTransformer::resetIndexCache() { indexCache.reset(); }

void StandardTransformer::convert(const Layout&, const Layout&, const Plan&) {
  throw UnimplementedException("standard transformer: windows, colour schemes and palettes are not in this build yet");
}

}  // namespace Transforms
}  // namespace Vandrel
