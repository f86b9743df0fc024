/*
 * Round-trip tests for the JPEG 2000 writer. The fixture encodes a synthetic image and opens it as
 * a source; convert() streams it through a configured writer into a temporary file, which is
 * reopened and compared with the source in pixels, metadata, palette or georeferencing. Properties
 * and options are set on the writer before convert(), because loading begins and ends the fill.
 * The final test exercises reading alone, on hand-built GML boxes.
 */
#include <vandrel/jpeg2000/Jpeg2000Writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/FormatRegistry.h>

#include "Jpeg2000Fixture.h"
#include "support/TempDir.h"

using namespace Vandrel;
using jp2test::Shape;

namespace {

// GoogleTest builds a new fixture object for each test, so every test has its own directory member
// and can pick file names without regard to the others.
class Jpeg2000WriterTest : public jp2test::Test {
 protected:
  vdtest::TempDir dir;
};

// Streams the whole of source into writer through a navigator, in strips of 7 rows.
void convert(const SmartPointer<ImageSource>& source, ImageBuffer& writer) {
  ImageNavigator nav(source);
  nav.fullExtent();
  // Seven does not divide the tile size of 64 used below, so strips straddle tile edges: the tenth
  // covers rows 63 to 69 and feeds two rows of tiles.
  writer.setStripHeight(7);
  nav.loadImage(writer);
}

vdtest::Decoded whole(const ImageSource& s) {
  return jp2test::window(s, 0, 0, 0, s.getWidth() - 1, s.getHeight() - 1, 32);
}

TEST_F(Jpeg2000WriterTest, LosslessFilesReadBackExactlyWithTheirLevels) {
  // With tiles of 64 the sizes probe the edges: 300 x 130 makes 5 x 3 tiles whose last row is 2
  // pixels high, 65 x 64 leaves a column one pixel wide, and 64 x 70 is exactly one tile across.
  const Shape shapes[] = {{"gray8", 300, 130, 1, 8},
                          {"rgb8", 150, 97, 3, 8},
                          {"rgba16", 70, 66, 4, 16},
                          {"grayalpha", 65, 64, 2, 8},
                          {"bands", 64, 70, 5, 12}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    auto source = jp2test::openBytes(jp2test::encode(s));
    const ImageBufferInfo layout = source->getDefaultPixel().getProperties();
    for (const char* suffix : {".jp2", ".j2k"}) {
      const std::string out = dir.file(std::string(s.name) + suffix);
      // No quality or PSNR is set, so the writer stays lossless and the bytes can be compared for
      // equality further down.
      Jpeg2000::Jpeg2000Writer writer{FileSpecification(out)};
      writer.setProperties(layout);
      writer.setTileSize(64);
      convert(source, writer);
      auto back = Jpeg2000::open(FileSpecification(out));
      // Equal bytes would not reveal a wrong colour space or sample type, so the layout is checked
      // separately.
      EXPECT_EQ(back->getDefaultPixel().getProperties().colorSpace(), layout.colorSpace());
      EXPECT_EQ(back->getDefaultPixel().getProperties().getSampleType(), layout.getSampleType());
      EXPECT_EQ(whole(*back).bytes, whole(*source).bytes);
      const MetadataReader* meta = back->getMetadata();
      // The extension picks the container. The character at index 2 is 'p' in ".jp2" and '2' in
      // ".j2k".
      EXPECT_STREQ(static_cast<const char*>(meta->getValue(Jpeg2000::Keys::kCodec).getMetadataValue()),
                   suffix[2] == 'p' ? "JP2" : "J2K");
      // 300 x 130 and 150 x 65 in the file: the coarsest fits in 256 pixels.
      if (s.width == 300) {
        EXPECT_EQ(static_cast<unsigned long>(meta->getValue(Jpeg2000::Keys::kResolutions).getMetadataValue()), 2u);
      }
    }
  }
}

TEST_F(Jpeg2000WriterTest, LossyFilesAreSmallAndClose) {
  const Shape s{"lossy", 256, 256, 3, 8};
  auto source = jp2test::openBytes(jp2test::encode(s));
  const std::string lossless = dir.file("lossless.jp2"), lossy = dir.file("lossy.jp2");
  for (const std::string& out : {lossless, lossy}) {
    Jpeg2000::Jpeg2000Writer writer{FileSpecification(out)};
    writer.setProperties(source->getDefaultPixel().getProperties());
    // Only the second file gets a quality; the first keeps the lossless default and serves as the
    // yardstick for size.
    if (out == lossy) writer.setQuality(20);
    convert(source, writer);
  }
  EXPECT_LT(std::filesystem::file_size(lossy), std::filesystem::file_size(lossless) / 2);
  // A quality of 20 is held to a fifth of the raw size: 256 x 256 x 3 = 196608 bytes, so 39321
  // plus 1024 of slack, 40345 in all.
  EXPECT_LE(std::filesystem::file_size(lossy), 256u * 256 * 3 / 5 + 1024);
  auto back = Jpeg2000::open(FileSpecification(lossy));
  const auto a = whole(*source), b = whole(*back);
  double error = 0;
  for (size_t i = 0; i < a.bytes.size(); ++i) error += std::abs(int(a.bytes[i]) - int(b.bytes[i]));
  // Mean absolute difference per sample, on a scale of 255. Without it a small file of garbage
  // would pass the size checks.
  EXPECT_LT(error / double(a.bytes.size()), 6.0);
  EXPECT_EQ(static_cast<unsigned short>(back->getMetadata()->getValue(Jpeg2000::Keys::kReversible).getMetadataValue()),
            0);
}

TEST_F(Jpeg2000WriterTest, AQualityInDecibelsIsTheDecodedImagesSignalToNoise) {
  const Shape s{"psnr", 192, 160, 3, 8};
  auto source = jp2test::openBytes(jp2test::encode(s));
  const auto a = whole(*source);
  // The targets lie 12 dB apart, so with a tolerance of 2.5 no single fixed setting can satisfy
  // both. In mean squared error they are about 65 and 4.1.
  for (const double target : {30.0, 42.0}) {
    SCOPED_TRACE(target);
    const std::string out = dir.file("psnr.jp2");
    Jpeg2000::Jpeg2000Writer writer{FileSpecification(out)};
    writer.setProperties(source->getDefaultPixel().getProperties());
    writer.setPsnr(target);
    convert(source, writer);
    const auto b = whole(*Jpeg2000::open(FileSpecification(out)));
    double squares = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) squares += std::pow(double(a.bytes[i]) - double(b.bytes[i]), 2);
    // The floor of 1e-9 keeps the division finite when the images are identical; the result is
    // then about 138 dB, which still fails the comparison.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squares / double(a.bytes.size())));
    EXPECT_NEAR(psnr, target, 2.5);
  }
  EXPECT_THROW(Jpeg2000::Jpeg2000Writer(FileSpecification(dir.file("x.jp2"))).setPsnr(5), InvalidArgumentException);
}

