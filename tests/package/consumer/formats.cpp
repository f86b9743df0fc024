// The README's example: level 2 of any image the formats read, streamed into a PNG file with its
// georeferencing. Run as `formats_consumer IN OUT.png`; without arguments it makes a small image
// first. The package checks build it against installed files, through CMake and pkg-config.
#include <vandrel/formats.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/vd_common.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace Vandrel;

int main(int argc, char** argv) {
  std::string in = argc > 1 ? argv[1] : "consumer.pgm", out = argc > 2 ? argv[2] : "consumer.png";
  if (argc <= 1) {
    std::ofstream small(in, std::ios::binary);
    small << "P5\n16 12\n255\n" << std::string(16 * 12, '\x7f');
  }
  try {
    // Every format and the standard transformers; then any path or URL opens.
    registerStandardFormats();
    SmartPointer<ImageSource> source = openImage(in);

    // Level 2 (or the last) of the whole image, streamed into a PNG file strip by strip.
    ImageNavigator nav(source);
    const int level = std::min(2, source->getNumLevels() - 1);
    if (nav.isZoomable()) nav.setLevel(level);
    const std::array<int, 2> size = Support::levelSize(*source, level);
    nav.setSupport(ImageNavigator::Rect(_point<int>(0, 0), _point<int>(size[0] - 1, size[1] - 1)));
    WriteRequest request;
    request.transform = Support::AffineTransform::ofNavigator(nav);   // a world file beside the PNG
    request.crs = Support::Crs::fromMetadata(source->getMetadata());  // and its .prj
    std::unique_ptr<ImageBuffer> png = createWriter(out, request);
    png->setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8));
    nav.loadImage(*png);  // begins, fills and ends the fill: the file appears, complete, at the end
    std::printf("wrote %s: %d x %d\n", out.c_str(), size[0], size[1]);
  } catch (const Exception& e) {  // not a std::exception: catch it to see why
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
