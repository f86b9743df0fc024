#include <vandrel/source/ImageFormat.h>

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
