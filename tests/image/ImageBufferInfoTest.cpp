/*
 * Checks that the fields of an ImageBufferInfo stay consistent as they are derived, changed,
 * copied and compared. Sample type and colour space set the sizes, the stride and the sample map
 * at construction; later setters adjust some of these and leave others alone. The tests read the
 * map through one helper, which turns the raw pointer into a vector that can be compared whole.
 */
#include <vandrel/image/ImageBufferInfo.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Vandrel;

namespace {

// The map has one entry per band, with no length of its own, so the colour space says how many to
// read. A null map gives an empty vector, which fails the comparison instead of crashing.
std::vector<int> mapOf(const ImageBufferInfo& info) {
  const int* m = info.sampleMap();
  return m ? std::vector<int>(m, m + info.colorSpace().samplesPerPixel()) : std::vector<int>();
}

TEST(ImageBufferInfo, Defaults) {
  const ImageBufferInfo info;
  EXPECT_EQ(info.bandDistribution(), ImageBufferInfo::Interleaved);
  EXPECT_EQ(info.colorSpace(), ColorSpace(ColorSpace::RGB));
  EXPECT_EQ(info.bitsPerSample(), 8);
  EXPECT_EQ(info.stride(), 3);
  EXPECT_EQ(info.alignment(), 1);
  EXPECT_EQ(mapOf(info), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(info.getSampleType(), ImageBufferInfo::UInt8);
  EXPECT_EQ(info.pixelIncrement(), 3);
  EXPECT_EQ(info.bytesPerSample(), 1);
}

TEST(ImageBufferInfo, ConstructorDerivesStrideMapAndBits) {
  struct Case {
    ImageBufferInfo::SampleType type;
    int bytes;
  } cases[] = {{ImageBufferInfo::UInt8, 1},
               {ImageBufferInfo::UInt16, 2},
               {ImageBufferInfo::UInt32, 4},
               {ImageBufferInfo::Float32, 4},
               {ImageBufferInfo::Float64, 8},
               {static_cast<ImageBufferInfo::SampleType>(5), 0},
               {ImageBufferInfo::Int8, 1},
               {ImageBufferInfo::Int16, 2},
               {ImageBufferInfo::Int32, 4},
               {static_cast<ImageBufferInfo::SampleType>(12), 0},
               {static_cast<ImageBufferInfo::SampleType>(19), 0},
               {static_cast<ImageBufferInfo::SampleType>(23), 0}};
  // In band sequential order neighbouring samples of a band are adjacent, so the pixel increment
  // is 1 although the stride is 4. The codes given by cast must yield 0 bytes and therefore 0
  // bits.
  for (const Case& c : cases) {
    const ImageBufferInfo info(ImageBufferInfo::BandSequential, ColorSpace(ColorSpace::CMYK), c.type);
    EXPECT_EQ(info.bytesPerSample(), c.bytes);
    EXPECT_EQ(info.bitsPerSample(), 8 * c.bytes);
    EXPECT_EQ(info.stride(), 4);
    EXPECT_EQ(info.pixelIncrement(), 1);
    EXPECT_EQ(mapOf(info), (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST(ImageBufferInfo, SetColorSpaceAdjustsStrideAndResetsMap) {
  ImageBufferInfo gray;
  const int reversed[] = {2, 1, 0};
  // The map, depth and stride are all moved off their defaults first, to show which of them the
  // colour space change touches: the depth of 16 survives.
  gray.setSampleMap(reversed);
  gray.setBitsPerSample(16);
  gray.setStride(5);
  gray.setColorSpace(ColorSpace::Grayscale);  // always the samples per pixel for Grayscale
  EXPECT_EQ(gray.stride(), 1);
  EXPECT_EQ(mapOf(gray), (std::vector<int>{0}));
  EXPECT_EQ(gray.bitsPerSample(), 16);

  ImageBufferInfo cmyk;
  cmyk.setColorSpace(ColorSpace::CMYK);  // the stride grows to fit
  EXPECT_EQ(cmyk.stride(), 4);

  ImageBufferInfo padded;
  padded.setStride(4);
  padded.setSampleMap(reversed);
  // Setting the colour space it already has still puts the map back in order.
  padded.setColorSpace(ColorSpace::RGB);  // a larger stride stays
  EXPECT_EQ(padded.stride(), 4);
  EXPECT_EQ(mapOf(padded), (std::vector<int>{0, 1, 2}));
}

TEST(ImageBufferInfo, SampleMapCopiesOnlyItsEntriesAndNullIsIdentity) {
  ImageBufferInfo info;
  // The fourth entry lies beyond the three RGB bands and must not be taken.
  int source[] = {2, 1, 0, 99};
  info.setSampleMap(source);
  source[0] = 7;  // a copy, not a reference
  EXPECT_EQ(mapOf(info), (std::vector<int>{2, 1, 0}));
  ImageBufferInfo copy(info);
  // Resetting the original must leave the copy's map alone, so the two cannot share storage.
  info.setSampleMap(nullptr);
  EXPECT_EQ(mapOf(info), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(mapOf(copy), (std::vector<int>{2, 1, 0}));
}

TEST(ImageBufferInfo, EqualityIgnoresSampleTypeAndMapBeyondStride) {
  ImageBufferInfo a, b;
  // The depth does count in equality, as the change to 12 bits below shows, so this also requires
  // setSampleType to leave it alone.
  b.setSampleType(ImageBufferInfo::Float32);
  EXPECT_TRUE(a == b);

  // With stride 1 only the first map entry is compared.
  a.setStride(1);
  b.setStride(1);
  // Differs from the default map only from entry 1 on: hidden at stride 1, compared once the
  // stride is back to 3.
  const int m1[] = {0, 2, 1};
  b.setSampleMap(m1);
  EXPECT_TRUE(a == b);
  a.setStride(3);
  b.setStride(3);
  EXPECT_FALSE(a == b);

  struct Change {
    void (*apply)(ImageBufferInfo&);
  } changes[] = {
      {[](ImageBufferInfo& i) { i.setBandDistribution(ImageBufferInfo::BandSequential); }},
      {[](ImageBufferInfo& i) { i.setColorSpace(ColorSpace(ColorSpace::RGB, 4)); }},
      {[](ImageBufferInfo& i) { i.setBitsPerSample(12); }},
      {[](ImageBufferInfo& i) { i.setStride(4); }},
      {[](ImageBufferInfo& i) { i.setAlignment(ImageBufferInfo::DWordAligned); }},
  };
  // Each change starts from a fresh default, so no earlier change can account for the inequality.
  for (const Change& c : changes) {
    ImageBufferInfo changed;
    c.apply(changed);
    EXPECT_FALSE(changed == ImageBufferInfo());
  }
}

}  // namespace
