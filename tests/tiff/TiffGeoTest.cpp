// Georeferencing from GeoTIFF tags (tie point and scale, matrix; pixel-is-area and -point), from a
// world file, or none; and the metadata keys of TIFF tags, GeoTIFF keys and GDAL's tags.

#include <gtest/gtest.h>

#include <string>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/tiff/TiffFormat.h>

#include "TiffFixture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace tifftest;

namespace {

// The values are captured by copy because the callbacks run later, inside writeTiff, after these
// arguments are gone. Both scales are passed as positive sizes although northing falls as the row
// number grows: with sy = 20, one row down is 20 units less in y.
Extras tiePoint(double i, double j, double x, double y, double sx, double sy, unsigned short raster) {
  Extras e;
  e.tags = [=](TIFF* tif) {
    double tie[6] = {i, j, 0, x, y, 0};
    double scale[3] = {sx, sy, 0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
  };
  // The raster type decides whether the tie point names a pixel's corner or its centre, so the
  // same tie point gives two different origins. The citation passes a count of 0 because the
  // length of an ASCII key is taken from its terminator.
  e.keys = [=](GTIF* gt) {
    GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gt, GTRasterTypeGeoKey, TYPE_SHORT, 1, raster);
    GTIFKeySet(gt, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, 32633);
    GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, "WGS 84 / UTM zone 33N");
  };
  return e;
}

// Each call opens the file afresh and returns the georeferencing by value, so a world file written
// between two calls is seen by the second one.
GeoInfo geoOf(const std::string& path) { return Tiff::open(FileSpecification(path))->getGeoInfo(); }

// The expected x and y are the centre of the upper-left pixel, not its corner. yres is a positive
// size even where y falls with the row: the matrix test writes -3 and expects 3. The rotations
// default to 0 for north-up images.
void expectGeo(const GeoInfo& g, double xres, double yres, double x, double y, double xrot = 0, double yrot = 0) {
  EXPECT_DOUBLE_EQ(g.getXres(), xres);
  EXPECT_DOUBLE_EQ(g.getYres(), yres);
  EXPECT_DOUBLE_EQ(g.getULeft().x, x);
  EXPECT_DOUBLE_EQ(g.getULeft().y, y);
  EXPECT_DOUBLE_EQ(g.getXrot(), xrot);
  EXPECT_DOUBLE_EQ(g.getYrot(), yrot);
}

}  // namespace

// Both halves use the same scale and world coordinates, so only the raster type and the tie
// point's pixel account for the different origins.
TEST(TiffGeoTest, TiePointAndScaleForBothRasterTypes) {
  vdtest::TempDir dir;
  Layout l;
  // Area: the tie point is pixel (0, 0)'s upper-left corner, so the centre is half a pixel in.
  writeTiff(dir.file("area.tif"), l, 20, 10, {}, false, false,
            tiePoint(0, 0, 500000, 4600000, 10, 20, RasterPixelIsArea));
  // Half a pixel right and down from the corner: 500000 + 10 / 2 = 500005 and 4600000 - 20 / 2 =
  // 4599990.
  expectGeo(geoOf(dir.file("area.tif")), 10, 20, 500005, 4599990);
  // Point: the tie point is the centre; a tie point at pixel (2, 3) is moved back to (0, 0).
  writeTiff(dir.file("point.tif"), l, 20, 10, {}, false, false,
            tiePoint(2, 3, 500000, 4600000, 10, 20, RasterPixelIsPoint));
  // Two columns left and three rows up, with no half pixel added: 500000 - 2 * 10 = 499980 and
  // 4600000 + 3 * 20 = 4600060.
  expectGeo(geoOf(dir.file("point.tif")), 10, 20, 499980, 4600060);

  // The metadata comes back as a plain pointer, so the source is held in a variable while it is
  // read.
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(dir.file("point.tif")));
  const MetadataReader* meta = source->getMetadata();
  // The keys are compared as raw GeoTIFF codes: 1 is ModelTypeProjected and, on the next line, 2
  // is RasterPixelIsPoint.
  EXPECT_EQ(static_cast<unsigned short>(meta->getValue(Tiff::Keys::kModelType).getMetadataValue()), 1);
  EXPECT_EQ(static_cast<unsigned short>(meta->getValue(Tiff::Keys::kRasterType).getMetadataValue()), 2);
  EXPECT_EQ(static_cast<unsigned short>(meta->getValue(Tiff::Keys::kEpsg).getMetadataValue()), 32633);
  EXPECT_STREQ(static_cast<const char*>(meta->getValue(Tiff::Keys::kCitation).getMetadataValue()),
               "WGS 84 / UTM zone 33N");
}

