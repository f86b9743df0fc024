// The CRS of GeoTIFF keys, user-defined systems and unit overrides included, and the keys the
// writer gives a CRS, read back to an equivalent system.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/Crs.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/tiff/TiffWriter.h>

#include "TiffFixture.h"
#include "TiffWriterFixture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using Vandrel::Support::Crs;

namespace {

// One GeoTIFF key directory and the system it must be read as. The table drives the round trip
// test, and the copy test borrows one entry.
struct KeyCase {
  const char* name;
  // Called by tifftest::writeTiff on a fresh GTIF before the keys are written to the file, so it
  // needs only to set them.
  std::function<void(GTIF*)> keys;
  // Parsed with Crs::fromUserInput, so an authority code, a compound code or a PROJ string will
  // do.
  const char* equivalentTo;  // empty: no CRS
  // 0 means that the CRS must report no code and that the kEpsg metadata key must be absent, even
  // where equivalentTo names a code.
  int epsg;                  // what the reader may claim
};

// Sets the model type and the projected code together. Passing 32767, GeoTIFF's value for
// "user-defined", leaves the system to be described by further keys.
void projected(GTIF* gt, int pcs) {
  GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
  GTIFKeySet(gt, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, pcs);
}

// Starts a projected system that has no code of its own. The caller adds the method's parameters
// and units, and also the datum and ellipsoid when gcs is 32767 too.
void userDefined(GTIF* gt, int gcs, int method) {
  projected(gt, 32767);
  GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, gcs);
  GTIFKeySet(gt, ProjectionGeoKey, TYPE_SHORT, 1, 32767);
  GTIFKeySet(gt, ProjCoordTransGeoKey, TYPE_SHORT, 1, method);
}

