/*
 * Checks that ImageFormat and ImageProperties behave as values. A text that was never set reads as
 * an empty string, and copies keep what they held when their source changes later. ImageProperties
 * carries a format and a default pixel, so its copies must duplicate both.
 */
#include <vandrel/source/ImageFormat.h>
#include <vandrel/source/ImageProperties.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vandrel;

TEST(ImageFormat, UnsetTextsAreEmptyNotNull) {
  ImageFormat f;
  for (const char* t : {f.getName(), f.getVersion(), f.getMimeType(), f.getFileNameExtension()}) {
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
  }
  f.setName("Pyxon");
  // An empty text must replace the earlier one, not be passed over as if nothing had been given.
  f.setName("");
  EXPECT_STREQ(f.getName(), "");
}

TEST(ImageFormat, AssignmentCopiesAllFiveFieldsIndependently) {
  ImageFormat a;
  a.setName("Pyxon");
  a.setVersion("2.1");
  a.setID(static_cast<VDImageFormatID>(-7));
  a.setMimeType("image/image-x-pyxon");
  a.setFileNameExtension("pyx");
  ImageFormat b;
  b = a;
  const ImageFormat c(a);
  // The source changes only once both copies exist, so a shared text or ID would show up in the
  // loop as 3.0 or 1.
  a.setVersion("3.0");
  a.setID(static_cast<VDImageFormatID>(1));
  for (const ImageFormat* f : std::vector<const ImageFormat*>{&b, &c}) {
    EXPECT_STREQ(f->getName(), "Pyxon");
    EXPECT_STREQ(f->getVersion(), "2.1");
    EXPECT_EQ(f->getID(), static_cast<VDImageFormatID>(-7));
    EXPECT_STREQ(f->getMimeType(), "image/image-x-pyxon");
    EXPECT_STREQ(f->getFileNameExtension(), "pyx");
  }
}

TEST(ImageProperties, FormatIsFilledInPlaceAndCopiesOwnTheirPixel) {
  ImageProperties p;
  EXPECT_FALSE(p.isLocked());
  // getFormat() has to give access to the format inside p: had it returned a copy, this text would
  // be lost and the next line would read an empty one.
  p.getFormat().setMimeType("image/jpeg");
  EXPECT_STREQ(p.getFormat().getMimeType(), "image/jpeg");

  const unsigned char samples[3] = {1, 2, 3};
  const ImageBufferInfo rgb(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
  p.setDefaultColor(Pixel(samples, rgb, 100.0f, 50.0f));
  p.setColorSpace(ColorSpace(ColorSpace::Grayscale));
  p.setLocked(true);

  ImageProperties copy(p);
  ImageProperties assigned;
  assigned = p;
  for (const ImageProperties* q : std::vector<const ImageProperties*>{&copy, &assigned}) {
    EXPECT_TRUE(q->isLocked());
    EXPECT_STREQ(q->getFormat().getMimeType(), "image/jpeg");
    EXPECT_TRUE(q->getColorSpace() == ColorSpace(ColorSpace::Grayscale));
    ASSERT_NE(q->getDefaultColor().getData(), nullptr);
    EXPECT_NE(q->getDefaultColor().getData(), p.getDefaultColor().getData());  // a block of its own
    EXPECT_EQ(static_cast<const unsigned char*>(q->getDefaultColor().getData())[0], 1);
    EXPECT_EQ(q->getDefaultColor().getWindow(), 100.0f);
    EXPECT_EQ(q->getDefaultColor().getLevel(), 50.0f);
  }
}