TEST(TiffGeoTest, MatrixCarriesRotation) {
  vdtest::TempDir dir;
  Layout l;
  Extras e;
  // x = 2 i + 0.5 j + 1000, y = 0.25 i - 3 j + 2000, pixel is area.
  e.tags = [](TIFF* tif) {
    // The 4 x 4 matrix is stored row by row: the first row gives x, the second y, and the fourth
    // column holds the offsets.
    double m[16] = {2, 0.5, 0, 1000, 0.25, -3, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, m);
  };
  writeTiff(dir.file("m.tif"), l, 8, 8, {}, false, false, e);
  // The origin is the matrix applied to the centre i = j = 0.5: x = 1 + 0.25 + 1000 = 1001.25 and
  // y = 0.125 - 1.5 + 2000 = 1998.625. No keys are written here, so this also checks that
  // pixel-is-area is assumed when the raster type is absent.
  expectGeo(geoOf(dir.file("m.tif")), 2, 3, 1000 + 1 + 0.25, 2000 + 0.125 - 1.5, 0.5, 0.25);
}

TEST(TiffGeoTest, WorldFileOnlyWithoutGeoTiffTags) {
  vdtest::TempDir dir;
  Layout l;
  writeTiff(dir.file("plain.tif"), l, 8, 8);
  // With neither tags nor a world file the resolution is 0 as well as the origin, which tells such
  // an image from one placed at (0, 0).
  expectGeo(geoOf(dir.file("plain.tif")), 0, 0, 0, 0);
  // The six lines are x scale, two rotations, y scale, then x and y of the upper-left pixel's
  // centre. That point is already a centre, so it is expected unchanged, without a half-pixel
  // shift.
  dir.write("plain.tfw", "2.5\n0.0\n0.0\n-2.5\n300000.0\n5000000.0\n");
  expectGeo(geoOf(dir.file("plain.tif")), 2.5, 2.5, 300000, 5000000);
  // GeoTIFF tags win over a world file.
  writeTiff(dir.file("geo.tif"), l, 8, 8, {}, false, false, tiePoint(0, 0, 0, 80, 1, 1, RasterPixelIsArea));
  dir.write("geo.tfw", "2.5\n0.0\n0.0\n-2.5\n300000.0\n5000000.0\n");
  // These numbers can only come from the tags: the corner (0, 80) moved half a pixel gives (0.5,
  // 79.5), while the world file would give 300000 and 5000000.
  expectGeo(geoOf(dir.file("geo.tif")), 1, 1, 0.5, 79.5);
  writeTiff(dir.file("w.tif"), l, 8, 8);
  // The other extension is found too, and numbers without a decimal point are accepted.
  dir.write("w.wld", "1\n0\n0\n-1\n10\n20\n");
  expectGeo(geoOf(dir.file("w.tif")), 1, 1, 10, 20);
}