// The copy test takes the Albers case by its index, 2, so new cases belong after it or that index
// must change with them.
const KeyCase kCases[] = {
    {"epsg projected", [](GTIF* gt) { projected(gt, 32633); }, "EPSG:32633", 32633},
    {"epsg geographic",
     [](GTIF* gt) {
       GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
       GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, 4326);
     },
     "EPSG:4326", 4326},
    // Albers on NAD83 as national land-cover maps carry it: no projected code, so the geographic
    // system's 4269 must not be taken for the CRS.
    {"albers on nad83",
     [](GTIF* gt) {
       userDefined(gt, 4269, CT_AlbersEqualArea);
       // This citation is just a name. The system has to come from the parameter keys around it,
       // unlike the case below whose citation holds a whole definition.
       GTIFKeySet(gt, GTCitationGeoKey, TYPE_ASCII, 0, "Albers Conical Equal Area");
       GTIFKeySet(gt, ProjStdParallel1GeoKey, TYPE_DOUBLE, 1, 29.5);
       GTIFKeySet(gt, ProjStdParallel2GeoKey, TYPE_DOUBLE, 1, 45.5);
       GTIFKeySet(gt, ProjNatOriginLatGeoKey, TYPE_DOUBLE, 1, 23.0);
       GTIFKeySet(gt, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, -96.0);
       GTIFKeySet(gt, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
     },
     "EPSG:5070", 0},
    // No geographic code: the datum's code and the ellipsoid by value, in US survey feet.
    {"albers on a datum in feet",
     [](GTIF* gt) {
       userDefined(gt, 32767, CT_AlbersEqualArea);
       GTIFKeySet(gt, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, 6269);
       GTIFKeySet(gt, GeogEllipsoidGeoKey, TYPE_SHORT, 1, 32767);
       GTIFKeySet(gt, GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, 1, 6378137.0);
       GTIFKeySet(gt, GeogInvFlatteningGeoKey, TYPE_DOUBLE, 1, 298.257222101);
       GTIFKeySet(gt, ProjStdParallel1GeoKey, TYPE_DOUBLE, 1, 29.5);
       GTIFKeySet(gt, ProjStdParallel2GeoKey, TYPE_DOUBLE, 1, 45.5);
       GTIFKeySet(gt, ProjNatOriginLatGeoKey, TYPE_DOUBLE, 1, 23.0);
       GTIFKeySet(gt, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, -96.0);
       // The key is in the file's linear unit while PROJ's +x_0 is in metres: 1000 US survey feet
       // x 1200 / 3937 = 304.8006 m, the value expected below.
       GTIFKeySet(gt, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, 1000.0);
       GTIFKeySet(gt, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Foot_US_Survey);
     },
     "+proj=aea +lat_0=23 +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +x_0=304.80060960121924 +y_0=0 +datum=NAD83 "
     "+units=us-ft",
     0},
    {"cylindrical equal area",
     [](GTIF* gt) {
       userDefined(gt, 4326, CT_CylindricalEqualArea);
       // For this method the parallel is the latitude of true scale, which is +lat_ts and not
       // +lat_1 in the expected string.
       GTIFKeySet(gt, ProjStdParallel1GeoKey, TYPE_DOUBLE, 1, 30.0);
       GTIFKeySet(gt, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
     },
     "+proj=cea +lat_ts=30 +lon_0=0 +datum=WGS84 +units=m", 0},
    // A metre code with its unit overridden by US survey feet is the feet system.
    {"unit override",
     [](GTIF* gt) {
       projected(gt, 26943);
       // The result equals a registered system, yet no code may be claimed: 26943 in the keys
       // stands for metres and would misplace coordinates that are in feet.
       GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Foot_US_Survey);
     },
     "EPSG:2227", 0},
    {"transverse mercator in us feet",
     [](GTIF* gt) {
       userDefined(gt, 4269, CT_TransverseMercator);
       GTIFKeySet(gt, ProjNatOriginLatGeoKey, TYPE_DOUBLE, 1, 31.0);
       GTIFKeySet(gt, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, -110.1666666666667);
       GTIFKeySet(gt, ProjScaleAtNatOriginGeoKey, TYPE_DOUBLE, 1, 0.9999);
       // Given in feet again: 700000 x 1200 / 3937 = 213360.4267 m, the +x_0 below.
       GTIFKeySet(gt, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, 700000.0);
       GTIFKeySet(gt, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
       GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Foot_US_Survey);
     },
     "+proj=tmerc +lat_0=31 +lon_0=-110.1666666666667 +k=0.9999 +x_0=213360.42672085344 +y_0=0 "
     "+datum=NAD83 "
     "+units=us-ft",
     0},
    {"vertical",
     [](GTIF* gt) {
       projected(gt, 32633);
       // The height system joins the projected one as a compound CRS. Claiming 32633 would drop
       // the vertical part, hence the expected code 0.
       GTIFKeySet(gt, VerticalCSTypeGeoKey, TYPE_SHORT, 1, 5773);
     },
     "EPSG:32633+5773", 0},
    {"full description in a citation",
     [](GTIF* gt) {
       // No method or parameter keys follow, so the definition inside the citation is the one
       // source for the projection.
       projected(gt, 32767);
       GTIFKeySet(gt, PCSCitationGeoKey, TYPE_ASCII, 0,
                  "ESRI PE String = PROJCS[\"World_Robinson\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
                  "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
                  "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Robinson\"],PARAMETER[\"False_Easting\",0.0],"
                  "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],UNIT[\"Meter\",1.0]]");
     },
     "ESRI:54030", 0},
    {"no keys", [](GTIF*) {}, "", 0},
};

// Writes a small 8 x 8 gray image whose CRS comes from crs alone, with no source file to copy keys
// from. The georeferencing and CRS are set before the pixels are filled in.
void writeWithWriter(const std::string& path, const Crs& crs) {
  Tiff::TiffWriter writer{FileSpecification(path)};
  writer.setGeoInfo(GeoInfo(30.0, 30.0, _point<double>(15.0, -15.0, 0.0), 0.0, 0.0));
  writer.setCrs(crs);
  const ImageBufferInfo layout(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8);
  writer.setProperties(layout);
  tifftest::fill(writer, layout, 8, 8, tifftest::pattern(ImageBufferInfo::UInt8));
}

}  // namespace

