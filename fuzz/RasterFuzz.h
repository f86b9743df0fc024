// What every raster reading fuzzer does with a source opened from fuzzed bytes: list it, then
// decode a few windows of a few levels through an ordinary buffer.
#pragma once

#include <algorithm>

#include <vandrel/common/Exception.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>

#include "../tests/support/Decode.h"
#include "../tests/support/TestTransformers.h"

namespace fuzzing {

inline void installCopier() {
  static const bool installed = [] {
    Vandrel::DefaultTransformerRegistry::setIdentityFactory(new vdtest::IdentityFactory(vdtest::copying()));
    return true;
  }();
  (void)installed;
}

inline void decode(Vandrel::ImageSourceImp& source, int level, const Vandrel::ImageDecoder::Rect& window) {
  (void)vdtest::decodeWindow(source, window, level);
}

/// Decodes the top-left corner and a window further in, at every level, keeping the work small
/// whatever size the header claims: windows of at most 96 x 96 pixels, rows only down to 4096.
inline void exercise(Vandrel::ImageSourceImp& source) {
  using Rect = Vandrel::ImageDecoder::Rect;
  const Vandrel::MetadataReader* meta = source.getMetadata();
  if (meta) (void)meta->getKeys();
  const int levels = std::min(source.getNumLevels(), 4);
  const Vandrel::_dimension<int> full = source.getDimensions();
  for (int level = 0; level < levels; ++level) {
    int w = full.getWidth(), h = full.getHeight();
    for (int i = 0; i < level; ++i) w = (w + 1) / 2, h = (h + 1) / 2;
    const int cw = std::min(w, 96), ch = std::min(h, 96);
    try {
      decode(source, level, Rect(Vandrel::_point<int>(-3, -2, 0), Vandrel::_point<int>(cw - 1, ch - 1, 0)));
      const int x = std::min(w, 4096) / 2, y = std::min(h, 4096) / 2;
      decode(source, level, Rect(Vandrel::_point<int>(x, y, 0), Vandrel::_point<int>(x + 40, y + 30, 0)));
    } catch (const Vandrel::Exception&) {
      // A damaged level; the others may still decode.
    }
  }
}

}  // namespace fuzzing