TEST(TiffGeoTest, TagsAndGdalItemsAreFiledUnderTheirKeys) {
  vdtest::TempDir dir;
  Layout l;
  l.bits = 16;
  l.compression = COMPRESSION_LZW;
  // Predictor 2 is horizontal differencing, a tag that exists only with codecs such as LZW, so the
  // compression has to be set along with it.
  l.predictor = 2;
  Extras e;
  e.tags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "survey tool 2");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "north slope");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:01 12:00:00");
    TIFFSetField(tif, TIFFTAG_ARTIST, "field team");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "open");
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // libtiff accepts the two GDAL tags because writeTiff calls quiet() before opening the file,
    // which registers them.
    TIFFSetField(tif, TIFFTAG_GDAL_NODATA, "-9999");
    // The sample attribute counts from 0 but the key counts bands from 1, so sample 0 is filed
    // under BAND1. Items without a sample go directly under GDAL, and entities are expected
    // decoded.
    TIFFSetField(tif, TIFFTAG_GDAL_METADATA,
                 "<GDALMetadata>\n  <Item name=\"AREA_OR_POINT\">Area</Item>\n"
                 "  <Item name=\"SCALE\" sample=\"0\" role=\"scale\">0.5</Item>\n"
                 "  <Item name=\"NOTE\">a &amp; b &lt;c&gt;</Item>\n</GDALMetadata>");
  };
  writeTiff(dir.file("tags.tif"), l, 40, 20, {}, false, false, e);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(dir.file("tags.tif")));
  const MetadataReader* meta = source->getMetadata();
  ASSERT_TRUE(meta);
  // The text is copied into a std::string so that EXPECT_EQ compares characters and not pointers.
  auto text = [&](const char* key) {
    return std::string(static_cast<const char*>(meta->getValue(key).getMetadataValue()));
  };
  auto number = [&](const char* key) { return static_cast<double>(meta->getValue(key).getMetadataValue()); };
  auto u16 = [&](const char* key) { return static_cast<unsigned short>(meta->getValue(key).getMetadataValue()); };
  EXPECT_EQ(text(Tiff::Keys::kSoftware), "survey tool 2");
  EXPECT_EQ(text(Tiff::Keys::kDescription), "north slope");
  EXPECT_EQ(text(Tiff::Keys::kDateTime), "2024:05:01 12:00:00");
  EXPECT_EQ(text(Tiff::Keys::kArtist), "field team");
  EXPECT_EQ(text(Tiff::Keys::kCopyright), "open");
  EXPECT_EQ(number(Tiff::Keys::kXResolution), 300.0);
  EXPECT_EQ(number(Tiff::Keys::kYResolution), 150.0);
  EXPECT_EQ(u16(Tiff::Keys::kResolutionUnit), RESUNIT_INCH);
  EXPECT_EQ(u16(Tiff::Keys::kCompression), COMPRESSION_LZW);
  EXPECT_EQ(u16(Tiff::Keys::kPredictor), 2);
  EXPECT_EQ(u16(Tiff::Keys::kPhotometric), PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(u16(Tiff::Keys::kPlanarConfig), PLANARCONFIG_CONTIG);
  EXPECT_EQ(u16(Tiff::Keys::kSampleFormat), SAMPLEFORMAT_UINT);
  EXPECT_EQ(u16(Tiff::Keys::kBitsPerSample), 16);
  EXPECT_EQ(u16(Tiff::Keys::kSamplesPerPixel), 1);
  EXPECT_EQ(static_cast<unsigned long>(meta->getValue(Tiff::Keys::kTileWidth).getMetadataValue()), 16u);
  // The layout is tiled, so the strip tag was not written and its key must be absent rather than
  // 0.
  EXPECT_FALSE(meta->keyExists(Tiff::Keys::kRowsPerStrip));
  EXPECT_EQ(text(Tiff::Keys::kNoData), "-9999");
  EXPECT_EQ(text("GDAL::AREA_OR_POINT"), "Area");
  EXPECT_EQ(text("GDAL::BAND1::SCALE"), "0.5");
  EXPECT_EQ(text("GDAL::NOTE"), "a & b <c>");
  // No GeoTIFF keys were written, so no EPSG code may be reported.
  EXPECT_FALSE(meta->keyExists(Tiff::Keys::kEpsg));
}
