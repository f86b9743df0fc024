// Writes the sample image the README's main job shows: a synthetic, georeferenced terrain of
// 6000 x 4000 pixels (10 m pixels in UTM zone 33 north) as a cloud-optimized GeoTIFF with
// overviews, through the library's own TIFF writer.
//
//   vdtool_sample OUT.tif [WIDTH HEIGHT [COMPRESSION]]
//
// Other sizes and compressions (none, deflate, ...) make the fixtures of the side-by-side benchmarks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/vd_common.h>

#include "Terrain.h"

using namespace Vandrel;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: vdtool_sample OUT.tif [WIDTH HEIGHT [COMPRESSION]]\n");
    return 2;
  }
  const int width = argc >= 4 ? std::atoi(argv[2]) : 6000;
  const int height = argc >= 4 ? std::atoi(argv[3]) : 4000;
  if (width < 1 || height < 1 || width > 1000000 || height > 1000000) {
    std::fprintf(stderr, "vdtool_sample: WIDTH and HEIGHT must be 1 to 1000000\n");
    return 2;
  }
  try {
    registerStandardFormats();
    WriteRequest request;
    request.options["compress"] = argc == 5 ? argv[4] : "deflate";
    request.options["cog"] = "yes";
    request.transform = Support::AffineTransform(10.0, 0.0, 500000.0, 0.0, -10.0, 5000000.0);
    request.crs = Support::Crs::fromEpsg(32633);
    request.tags[Tiff::Keys::kDescription] = "Synthetic terrain: hills, a river and a 5 km grid";
    std::unique_ptr<ImageBuffer> out = createWriter(argv[1], request);
    const ImageBufferInfo rgb(ImageBufferInfo::Interleaved, ColorSpace::RGB, ImageBufferInfo::UInt8);
    out->setProperties(rgb);
    out->resize(_dimension<int>(width, height));
    out->begin();
    std::vector<unsigned char> rows;
    while (out->hasMoreStrips()) {
      const auto strip = out->getCurrentStripRect();
      const int h = strip.getHeight();
      rows.resize(static_cast<size_t>(width) * 3 * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x)
          terrain::colour(x, strip.ul.y + y, &rows[(static_cast<size_t>(y) * width + x) * 3]);
      out->load(rows.data(), _dimension<int>(width, h), width * 3, rgb, _point<int>(0, 0, 0));
      out->nextStrip();
    }
    out->end();
  } catch (const Exception& e) {
    std::fprintf(stderr, "vdtool_sample: %s\n", e.what() ? e.what() : "unknown error");
    return 1;
  }
  return 0;
}
