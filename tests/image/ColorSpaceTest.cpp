/*
 * Checks what a colour space reports for a scheme number, namely its default sample count and its
 * name, and how two of them are ordered and compared.
 */
#include <vandrel/image/ColorSpace.h>

#include <gtest/gtest.h>

#include <string>

using namespace Vandrel;

namespace {

// Casts any integer, so numbers the table expects to be "Unknown", such as 1 or -1, can reach the
// constructor too.
ColorSpace::Scheme scheme(int v) { return static_cast<ColorSpace::Scheme>(v); }

TEST(ColorSpace, SamplesAndNamesOfEachScheme) {
  // The pairs 50000/50001 and 99998/99999 pin both edges of the user-defined range: the inner
  // values belong to it, the outer ones do not.
  struct Case {
    int value;
    int samples;
    const char* name;
  } cases[] = {
      {0, 3, "RGB"},
      {2, 4, "CMYK"},
      {3, 1, "Grayscale"},
      {4, 4, "RGBK"},
      {10, 3, "YIQ"},
      {11, 4, "YIQK"},
      {2000, 0, "Elevation"},
      {3000, 0, "Multispectral"},
      {50001, 0, "User Defined"},
      {99998, 0, "User Defined"},
      {50000, 0, "Unknown"},
      {99999, 0, "Unknown"},
      {1, 0, "Unknown"},
      {-1, 0, "Unknown"},
  };
  for (const Case& c : cases) {
    const ColorSpace cs(scheme(c.value));
    EXPECT_EQ(cs.samplesPerPixel(), c.samples) << c.value;
    EXPECT_STREQ(cs.c_str(), c.name) << c.value;
    EXPECT_EQ(cs.toString(), std::string(c.name));
  }
  const ColorSpace none;
  EXPECT_EQ(none.scheme(), -1);
  EXPECT_EQ(none.samplesPerPixel(), 0);
  EXPECT_STREQ(none.c_str(), "Unknown");
}

TEST(ColorSpace, ComparesBySchemeThenSamples) {
  // As (scheme, samples) these are (0, 3), (0, 4) and (3, 1). Gray has the fewest samples yet
  // sorts last, because the count matters only between equal schemes.
  const ColorSpace rgb(ColorSpace::RGB), rgb4(ColorSpace::RGB, 4), gray(ColorSpace::Grayscale);
  EXPECT_TRUE(rgb < rgb4);
  EXPECT_FALSE(rgb4 < rgb);
  EXPECT_TRUE(rgb4 < gray);
  EXPECT_TRUE(ColorSpace(scheme(-1)) < rgb);  // signed
  EXPECT_NE(rgb, rgb4);
  EXPECT_EQ(rgb, ColorSpace(ColorSpace::RGB, 3));
  EXPECT_TRUE(rgb4 == ColorSpace::RGB);
  EXPECT_TRUE(rgb4 != ColorSpace::Grayscale);
  EXPECT_EQ(ColorSpace(ColorSpace::CMYK, -2).samplesPerPixel(), -2);  // stored unchanged
}

}  // namespace
