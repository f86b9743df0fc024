// Registration of the standard set: one call, repeatable, through the registry and the umbrella.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <vandrel/formats.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "support/TestTransformers.h"

using Vandrel::ColorSpace;
using Vandrel::DefaultTransformerRegistry;
using Vandrel::ImageBufferInfo;
using Vandrel::ImageTransformer;
namespace Transforms = Vandrel::Transforms;

namespace {

const ColorSpace::Scheme kColour[] = {ColorSpace::RGB,  ColorSpace::Grayscale, ColorSpace::CMYK,
                                      ColorSpace::RGBK, ColorSpace::YIQ,       ColorSpace::YIQK};

// newTransformer takes the destination layout first, then the source. The caller owns the result,
// which is null when the registry has no match.
std::unique_ptr<ImageTransformer> lookUp(ColorSpace::Scheme dest, ColorSpace::Scheme src) {
  return std::unique_ptr<ImageTransformer>(DefaultTransformerRegistry::newTransformer(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(dest), ImageBufferInfo::UInt8),
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(src), ImageBufferInfo::UInt8)));
}

}  // namespace

// The null result before registration shows that the scope starts with no RGB transformer, so the
// later finds come from this one call. All 36 ordered pairs of the six schemes are tried,
// same-scheme pairs included.
TEST(Registration, InstallsEveryColourPairAndTheIdentity) {
  vdtest::RegistryScope scope;
  EXPECT_EQ(lookUp(ColorSpace::RGB, ColorSpace::RGB), nullptr);
  Transforms::registerStandardTransformers();
  for (auto d : kColour)
    for (auto s : kColour) EXPECT_NE(lookUp(d, s), nullptr) << s << ".to." << d;
  EXPECT_NE(lookUp(ColorSpace::Elevation, ColorSpace::Elevation), nullptr);
  // Equal schemes match even outside the colour list, whereas the mixed pairs that leave it,
  // Elevation to RGB and RGB to Multispectral, stay null.
  EXPECT_NE(lookUp(ColorSpace::Scheme(50001), ColorSpace::Scheme(50001)), nullptr);
  EXPECT_EQ(lookUp(ColorSpace::RGB, ColorSpace::Elevation), nullptr);
  EXPECT_EQ(lookUp(ColorSpace::Multispectral, ColorSpace::RGB), nullptr);
}

TEST(Registration, IsIdempotentAndSurvivesAClear) {
  vdtest::RegistryScope scope;
  Transforms::registerStandardTransformers();
  // The second call must neither throw nor disturb the pairs already there.
  Transforms::registerStandardTransformers();
  EXPECT_NE(lookUp(ColorSpace::Grayscale, ColorSpace::RGB), nullptr);
  DefaultTransformerRegistry::clear();
  EXPECT_EQ(lookUp(ColorSpace::RGB, ColorSpace::RGB), nullptr);
  // Registering the formats also puts the transformers back after the clear, so registration must
  // not be skipped just because it has happened once before.
  Vandrel::registerStandardFormats();
  EXPECT_NE(lookUp(ColorSpace::RGB, ColorSpace::RGB), nullptr);
  EXPECT_NE(lookUp(ColorSpace::CMYK, ColorSpace::YIQ), nullptr);
}

// Writers and readers register the standard formats on every call; a decode on another thread
// must keep the factories it looks up.
TEST(Registration, RepeatedCallsKeepTheFactoriesOtherThreadsUse) {
  vdtest::RegistryScope scope;
  Vandrel::registerStandardFormats();
  std::atomic<bool> stop{false};
  std::thread user([&] {
    while (!stop) {
      EXPECT_NE(lookUp(ColorSpace::RGB, ColorSpace::RGB), nullptr);
      EXPECT_NE(lookUp(ColorSpace::Grayscale, ColorSpace::CMYK), nullptr);
    }
  });
  for (int i = 0; i < 2000; ++i) Vandrel::registerStandardFormats();
  stop = true;
  user.join();
}

// No registration happens here, so makeTransformer cannot depend on this test having filled the
// registry; an unsupported pair yields null instead of an exception.
TEST(Registration, MakesTransformersDirectlyForThePairsItConverts) {
  const ImageBufferInfo rgb(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB), ImageBufferInfo::UInt8);
  const ImageBufferInfo elevation(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Elevation, 1),
                                  ImageBufferInfo::Float32);
  EXPECT_NE(Transforms::makeTransformer(rgb, rgb), nullptr);
  EXPECT_NE(Transforms::makeTransformer(elevation, elevation), nullptr);
  EXPECT_EQ(Transforms::makeTransformer(rgb, elevation), nullptr);
  EXPECT_TRUE(Transforms::converts(ColorSpace::YIQK, ColorSpace::CMYK));
  EXPECT_FALSE(Transforms::converts(ColorSpace::Multispectral, ColorSpace::Grayscale));
}
