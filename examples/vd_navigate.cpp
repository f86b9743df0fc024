// Opens a synthetic image pyramid through a format plug-in defined here, navigates it (focus, zoom,
// pan), decodes the view through the standard transformers into an image buffer with progress and an
// interruption, and writes the view to a PPM file.
//
//   vd_navigate [output.ppm]     (default: view.ppm in the current directory)
#include <vandrel/transforms/StandardTransformers.h>
#include <vandrel/vd_common.h>

#include "Terrain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Vandrel;

namespace {

using Rect = _rect<int, CoordinateSystemProperties::Screen>;

// ---- A format plug-in: "terrain" images computed from their coordinates -------------------------

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// Each level halves the one before: at level 5 one pixel spans 32 terrain pixels, which leaves
// about 188 x 125.
constexpr int kLevels = 6;

// Three bytes per pixel, stored together. decode packs its rows this way, so a change here needs a
// matching change to its factors of 3.
ImageBufferInfo rgb8() {
  return ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
}

// Computes pixels on demand instead of reading them, so initialize and finish have nothing to open
// or release.
class TerrainDecoder : public ImageDecoder {
 public:
  TerrainDecoder() {
    multiResolution = true;
    resUp = true;  // computed images can be magnified as well
  }
  void initialize() override {}
  void finish() override {}

  // Fills the buffer strip by strip: compute into row, load, advance, report. support places the
  // window in pixels of the current level, and each strip's corner is added to it.
  void decode(ImageBuffer& buffer) override {
    // Terrain pixels per level pixel: 8 at level 3, and 0.5 at level -1, where the image is
    // magnified.
    const double scale = std::ldexp(1.0, level);
    const int width = support.getWidth();
    const Rect bounds = buffer.getBounds();
    // Rounds up so that a partial last strip counts: 320 rows in strips of 16 give 20, 330 rows
    // give 21. The minimum of 1 keeps the progress division away from zero.
    const int strips = std::max(1, (bounds.getHeight() + buffer.getStripHeight() - 1) / buffer.getStripHeight());
    std::vector<unsigned char> row;
    int done = 0;
    while (buffer.hasMoreStrips()) {
      // Polled before the strip is computed, so a stop request costs no further pixel work.
      checkInterrupt();
      const Rect& strip = buffer.getCurrentStripRect();
      const int w = std::min(width, strip.getWidth());
      const int h = strip.getHeight();
      // The cast comes first so that the whole product is computed in size_t, not int.
      row.resize(static_cast<size_t>(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The centre of the level pixel, in full-resolution coordinates.
          const double fx = (support.ul.x + strip.ul.x + x + 0.5) * scale;
          const double fy = (support.ul.y + strip.ul.y + y + 0.5) * scale;
          // Rows are packed without padding: with w = 480, pixel (5, 2) starts at byte (960 + 5) *
          // 3 = 2895.
          unsigned char* px = &row[(static_cast<size_t>(y) * w + x) * 3];
          if (fx < 0 || fy < 0 || fx >= kWidth || fy >= kHeight)
            px[0] = px[1] = px[2] = 0;
          else
            terrain::colour(fx, fy, px);
        }
      buffer.load(row.data(), _dimension<int>(w, h), w * 3, rgb8(), _point<int>(0, 0, 0));
      buffer.nextStrip();
      // Reported after the strip is loaded, so with 20 strips it runs from 0.05 to exactly 1.0,
      // the value at which showProgress ends its line.
      updateStatus(static_cast<float>(++done) / static_cast<float>(strips));
    }
  }
};

// Describes the terrain to the library and hands out decoders. The file specification is only kept
// as the location; nothing is read from it, since size, levels and georeferencing are fixed here.
class TerrainSource : public ImageSourceImp {
 public:
  explicit TerrainSource(const FileSpecification& file)
      : location(file),
        // 10 m pixels; the first pixel's centre at easting 500005, northing 4999995.
        geo(10.0, 10.0, _point<double>(500005.0, 4999995.0, 0.0), 0.0, 0.0) {
    properties.getFormat().setName("Synthetic terrain");
    properties.getFormat().setVersion("1.0");
    properties.getFormat().setFileNameExtension("trn");
    properties.getFormat().setMimeType("image/x-synthetic-terrain");
    properties.setColorSpace(ColorSpace(ColorSpace::RGB));
  }
  const URL& getLocation() override { return location; }
  _dimension<int> getDimensions() override { return _dimension<int>(kWidth, kHeight); }
  int getNumLevels() override { return kLevels; }
  const GeoInfo& getGeoInfo() override { return geo; }
  bool isEditable() override { return false; }
  const ImageProperties& getProperties() override { return properties; }
  const Pixel& getDefaultPixel() override { return properties.getDefaultColor(); }
  ImageDecoder* createDecoder() override { return new TerrainDecoder; }

