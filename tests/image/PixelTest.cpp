/*
 * Exercises the block of samples a Pixel owns: when it is absent, how source samples are gathered
 * into it, and what equality and copying mean for it. The last two tests convert one pixel into
 * another with >>, which finds a transformer through the registry. They declare a RegistryScope
 * before touching that registry, and the second registers a recording transformer, so that the
 * calls it receives can be checked by name, order and argument.
 */
#include <vandrel/image/Pixel.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/TestTransformers.h"

#include "support/ExpectThrow.h"

using namespace Vandrel;
using namespace vdtest;

namespace {

// A pixel without a block gives an empty vector, so comparing the result with zeros also proves
// that a block exists.
std::vector<unsigned char> bytesOf(const Pixel& p) {
  const auto* d = static_cast<const unsigned char*>(p.getData());
  return d ? std::vector<unsigned char>(d, d + p.getDataSize()) : std::vector<unsigned char>();
}

ImageBufferInfo info(ColorSpace::Scheme s, ImageBufferInfo::SampleType t = ImageBufferInfo::UInt8) {
  return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(s), t);
}

TEST(Pixel, DefaultHasNoDataButEveryCopyHasZeros) {
  const Pixel none;
  EXPECT_EQ(none.getData(), nullptr);
  EXPECT_EQ(none.getWindow(), kWindowNotSet);
  EXPECT_EQ(none.getLevel(), 0.0f);
  const Pixel copy(none);
  EXPECT_EQ(bytesOf(copy), (std::vector<unsigned char>{0, 0, 0}));
  Pixel assigned(info(ColorSpace::Grayscale));
  assigned = none;
  EXPECT_EQ(bytesOf(assigned), (std::vector<unsigned char>{0, 0, 0}));

  // Four CMYK samples of two bytes each: 8 bytes, taken from the layout alone.
  ImageBufferInfo wide = info(ColorSpace::CMYK, ImageBufferInfo::UInt16);
  EXPECT_EQ(Pixel(wide).getDataSize(), 8u);
}

TEST(Pixel, GathersSamplesIntoBandOrder) {
  ImageBufferInfo bgrx;
  bgrx.setStride(4);
  // map[i] is the offset of band i in the source pixel: band 0 comes from samples[2] = 30, band 1
  // from 20, band 2 from 10. The fourth sample, 40, belongs to no band and is dropped.
  const int map[] = {2, 1, 0};
  bgrx.setSampleMap(map);
  const unsigned char samples[] = {10, 20, 30, 40};
  const Pixel p(samples, bgrx, 2.5f, 7.0f);
  EXPECT_EQ(bytesOf(p), (std::vector<unsigned char>{30, 20, 10}));
  // The pixel describes its own packed block, not the source: stride 3 and an identity map.
  // Keeping the source's map would reverse the bands a second time.
  EXPECT_EQ(p.getProperties().stride(), 3);
  EXPECT_EQ(p.getProperties().sampleMap()[0], 0);
  EXPECT_EQ(p.getProperties().sampleMap()[2], 2);
  EXPECT_EQ(p.getWindow(), 2.5f);
  EXPECT_EQ(p.getLevel(), 7.0f);

  const float values[] = {0.5f, -1.0f};
  const TypedPixel<float> f(Pixel(
      values, ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::RGB, 2), ImageBufferInfo::Float32)));
  EXPECT_EQ(f.getSampleCount(), 2);
  EXPECT_EQ(f[1], -1.0f);

  // Null samples leave the pixel without a block even though the layout is known.
  EXPECT_EQ(Pixel(static_cast<const unsigned short*>(nullptr), info(ColorSpace::RGB)).getData(), nullptr);
  // The block is sized by the sample type, so it must be the samples' own type.
  EXPECT_THROW(Pixel(samples, info(ColorSpace::RGB, ImageBufferInfo::Float32)), InvalidArgumentException);
  // p holds UInt8 samples, so a view of them as unsigned short is refused.
  EXPECT_THROW(TypedPixel<unsigned short>{p}, InvalidArgumentException);
}

// Two pixels with the same bytes in different blocks are unequal, while two default pixels are
// equal because both have no block. A copy gets a block of its own, so it differs from its source
// although the bytes match.
TEST(Pixel, EqualityIsIdentityOfTheDataBlock) {
  const unsigned char samples[] = {1, 2, 3};
  const Pixel a(samples, ImageBufferInfo()), b(samples, ImageBufferInfo());
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(Pixel() == Pixel());
  Pixel c(a);
  EXPECT_FALSE(c == a);
  EXPECT_EQ(bytesOf(c), bytesOf(a));
  // Self-assignment must keep the samples; releasing the old block before copying would lose them.
  Pixel& self = c;
  c = self;
  EXPECT_EQ(bytesOf(c), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(Pixel, ConversionWithoutTransformerNamesBothColourSpaces) {
  RegistryScope scope;
  const unsigned char g = 9;
  const Pixel gray(&g, info(ColorSpace::Grayscale));
  Pixel rgb;
  char expected[1000];
  // The message takes the source's name first, then the destination's.
  std::snprintf(expected, sizeof expected, VD_GetMessageString(VD_MSG_NO_TRANSFORMER), "Grayscale", "RGB");
  EXPECT_THROW_MSG(gray >> rgb, Exception, expected);
  EXPECT_NE(rgb.getData(), nullptr);  // the destination got its block before the lookup
}

TEST(Pixel, ConversionPassesOnlyWindowsAndLevelsThatAreSet) {
  RegistryScope scope;
  auto log = std::make_shared<TransformerLog>();
  DefaultTransformerRegistry::registerFactory(
      new SchemeFactory(ColorSpace::Grayscale, ColorSpace::RGB, recording(log, copying())));

  const unsigned char g = 200;
  // The source carries the unset values, so no setSrcWindow or setSrcLevel may appear in the log;
  // the destination's 100 and 50 must both be passed on.
  const Pixel gray(&g, info(ColorSpace::Grayscale), kWindowNotSet, 0.0f);
  Pixel rgb(info(ColorSpace::RGB));
  rgb.setWindow(100.0f);
  rgb.setLevel(50.0f);
  Pixel& result = gray >> rgb;
  EXPECT_EQ(&result, &rgb);
  EXPECT_EQ(log->names(),
            (std::vector<std::string>{"setDestination", "setDestWindow", "setDestLevel", "setSource", "transform"}));
  const Call dest = log->last("setDestination"), src = log->last("setSource");
  EXPECT_EQ(dest.data, rgb.getData());
  EXPECT_EQ(dest.rowBytes, 3);
  EXPECT_EQ(dest.width, 1);
  EXPECT_EQ(src.rowBytes, 1);
  EXPECT_EQ(log->last("setDestWindow").value, 100.0f);
  EXPECT_EQ(bytesOf(rgb), (std::vector<unsigned char>{200, 0, 0}));  // the copier fills band 0
  EXPECT_EQ(log->transformersDeleted, 1);

  // Without this the names of the first conversion would still be in the list compared below.
  log->calls.clear();
  const Pixel empty(static_cast<const unsigned char*>(nullptr), info(ColorSpace::Grayscale), 3.0f, 4.0f);
  empty >> rgb;
  EXPECT_EQ(log->names(), (std::vector<std::string>{"setDestination", "setDestWindow", "setDestLevel", "setSource",
                                                    "setSrcWindow", "setSrcLevel", "transform"}));
  EXPECT_EQ(bytesOf(rgb)[0], 0);  // a source without data converts as zeros
}

}  // namespace
