/*
 * Exercises the static registry that picks a transformer factory by source and destination colour
 * scheme, with one identity factory as the fallback. Every test opens a RegistryScope first,
 * because the registry is shared state that would otherwise carry factories from one test into the
 * next. Factories are handed over as raw pointers and belong to the registry from then on. The
 * logs count factories deleted and transformers made, which makes both ownership and the choice of
 * factory visible.
 */
#include <vandrel/image/DefaultTransformerRegistry.h>

#include <gtest/gtest.h>

#include <memory>

#include "support/TestTransformers.h"

using namespace Vandrel;
using namespace vdtest;

namespace {

// Distribution and sample type are fixed, so the outcome of a lookup can depend on nothing but the
// two schemes.
ImageBufferInfo layout(ColorSpace::Scheme s) {
  return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(s), ImageBufferInfo::UInt8);
}

// Whether the registry finds a transformer for source -> destination.
bool serves(ColorSpace::Scheme src, ColorSpace::Scheme dest) {
  // This call takes the destination first, although the registry's key puts the source first;
  // swapped arguments would test the reverse pair. The unique_ptr frees a transformer that was
  // found.
  std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::newTransformer(layout(dest), layout(src)));
  return t != nullptr;
}

TEST(DefaultTransformerRegistry, IdentityFactoryServesOnlyPairsWithoutColourConversion) {
  RegistryScope scope;
  EXPECT_FALSE(serves(ColorSpace::RGB, ColorSpace::RGB));  // nothing registered at all

  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(copying()));
  struct Case {
    ColorSpace::Scheme src, dest;
    bool found;
  } cases[] = {
      {ColorSpace::RGB, ColorSpace::RGB, true},        {ColorSpace::Grayscale, ColorSpace::Grayscale, true},
      {ColorSpace::YIQ, ColorSpace::Grayscale, true},  {ColorSpace::YIQK, ColorSpace::Grayscale, true},
      {ColorSpace::Grayscale, ColorSpace::YIQ, false}, {ColorSpace::RGB, ColorSpace::Grayscale, false},
      {ColorSpace::CMYK, ColorSpace::RGB, false},
  };
  for (const Case& c : cases) EXPECT_EQ(serves(c.src, c.dest), c.found) << c.src << " to " << c.dest;

  // Only the schemes count: a 4-sample float RGB source is still an identity pair.
  ImageBufferInfo wide(ImageBufferInfo::BandSequential, ColorSpace(ColorSpace::RGB, 4), ImageBufferInfo::Float32);
  std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::newTransformer(layout(ColorSpace::RGB), wide));
  EXPECT_NE(t, nullptr);
}

TEST(DefaultTransformerRegistry, SchemeFactoryIsPreferredAndReplacedByTheNextForItsPair) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  auto idLog = std::make_shared<TransformerLog>();
  // Two logs tell who answered: log belongs to the scheme factories, idLog to the identity
  // factory.
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(recording(idLog), idLog));

  auto* first = new SchemeFactory(ColorSpace::Grayscale, ColorSpace::RGB, recording(log), log);
  DefaultTransformerRegistry::registerFactory(first);
  DefaultTransformerRegistry::registerFactory(first);  // the same factory again: kept, not freed
  // A count of 1 here would mean that the entry still in the registry had been deleted, and the
  // lookup below would use freed memory.
  EXPECT_EQ(log->factoriesDeleted, 0);
  EXPECT_TRUE(serves(ColorSpace::Grayscale, ColorSpace::RGB));
  EXPECT_EQ(log->transformersMade, 1);
  EXPECT_FALSE(serves(ColorSpace::RGB, ColorSpace::Grayscale));  // key is source first

  // A factory for the identity pair RGB -> RGB wins over the identity factory.
  DefaultTransformerRegistry::registerFactory(new SchemeFactory(ColorSpace::RGB, ColorSpace::RGB, recording(log), log));
  EXPECT_TRUE(serves(ColorSpace::RGB, ColorSpace::RGB));
  EXPECT_EQ(log->transformersMade, 2);
  EXPECT_EQ(idLog->transformersMade, 0);

  // Replacing deletes first, so that pointer must not be used from here on. The RGB to RGB factory
  // shares its log but has another key and stays, hence one deletion and not two.
  DefaultTransformerRegistry::registerFactory(new SchemeFactory(ColorSpace::Grayscale, ColorSpace::RGB, copying()));
  EXPECT_EQ(log->factoriesDeleted, 1);
  EXPECT_TRUE(serves(ColorSpace::Grayscale, ColorSpace::RGB));
  EXPECT_EQ(log->transformersMade, 2);  // the new factory made it
}

TEST(DefaultTransformerRegistry, ClearFreesEverythingOnceTheMapExists) {
  RegistryScope scope;  // leaves no map
  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::setIdentityFactory(new IdentityFactory(copying(), log));
  DefaultTransformerRegistry::clear();  // no map yet: the identity factory stays
  EXPECT_EQ(log->factoriesDeleted, 0);
  EXPECT_TRUE(serves(ColorSpace::RGB, ColorSpace::RGB));  // the lookup creates the map

  DefaultTransformerRegistry::registerFactory(new SchemeFactory(ColorSpace::CMYK, ColorSpace::RGB, copying(), log));
  DefaultTransformerRegistry::clear();
  // The scheme factory and the identity factory share this log, so 2 means that both were freed.
  EXPECT_EQ(log->factoriesDeleted, 2);
  EXPECT_FALSE(serves(ColorSpace::RGB, ColorSpace::RGB));
  EXPECT_FALSE(serves(ColorSpace::CMYK, ColorSpace::RGB));
}

TEST(DefaultTransformerRegistry, SettingAnotherIdentityFactoryFreesTheOld) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  auto* identity = new IdentityFactory(copying(), log);
  DefaultTransformerRegistry::setIdentityFactory(identity);
  // Setting the pointer that is already held must not delete it.
  DefaultTransformerRegistry::setIdentityFactory(identity);
  EXPECT_EQ(log->factoriesDeleted, 0);
  // Null is a valid setting: it frees the held factory and leaves identity pairs without a
  // transformer.
  DefaultTransformerRegistry::setIdentityFactory(nullptr);
  EXPECT_EQ(log->factoriesDeleted, 1);
  EXPECT_FALSE(serves(ColorSpace::RGB, ColorSpace::RGB));
}

}  // namespace