 private:
  URL location;
  GeoInfo geo;
  ImageProperties properties;
};

// Ties the trn extension and the MIME type to TerrainSource; both repeat what that class puts in
// its format properties, so keep the two in step.
class TerrainFactory : public ImageSourceImpFactory {
 public:
  TerrainFactory() {
    extensions = {"trn"};
    mimeTypes = {"image/x-synthetic-terrain"};
  }
  SmartPointer<ImageSourceImp> create(const FileSpecification& file) override {
    return SmartPointer<ImageSourceImp>(new TerrainSource(file));
  }
};

// ---- What the application shows ----------------------------------------------------------------

void printView(const char* what, const ImageNavigator& nav) {
  const Rect& s = nav.getSupport();
  const GeoInfo& g = nav.getGeoInfo();
  std::printf("%-22s level %2d  support (%d, %d) to (%d, %d), %d x %d\n", what, nav.getLevel(), s.ul.x, s.ul.y, s.lr.x,
              s.lr.y, nav.getWidth(), nav.getHeight());
  std::printf("%-22s first pixel centre E %.1f N %.1f, pixel %.3f x %.3f m\n", "", g.getULeft().x, g.getULeft().y,
              g.getXres(), g.getYres());
}

void showProgress(float done) {
  // Rounds to the nearest of 30 cells: 0.25 gives 7.5 + 0.5, so 8 marks. The count is used as the
  // string's precision, and the field width pads the rest.
  const int filled = static_cast<int>(done * 30.0f + 0.5f);
  std::printf("\r  decoding [%-30.*s] %3d%%", filled, "##############################",
              static_cast<int>(done * 100.0f));
  // The line has no newline yet, so without a flush the bar might not appear until the end.
  std::fflush(stdout);
  if (done >= 1.0f) std::printf("\n");
}

int pollsLeft = 0;
// With pollsLeft at 5 the first five calls return 0 and the sixth, which reaches -1, returns 1.
int stopWhenCountedDown() { return --pollsLeft < 0 ? 1 : 0; }

// Empty when the file was written, else the system's reason why not.
std::string writePpm(const std::string& path, const ImageBuffer& buffer) {
  const Rect b = buffer.getBounds();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::strerror(errno);
  bool ok = std::fprintf(f, "P6\n%d %d\n255\n", b.getWidth(), b.getHeight()) > 0;
  for (int y = 0; y < b.getHeight() && ok; ++y) {
    // Rows are fetched one at a time, so the file does not depend on how far apart the buffer
    // keeps them. Each row must hold three packed bytes per pixel.
    const void* row = buffer.getData(_point<int>(0, y, 0));
    ok = row && std::fwrite(row, 3, static_cast<size_t>(b.getWidth()), f) == static_cast<size_t>(b.getWidth());
  }
  // Buffered bytes reach the file only now: a full disk shows here.
  if (ok) ok = std::fflush(f) == 0;
  // Taken before fclose, which may itself change errno.
  const std::string reason = ok ? "" : std::strerror(errno);
  // A failed close is reported only when everything before it succeeded, so the first failure is
  // the one named.
  if (std::fclose(f) != 0 && ok) return std::strerror(errno);
  return reason;
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: vd_navigate [output.ppm]\n"
               "Navigates a synthetic terrain image and writes the decoded view as a PPM file\n"
               "(default: view.ppm in the current directory).\n");
}

}  // namespace