TEST_F(Jpeg2000WriterTest, PalettesAndGeoreferencingRoundTrip) {
  const Shape s{"indices", 90, 70, 1, 8};
  auto source = jp2test::openBytes(jp2test::encode(s));
  const uint8_t colours[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
  const Clut clut(ColorSpace(ColorSpace::RGB), 4, ImageBufferInfo::UInt8, colours);
  // The second case has unequal pixel sizes and two different non-zero final terms, one negative,
  // so swapped values or a lost sign would show.
  const GeoInfo geos[] = {GeoInfo(10.0, 10.0, _point<double>(500005.0, 4999995.0, 0.0), 0.0, 0.0),
                          GeoInfo(2.0, 3.0, _point<double>(1000.0, 2000.0, 0.0), 0.5, -0.25)};
  for (const GeoInfo& geo : geos) {
    const std::string out = dir.file("palette.jp2");
    Jpeg2000::Jpeg2000Writer writer{FileSpecification(out)};
    writer.setProperties(
        ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::UInt8));
    writer.setClut(clut);
    writer.setGeoInfo(geo);
    writer.setCrs(Support::Crs::fromEpsg(32631));
    convert(source, writer);
    auto back = Jpeg2000::open(FileSpecification(out));
    EXPECT_EQ(back->getGeoInfo(), geo);
    EXPECT_EQ(back->getProperties().getClut().getLength(), 4);
    // The palette is reported through the properties and not applied to the pixels, so the indices
    // themselves must come back.
    EXPECT_EQ(whole(*back).bytes, whole(*source).bytes);
    EXPECT_EQ(Support::Crs::fromMetadata(back->getMetadata()).epsg(), 32631);
  }
}

TEST_F(Jpeg2000WriterTest, LayoutsItCannotHoldAreRefusedBeforeAFileIsMade) {
  const std::string out = dir.file("float.jp2");
  Jpeg2000::Jpeg2000Writer writer{FileSpecification(out)};
  // Setting the float layout and the size must succeed; the refusal is expected from begin(),
  // before the output file is created.
  writer.setProperties(
      ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(ColorSpace::Grayscale), ImageBufferInfo::Float32));
  writer.resize(_dimension<int>(10, 10));
  EXPECT_THROW(writer.begin(), InvalidArgumentException);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_THROW(writer.setQuality(0), InvalidArgumentException);
  // Four letters long, so a check of the length alone would let it through.
  EXPECT_THROW(writer.setProgression("abcd"), InvalidArgumentException);
}

