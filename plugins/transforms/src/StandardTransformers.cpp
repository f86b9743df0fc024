#include <vandrel/transforms/StandardTransformers.h>

#include <vandrel/image/DefaultTransformerRegistry.h>

#include "Pipeline.h"
#include "StandardTransformer.h"

namespace Vandrel {
namespace Transforms {

namespace {

const ColorSpace::Scheme kColourSchemes[] = {ColorSpace::RGB,  ColorSpace::Grayscale, ColorSpace::CMYK,
                                             ColorSpace::RGBK, ColorSpace::YIQ,       ColorSpace::YIQK};

class PairFactory : public ColorSpaceTransformerFactory {
 public:
  PairFactory(ColorSpace::Scheme dest, ColorSpace::Scheme src) : dest(dest), src(src) {}
  ImageTransformer* createTransformer(const ImageBufferInfo&, const ImageBufferInfo&) override {
    return new StandardTransformer;
  }
  int getDestScheme() override { return dest; }
  int getSrcScheme() override { return src; }

 private:
  ColorSpace::Scheme dest;
  ColorSpace::Scheme src;
};

class IdentityFactory : public TransformerFactory {
 public:
  ImageTransformer* createTransformer(const ImageBufferInfo&, const ImageBufferInfo&) override {
    return new StandardTransformer;
  }
};

}  // namespace

bool converts(ColorSpace::Scheme dest, ColorSpace::Scheme src) {
  return dest == src || (schemeBands(dest) > 0 && schemeBands(src) > 0);
}

std::unique_ptr<ImageTransformer> makeTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source) {
  if (!converts(destination.colorSpace().scheme(), source.colorSpace().scheme())) return nullptr;
  return std::make_unique<StandardTransformer>();
}

void registerStandardTransformers() {
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory);
  for (ColorSpace::Scheme dest : kColourSchemes)
    for (ColorSpace::Scheme src : kColourSchemes)
      if (dest != src) DefaultTransformerRegistry::registerFactory(new PairFactory(dest, src));
}

}  // namespace Transforms
}  // namespace Vandrel
