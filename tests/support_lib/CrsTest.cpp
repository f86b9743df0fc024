/*
 * Parses coordinate systems from codes, WKT, PROJ strings and JSON, then checks their kind, EPSG
 * number and equivalence. The table of inputs drives one test, which writes each system out again
 * and reads it back. The Albers text serves both there and in the equivalence test, which also
 * alters one of its parameters. The remaining tests cover refused input, compound systems, Esri
 * output and use from several threads at once.
 */
#include <vandrel/support/Crs.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <vandrel/common/Exception.h>

using Vandrel::Exception;
using Vandrel::Support::Crs;

namespace {

// Albers on NAD83 with the parameters of the national land-cover maps, described without any
// identifier, as a user-defined GeoTIFF or a hand-written .prj gives it.
const char* kAlbersWkt1 =
    "PROJCS[\"Albers Conical Equal Area\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Albers_Conic_Equal_Area\"],PARAMETER[\"latitude_of_center\",23],"
    "PARAMETER[\"longitude_of_center\",-96],PARAMETER[\"standard_parallel_1\",29.5],"
    "PARAMETER[\"standard_parallel_2\",45.5],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1]]";

struct InputCase {
  const char* input;
  Crs::Kind kind;
  int epsg;            // what PROJ identifies with full confidence, 0 for none
  const char* inName;  // a part of the CRS's name
};

// An epsg of 0 means that no code is reported, not that none matches: the Albers WKT has 0 here,
// yet a later test finds it equivalent to EPSG:5070.
const InputCase kInputs[] = {
    {"EPSG:32633", Crs::Kind::Projected, 32633, "UTM zone 33N"},
    {"epsg:4326", Crs::Kind::Geographic, 4326, "WGS 84"},
    {"EPSG:2227", Crs::Kind::Projected, 2227, "ftUS"},  // US survey feet
    {"EPSG:32633+5773", Crs::Kind::Compound, 0, "EGM96 height"},
    {"ESRI:102003", Crs::Kind::Projected, 0, "Albers"},
    {kAlbersWkt1, Crs::Kind::Projected, 0, "Albers"},
    {"+proj=cea +lon_0=0 +lat_ts=30 +datum=WGS84 +units=m", Crs::Kind::Projected, 0, ""},
    {"  +proj=longlat +datum=WGS84 +no_defs +type=crs\n", Crs::Kind::Geographic, 0, ""},
    {"EPSG:5773", Crs::Kind::Vertical, 5773, "EGM96"},
};

}  // namespace

TEST(Crs, ReadsEveryFormAndIdentifiesEpsgOnlyWhenSure) {
  for (const InputCase& c : kInputs) {
    SCOPED_TRACE(c.input);
    const Crs crs = Crs::fromUserInput(c.input);
    ASSERT_FALSE(crs.empty());
    EXPECT_EQ(crs.kind(), c.kind);
    EXPECT_EQ(crs.epsg(), c.epsg);
    EXPECT_NE(crs.name().find(c.inName), std::string::npos) << crs.name();
    // Every output form reads back as the same system.
    for (const std::string& form : {crs.toWkt2(), crs.toProjJson(), crs.toWkt1()}) {
      // Vertical and compound systems take this path too, so WKT1 must also be able to express
      // them.
      ASSERT_FALSE(form.empty());
      EXPECT_TRUE(Crs::fromUserInput(form).isEquivalentTo(crs)) << form;
    }
  }
}

// The inputs include an unknown code, a PROJ operation that is not a coordinate system, and text
// cut off halfway. The throwing and the non-throwing reader must agree on each.
TEST(Crs, RefusesWhatIsNotACrs) {
  for (const char* bad : {"", "   ", "EPSG:999999", "+proj=pipeline +step +proj=unitconvert +xy_in=deg", "PROJCS[",
                          "{\"type\": \"Ellipsoid\"", "not a crs at all"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Crs::fromUserInput(bad), Exception);
    EXPECT_TRUE(Crs::tryFromUserInput(bad).empty());
  }
  EXPECT_THROW(Crs::fromEpsg(0), Exception);
}

TEST(Crs, EquivalenceIgnoresNamesAndGeographicAxisOrderButNotParameters) {
  const Crs wgs84 = Crs::fromEpsg(4326);
  EXPECT_TRUE(wgs84.isEquivalentTo(Crs::fromUserInput("OGC:CRS84")));  // longitude first
  EXPECT_TRUE(Crs::fromUserInput("+proj=utm +zone=33 +datum=WGS84").isEquivalentTo(Crs::fromEpsg(32633)));
  EXPECT_FALSE(wgs84.isEquivalentTo(Crs::fromEpsg(4269)));
  EXPECT_FALSE(Crs::fromEpsg(32633).isEquivalentTo(Crs::fromEpsg(32634)));
  // The land-cover Albers is the CONUS Albers of the EPSG database under another name.
  const Crs albers = Crs::fromUserInput(kAlbersWkt1);
  EXPECT_TRUE(albers.isEquivalentTo(Crs::fromEpsg(5070)));
  std::string moved = kAlbersWkt1;
  // The first 29.5 in the text is standard_parallel_1, so only that parameter moves, by a tenth of
  // a degree.
  moved.replace(moved.find("29.5"), 4, "29.6");
  EXPECT_FALSE(albers.isEquivalentTo(Crs::fromUserInput(moved)));
  // Metres and US survey feet are different systems for the same projection.
  EXPECT_FALSE(Crs::fromEpsg(2227).isEquivalentTo(Crs::fromEpsg(26943)));
  // Two empty values count as equivalent, but an empty one never matches the real system.
  EXPECT_TRUE(Crs().isEquivalentTo(Crs()));
  EXPECT_FALSE(Crs().isEquivalentTo(wgs84));
}

TEST(Crs, SplitsCompoundSystemsAndWritesEsriWkt1) {
  const Crs compound = Crs::fromUserInput("EPSG:32633+5773");
  EXPECT_EQ(compound.horizontal().epsg(), 32633);
  EXPECT_EQ(compound.vertical().epsg(), 5773);
  // A system without a height part gives an empty value here instead of throwing.
  EXPECT_TRUE(Crs::fromEpsg(32633).vertical().empty());

  const std::string prj = Crs::fromEpsg(32633).toWkt1Esri();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(prj.rfind("PROJCS[\"WGS_1984_UTM_Zone_33N\"", 0), 0u) << prj;
  EXPECT_EQ(prj.find('\n'), std::string::npos);
  EXPECT_TRUE(Crs::fromUserInput(prj).isEquivalentTo(Crs::fromEpsg(32633)));
  EXPECT_TRUE(Crs().toWkt1Esri().empty());
}

TEST(Crs, ValuesAreUsableFromAnyThread) {
  const Crs utm = Crs::fromEpsg(32633);
  bool ok[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] {
      // The threads share utm for reading while each parses a system of its own. Each writes a
      // separate element of ok, so no lock is needed, and the results are read only after the
      // joins.
      ok[i] = utm.isEquivalentTo(Crs::fromUserInput("+proj=utm +zone=33 +datum=WGS84")) && !utm.toProjJson().empty();
    });
  for (std::thread& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}
