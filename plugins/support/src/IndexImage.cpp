/*
 * Decides whether indexed samples must be converted on their way into a buffer, and returns a
 * transformer already loaded with the source's table, or null.
 */
#include <vandrel/support/IndexImage.h>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/ImageBuffer.h>

namespace Vandrel {
namespace Support {

std::unique_ptr<ImageTransformer> indexImageTransformer(const ImageBuffer& buffer, const ImageBufferInfo& source,
                                                        const Clut& table) {
  if (table.empty() || table.getLength() < 1) return nullptr;
  const ImageBufferInfo& dest = buffer.getProperties();
  // Equal schemes alone do not give null: a buffer with a table of its own still gets a
  // transformer.
  if (dest.colorSpace().scheme() == source.colorSpace().scheme() && buffer.getClut().empty()) return nullptr;
  std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::newTransformer(dest, source));
  if (!t) throw Exception("No transformer registered");
  t->setSrcClut(table);
  return t;
}

}  // namespace Support
}  // namespace Vandrel