TEST_F(Jpeg2000WriterTest, TheRegistryMakesItWithItsOptions) {
  const Shape s{"registry", 100, 80, 3, 8};
  auto source = jp2test::openBytes(jp2test::encode(s));
  Support::WriteRequest request;
  // Options arrive as text. The quality shows up below as an irreversible file, since the default
  // is lossless, and the progression is read back by name.
  request.options = {{"quality", "10"}, {"tile", "64"}, {"progression", "RPCL"}};
  const std::string out = dir.file("made.jp2");
  auto writer = Support::FormatRegistry::createWriter(out, request);
  writer->setProperties(source->getDefaultPixel().getProperties());
  convert(source, *writer);
  auto back = openImage(out);
  EXPECT_EQ(back->getWidth(), 100);
  const MetadataReader* meta = back->getMetadata();
  EXPECT_STREQ(static_cast<const char*>(meta->getValue(Jpeg2000::Keys::kProgression).getMetadataValue()), "RPCL");
  EXPECT_EQ(static_cast<unsigned short>(meta->getValue(Jpeg2000::Keys::kReversible).getMetadataValue()), 0);
  // This replaces the whole option list, leaving the quality as the only possible cause of the
  // refusal, which must come from createWriter itself.
  request.options = {{"quality", "200"}};
  EXPECT_THROW(Support::FormatRegistry::createWriter(out, request), InvalidArgumentException);
}

TEST_F(Jpeg2000WriterTest, GmlGridsGiveTheGeoreferencingInTheirAxisOrder) {
  const Shape s{"gml", 40, 30, 1, 8, false, false, 0, 2};
  const std::vector<uint8_t> code = jp2test::encode(s);
  // EPSG:32631 lists easting first, EPSG:4326 latitude first. In the second case "48.5 2.25" must
  // therefore become x 2.25, y 48.5; "0 0.5" is half a degree of longitude per column and "-0.25
  // 0" a quarter degree southwards per row, stored as a positive pixel height.
  struct Case {
    const char* srs;
    const char* origin;
    const char* offsets[2];
    GeoInfo geo;
  } cases[] = {{"urn:ogc:def:crs:EPSG::32631",
                "500005 4999995",
                {"10 0", "0 -10"},
                GeoInfo(10, 10, _point<double>(500005, 4999995, 0), 0, 0)},
               {"urn:ogc:def:crs:EPSG::4326",
                "48.5 2.25",
                {"0 0.5", "-0.25 0"},
                GeoInfo(0.5, 0.25, _point<double>(2.25, 48.5, 0), 0, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    const std::string gml = std::string("<gml:FeatureCollection><gml:featureMember><gml:FeatureCollection>") +
                            "<gml:featureMember><gml:GridCoverage><gml:gridDomain><gml:RectifiedGrid dimension=\"2\">" +
                            "<gml:limits/><gml:axisName>x</gml:axisName><gml:origin><gml:Point srsName=\"" + c.srs +
                            "\"><gml:pos>" + c.origin +
                            "</gml:pos></gml:Point></gml:origin><gml:offsetVector srsName=\"" + c.srs + "\">" +
                            c.offsets[0] + "</gml:offsetVector><gml:offsetVector>" + c.offsets[1] +
                            "</gml:offsetVector></gml:RectifiedGrid></gml:gridDomain></gml:GridCoverage>" +
                            "</gml:featureMember></gml:FeatureCollection></gml:featureMember></gml:FeatureCollection>";
    std::vector<uint8_t> asoc, label, xml(gml.begin(), gml.end());
    // The label goes in ahead of the XML it names, and both are then enclosed in one association
    // box. Box types are four characters, hence the trailing spaces.
    jp2test::putBox(label, "lbl ", {'g', 'm', 'l', '.', 'd', 'a', 't', 'a'});
    jp2test::putBox(label, "xml ", xml);
    jp2test::putBox(asoc, "asoc", label);
    auto source = jp2test::openBytes(jp2test::wrap(code, 40, 30, 1, 8, 17, {}, asoc));
    EXPECT_EQ(source->getGeoInfo(), c.geo);
    // Confirms that the values were taken from the GML and not from some other georeferencing.
    EXPECT_STREQ(
        static_cast<const char*>(source->getMetadata()->getValue(Jpeg2000::Keys::kGeoSource).getMetadataValue()),
        "GMLJP2");
  }
}

}  // namespace
