/*
 * Checks reading and writing of world files, the small text files of six numbers that place an
 * image on the map. Parsing is tested on strings first, then reading and writing go through a
 * temporary folder, where the world file is found from the image's name and a list of suffixes.
 * Text or files that do not qualify give false and leave the caller's GeoInfo as it was, whereas a
 * failed write throws an IOException.
 */
#include <vandrel/support/WorldFile.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>

#include "support/TempDir.h"

using namespace Vandrel;
using Vandrel::Support::parseWorldFile;
using Vandrel::Support::readWorldFile;
using Vandrel::Support::writeWorldFile;

namespace {

// None of the refused texts contains a 7, so a parse that stored some numbers before failing would
// no longer compare equal to this.
const GeoInfo kMarker(7.0, 7.0, _point<double>(7.0, 7.0, 7.0), 7.0, 7.0);

}  // namespace

TEST(WorldFile, ParsesTheSixLinesIntoGeoInfo) {
  GeoInfo geo;
  // The lines hold x resolution, y rotation, x rotation, y resolution with its sign turned, then
  // the upper left x and y. So -3.0 is stored as 3.0, and the second line goes to Yrot, not Xrot.
  // Windows line ends, a leading plus, exponents and a blank last line are accepted.
  ASSERT_TRUE(parseWorldFile("2.5\r\n0.25\r\n-0.5\r\n-3.0\r\n+440720.0\r\n3.75e6\r\n\r\n", geo));
  EXPECT_EQ(geo.getXres(), 2.5);
  EXPECT_EQ(geo.getYres(), 3.0);  // counts down the image
  EXPECT_EQ(geo.getYrot(), 0.25);
  EXPECT_EQ(geo.getXrot(), -0.5);
  EXPECT_EQ(geo.getULeft().x, 440720.0);
  EXPECT_EQ(geo.getULeft().y, 3750000.0);
  EXPECT_EQ(geo.getULeft().z, 0.0);
}

TEST(WorldFile, RefusesTextsThatAreNotWorldFilesAndLeavesGeoAlone) {
  // Several of these fail only at the sixth number or later, so geo may be assigned only after the
  // whole text has passed.
  const char* texts[] = {
      "",
      "1 0 0 -1 10",          // five numbers
      "1 0 0 -1 10 20 30",    // seven
      "1 0 0 -1 10 20x",      // trailing letters
      "1 0 0 -1 10 nan",      // not finite
      "1 0 0 -1 10 inf",      //
      "1 0 0 -1 10 1e400",    // out of range
      "1,5\n0\n0\n-1\n0\n0",  // decimal comma
      "GIF89a",
  };
  for (const char* text : texts) {
    GeoInfo geo = kMarker;
    EXPECT_FALSE(parseWorldFile(text, geo)) << text;
    EXPECT_TRUE(geo == kMarker) << text;
  }
}

TEST(WorldFile, WritingAndReadingGiveBackTheSameNumbers) {
  vdtest::TempDir dir;
  // Values such as 0.1 and 1/3 need up to 17 significant digits in the text to read back as the
  // same double. The z value is 0 because a world file has no line for it.
  const GeoInfo geo(0.1, 1.0 / 3.0, _point<double>(-123456.789012345678, 1e-300, 0.0), 2.0e-17, -0.3);
  writeWorldFile(FileSpecification(dir.file("a.jgw")), geo);
  GeoInfo back;
  // The image a.jpg is never created: only its name matters, with its suffix replaced by jgw.
  ASSERT_TRUE(readWorldFile(FileSpecification(dir.file("a.jpg")), {"jgw"}, back));
  EXPECT_TRUE(back == geo);
  // Nothing but the world file was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WorldFile, ReadingTriesEachSuffixInOrderAndInUpperCase) {
  vdtest::TempDir dir;
  const FileSpecification image(dir.file("scene.png"));
  GeoInfo geo = kMarker;
  EXPECT_FALSE(readWorldFile(image, {"pgw", "wld"}, geo));
  EXPECT_TRUE(geo == kMarker);

  // Only the second suffix matches, and only in upper case, so both the order and the case
  // fallback are used.
  dir.write("scene.WLD", "4\n0\n0\n-4\n100\n200\n");
  ASSERT_TRUE(readWorldFile(image, {"pgw", "wld"}, geo));
  EXPECT_EQ(geo.getXres(), 4.0);

  // An earlier suffix wins, unless its file is no world file.
  dir.write("scene.pgw", "8\n0\n0\n-8\n100\n200\n");
  ASSERT_TRUE(readWorldFile(image, {"pgw", "wld"}, geo));
  EXPECT_EQ(geo.getXres(), 8.0);
  // The bad file is passed over and the search goes on to scene.WLD, so the resolution returns
  // from 8 to 4.
  dir.write("scene.pgw", "not a world file");
  ASSERT_TRUE(readWorldFile(image, {"pgw", "wld"}, geo));
  EXPECT_EQ(geo.getXres(), 4.0);

  // An image without a suffix gets one.
  dir.write("bare.wld", "2\n0\n0\n-2\n1\n1\n");
  ASSERT_TRUE(readWorldFile(FileSpecification(dir.file("bare")), {"wld"}, geo));
  EXPECT_EQ(geo.getXres(), 2.0);
}

TEST(WorldFile, FoldersAndLargeFilesAreNotWorldFiles) {
  vdtest::TempDir dir;
  std::filesystem::create_directory(dir.file("a.wld"));
  // The six numbers are in order, but the blanks bring the file to 8013 bytes, and its size has it
  // refused.
  dir.write("b.wld", "1\n0\n0\n-1\n0\n0\n" + std::string(8000, ' '));
  GeoInfo geo = kMarker;
  EXPECT_FALSE(readWorldFile(FileSpecification(dir.file("a.png")), {"wld"}, geo));
  EXPECT_FALSE(readWorldFile(FileSpecification(dir.file("b.png")), {"wld"}, geo));
  EXPECT_TRUE(geo == kMarker);
}

TEST(WorldFile, WritingIntoAMissingFolderIsAnIOExceptionNamingTheFile) {
  vdtest::TempDir dir;
  const std::string path = dir.file("missing/a.wld");
  try {
    writeWorldFile(FileSpecification(path), GeoInfo());
    FAIL() << "no exception";
  } catch (const IOException& e) {
    // The message must contain the path that the caller passed in.
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}
