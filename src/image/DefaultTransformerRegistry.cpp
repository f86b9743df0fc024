/*
 * Keeps a process-wide table of colour conversion factories, keyed by source and destination
 * scheme, and creates transformers from it. A lookup tries the exact pair first, then an identity
 * factory for pairs whose samples can be used as they are. The registry owns the factories it is
 * given.
 */
#include <vandrel/image/DefaultTransformerRegistry.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace Vandrel {

namespace {

using FactoryMap = std::map<std::string, std::unique_ptr<ColorSpaceTransformerFactory>>;

// Created on first use; the map itself only when a factory is registered or looked up.
struct Registry {
  std::unique_ptr<FactoryMap> factories;
  std::unique_ptr<TransformerFactory> identity;
};

Registry& registry() {
  static Registry r;
  return r;
}

FactoryMap& factories() {
  Registry& r = registry();
  if (!r.factories) r.factories = std::make_unique<FactoryMap>();
  return *r.factories;
}

std::string keyOf(int srcScheme, int destScheme) {
  // Two ints of up to 11 characters, ".to." and the terminator need at most 27 bytes. Source 1 and
  // destination 4 give "1.to.4", a different key from the reverse conversion.
  char key[32];
  std::snprintf(key, sizeof key, "%d.to.%d", srcScheme, destScheme);
  return key;
}

bool needsNoConversion(ColorSpace::Scheme dest, ColorSpace::Scheme src) {
  if (dest == src) return true;
  // The first band of YIQ is the luminance.
  return dest == ColorSpace::Grayscale && (src == ColorSpace::YIQ || src == ColorSpace::YIQK);
}

}  // namespace

// A second factory for the same pair replaces and deletes the first. Registering the same pointer
// again leaves it alone, and null is ignored.
void DefaultTransformerRegistry::registerFactory(ColorSpaceTransformerFactory* f) {
  if (f == nullptr) return;
  std::unique_ptr<ColorSpaceTransformerFactory>& slot = factories()[keyOf(f->getSrcScheme(), f->getDestScheme())];
  if (slot.get() != f) slot.reset(f);
}

void DefaultTransformerRegistry::setIdentityFactory(TransformerFactory* f) {
  std::unique_ptr<TransformerFactory>& identity = registry().identity;
  if (identity.get() != f) identity.reset(f);
}

// The caller owns the result. Null means that neither a registered factory nor the identity
// factory fits.
ImageTransformer* DefaultTransformerRegistry::newTransformer(const ImageBufferInfo& destination,
                                                             const ImageBufferInfo& source) {
  const ColorSpace::Scheme dest = destination.colorSpace().scheme();
  const ColorSpace::Scheme src = source.colorSpace().scheme();
  FactoryMap& map = factories();
  const auto found = map.find(keyOf(src, dest));
  if (found != map.end()) return found->second->createTransformer(destination, source);
  TransformerFactory* identity = registry().identity.get();
  if (identity && needsNoConversion(dest, src)) return identity->createTransformer(destination, source);
  return nullptr;
}

void DefaultTransformerRegistry::clear() {
  Registry& r = registry();
  if (!r.factories) return;
  r.identity.reset();
  r.factories.reset();
}

}  // namespace Vandrel
