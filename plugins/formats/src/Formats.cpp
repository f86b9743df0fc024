#include <vandrel/formats.h>

#include <mutex>

#ifdef VD_WITH_TRANSFORMS
#include <vandrel/transforms/StandardTransformers.h>
#endif
#ifdef VD_WITH_JPEG2000
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#endif
#ifdef VD_WITH_TIFF
#include <vandrel/tiff/TiffFormat.h>
#endif
#ifdef VD_WITH_PNG
#include <vandrel/png/PngFormat.h>
#endif
#ifdef VD_WITH_JPEG
#include <vandrel/jpeg/JpegFormat.h>
#endif
#ifdef VD_WITH_PPM
#include <vandrel/ppm/PpmFormat.h>
#endif

namespace Vandrel {

void registerStandardFormats() {
  // Each call below is idempotent on its own; the lock keeps concurrent first calls from
  // interleaving their installs in the registries.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
#ifdef VD_WITH_TRANSFORMS
  Transforms::registerStandardTransformers();
#endif
#ifdef VD_WITH_JPEG2000
  Jpeg2000::registerFormat();
#endif
#ifdef VD_WITH_TIFF
  Tiff::registerFormat();
#endif
#ifdef VD_WITH_PNG
  Png::registerFormat();
#endif
#ifdef VD_WITH_JPEG
  Jpeg::registerFormat();
#endif
#ifdef VD_WITH_PPM
  Ppm::registerFormat();
#endif
}

}  // namespace Vandrel
