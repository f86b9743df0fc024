#include <vandrel/transforms/StandardTransformers.h>

#include <atomic>
#include <mutex>

#include <vandrel/image/DefaultTransformerRegistry.h>

#include "Pipeline.h"
#include "StandardTransformer.h"

namespace Vandrel {
namespace Transforms {

namespace {

const ColorSpace::Scheme kColourSchemes[] = {ColorSpace::RGB,  ColorSpace::Grayscale, ColorSpace::CMYK,
                                             ColorSpace::RGBK, ColorSpace::YIQ,       ColorSpace::YIQK};
constexpr int kSchemes = sizeof kColourSchemes / sizeof kColourSchemes[0];
// The identity and one factory per ordered pair of different schemes.
constexpr int kFactories = 1 + kSchemes * (kSchemes - 1);

// How many of our factories the registry holds: they count themselves, so a clear or a
// replacement (which deletes them) is seen without asking the registry.
std::atomic<int> liveFactories{0};

struct Counted {
  Counted() { ++liveFactories; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --liveFactories; }
};

class PairFactory : public ColorSpaceTransformerFactory, Counted {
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

class IdentityFactory : public TransformerFactory, Counted {
 public:
  ImageTransformer* createTransformer(const ImageBufferInfo&, const ImageBufferInfo&) override {
    return new StandardTransformer;
  }
};

}  // namespace

bool converts(ColorSpace::Scheme dest, ColorSpace::Scheme src) {
  // Equal schemes pass even when their band count is 0, since nothing is converted between them.
  return dest == src || (schemeBands(dest) > 0 && schemeBands(src) > 0);
}

std::unique_ptr<ImageTransformer> makeTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source) {
  if (!converts(destination.colorSpace().scheme(), source.colorSpace().scheme())) return nullptr;
  return std::make_unique<StandardTransformer>();
}

void registerStandardTransformers() {
  // Installing again would delete the factories in use by decodes on other threads: install only
  // when some are missing (the first call, or after the registry was cleared).
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (liveFactories == kFactories) return;
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory);
  for (ColorSpace::Scheme dest : kColourSchemes)
    for (ColorSpace::Scheme src : kColourSchemes)
      if (dest != src) DefaultTransformerRegistry::registerFactory(new PairFactory(dest, src));
}

}  // namespace Transforms
}  // namespace Vandrel