// Returns 0 on success or help, 1 when opening, decoding or writing fails, and 2 for a bad command
// line.
int main(int argc, char** argv) {
  std::string output = "view.ppm";
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    // A "--" with nothing after it, or after a name was given, falls through to the unknown option
    // branch. A lone "-" is taken as a file name.
    if (arg == "--" && i + 1 < argc && !named) {  // a file name that starts with '-'
      output = argv[++i];
      named = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "vd_navigate: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    } else if (named) {
      std::fprintf(stderr, "vd_navigate: one output file only\n");
      usage(stderr);
      return 2;
    } else {
      output = arg;
      named = true;
    }
  }
  try {
    // Start-up: the plug-in's factory and the standard transformers.
    ImageSourceImpRegistry::installFactory(new TerrainFactory);
    // Must come before the first loadImage, which decodes through these transformers.
    Transforms::registerStandardTransformers();

    // Open: the extension picks the factory.
    SmartPointer<ImageSource> source(new ImageSource(FileSpecification("synthetic/valley.trn")));
    const GeoInfo& g = source->getGeoInfo();
    std::printf("opened %s: %s %s, %d x %d pixels, %d levels\n", source->getName().c_str(),
                source->getProperties().getFormat().getName(), source->getProperties().getFormat().getVersion(),
                source->getWidth(), source->getHeight(), source->getNumLevels());
    std::printf("  georeferencing: first pixel centre E %.1f N %.1f, %.1f x %.1f m pixels\n", g.getULeft().x,
                g.getULeft().y, g.getXres(), g.getYres());

    // Navigate: a 480 x 320 view, focused on the river bend, then one step closer and a pan.
    ImageNavigator nav(source);
    printView("start (coarsest)", nav);
    nav.resize(480, 320, Rect::UpperLeft);
    ImageNavigator::ImageRect bend;
    bend.ul = _point<double>(0.30, 0.30, 0);
    bend.lr = _point<double>(0.55, 0.60, 0);
    const bool fits = nav.focus(bend);
    printView(fits ? "focused (fits)" : "focused (too large)", nav);
    nav.zoomBy(1);
    nav.panBy(-60, 25);
    printView("zoomed in, panned", nav);
    // The point is counted from the view's own corner: (240, 160) in a 480 x 320 view.
    const _point<double> centre = CoordUtils::localToGeo(_point<int>(nav.getWidth() / 2, nav.getHeight() / 2, 0), nav);
    std::printf("  view centre on the map: E %.1f N %.1f\n", centre.x, centre.y);

    // Decode with progress, strip by strip.
    ImageBuffer buffer;
    // Set before loading, because decode reports and polls once per strip: 320 rows make 20 steps
    // of 5 percent.
    buffer.setStripHeight(16);
    nav.setStatusMethod(showProgress);
    nav.loadImage(buffer);
    const std::string failure = writePpm(output, buffer);
    if (!failure.empty()) {
      std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), failure.c_str());
      return 1;
    }
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, which the handler for the
    // library's Exception is not written for.
    std::printf("wrote %s (%d x %d)\n", std::filesystem::absolute(output, ignored).c_str(),
                buffer.getBounds().getWidth(), buffer.getBounds().getHeight());

    // A decode stopped by the application part-way through.
    pollsLeft = 5;
    // Drops the progress bar, so the second decode prints only its closing message.
    nav.setStatusMethod(nullptr);
    nav.setInterruptMethod(stopWhenCountedDown);
    ImageBuffer stopped;
    stopped.setStripHeight(16);
    // Caught here rather than outside, so that a requested stop still leads to the clean-up below
    // and a return of 0.
    try {
      nav.loadImage(stopped);
    } catch (const Interrupt& e) {
      std::printf("second decode stopped after 5 strips: %s\n", e.what());
      stopped.end();
    }
  } catch (const Exception& e) {
    // what() is tested because a null pointer must not reach %s.
    std::fprintf(stderr, "error: %s\n", e.what() ? e.what() : "(no text)");
    return 1;
  }
  // By now the try block has ended and destroyed the navigator, source and buffers, so the
  // registries are emptied after their users are gone.
  ImageSourceImpRegistry::clear();
  DefaultTransformerRegistry::clear();
  return 0;
}