// Takes each case through two files: the keys are written with libgeotiff and read as a CRS, then
// that CRS is written by TiffWriter and read again. Both readings are compared with the same
// expected system, so an error in the first cannot be hidden by a matching one in the second.
TEST(TiffCrs, KeysGiveTheirSystemAndTheWriterWritesItBack) {
  vdtest::TempDir dir;
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tifftest::Extras e;
    e.tags = [](TIFF* tif) {
      double tie[6] = {0, 0, 0, 0, 0, 0}, scale[3] = {30, 30, 0};
      TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
      TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    };
    // The tie point and scale above put pixel (0, 0) at the model origin with 30-unit pixels. They
    // are the same for every case, so the keys are all that varies.
    e.keys = c.keys;
    const std::string in = dir.file("in.tif");
    tifftest::writeTiff(in, tifftest::Layout(), 8, 8, {}, false, false, e);
    SmartPointer<ImageSource> source = Tiff::open(FileSpecification(in));
    const MetadataReader* meta = source->getMetadata();
    const Crs crs = Crs::fromMetadata(meta);
    if (!*c.equivalentTo) {
      EXPECT_TRUE(crs.empty()) << crs.toWkt2();
      // With no CRS there is nothing to write back, so the second half is skipped.
      continue;
    }
    const Crs expected = Crs::fromUserInput(c.equivalentTo);
    // A failed ASSERT leaves the whole test, not just this round, so the cases after it would not
    // run.
    ASSERT_FALSE(crs.empty());
    EXPECT_TRUE(crs.isEquivalentTo(expected)) << crs.toWkt2();
    EXPECT_EQ(crs.epsg(), c.epsg);
    // The metadata key and Crs::epsg() must agree: a code is present exactly when one may be
    // claimed.
    EXPECT_EQ(meta->keyExists(Tiff::Keys::kEpsg), c.epsg != 0);

    // Written afresh from the CRS alone: the keys describe the same system, term by term (not as
    // a description in a citation, which fewer readers understand).
    const std::string out = dir.file("out.tif");
    writeWithWriter(out, crs);
    SmartPointer<ImageSource> back = Tiff::open(FileSpecification(out));
    EXPECT_TRUE(Crs::fromMetadata(back->getMetadata()).isEquivalentTo(expected))
        << Crs::fromMetadata(back->getMetadata()).toWkt2();
    const MetadataReader* backMeta = back->getMetadata();
    if (backMeta->keyExists(Tiff::Keys::kCitation)) {
      const std::string citation = static_cast<const char*>(*backMeta->getValue(Tiff::Keys::kCitation));
      // rfind with position 0 can match only at the very start, so this rejects a citation that
      // begins with the prefix and accepts any ordinary name. It matters most for the Robinson
      // case, whose input has that prefix.
      EXPECT_EQ(citation.rfind("ESRI PE String", 0), std::string::npos) << citation;
    }
  }
}

// Copies one file twice, once untouched and once with a new CRS. The first copy must keep the key
// directory as it was, not an equivalent one built anew; the second must not keep it.
TEST(TiffCrs, ACopyKeepsTheKeyDirectoryWhileTheCrsIsUnchanged) {
  vdtest::TempDir dir;
  tifftest::Extras e;
  e.tags = [](TIFF* tif) {
    double tie[6] = {0, 0, 0, 500000, 4600000, 0}, scale[3] = {10, 10, 0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
  };
  // A user-defined system shows the difference best, since it depends on many separate keys
  // instead of a single code.
  e.keys = kCases[2].keys;  // the user-defined Albers
  const std::string in = dir.file("in.tif");
  tifftest::writeTiff(in, tifftest::Layout(), 8, 8, {}, false, false, e);
  SmartPointer<ImageSource> source = Tiff::open(FileSpecification(in));
  const MetadataElement keysIn = source->getMetadata()->getValue(Tiff::Keys::kGeoKeyDirectory);

  // A null other leaves the copied CRS alone. Otherwise setCrs comes after copyFrom, so that it
  // replaces what was taken from the source.
  auto copy = [&](const std::string& path, const Crs* other) {
    Tiff::TiffWriter writer{FileSpecification(path)};
    writer.copyFrom(*source);
    if (other) writer.setCrs(*other);
    tifftest::fill(writer, writer.getProperties(), 8, 8, tifftest::pattern(ImageBufferInfo::UInt8));
  };
  copy(dir.file("same.tif"), nullptr);
  SmartPointer<ImageSource> same = Tiff::open(FileSpecification(dir.file("same.tif")));
  // Compares the stored directory values themselves; isEquivalentTo would also accept a rewritten
  // directory.
  EXPECT_TRUE(same->getMetadata()->getValue(Tiff::Keys::kGeoKeyDirectory) == keysIn);
  EXPECT_TRUE(same->getGeoInfo() == source->getGeoInfo());

  const Crs utm = Crs::fromEpsg(32633);
  copy(dir.file("other.tif"), &utm);
  SmartPointer<ImageSource> other = Tiff::open(FileSpecification(dir.file("other.tif")));
  // Keeping the old directory here would leave the file describing Albers, so both the changed
  // keys and the code read back from them are checked.
  EXPECT_FALSE(other->getMetadata()->getValue(Tiff::Keys::kGeoKeyDirectory) == keysIn);
  EXPECT_EQ(Crs::fromMetadata(other->getMetadata()).epsg(), 32633);
}
