#pragma once
// What one transform does, decided from the layouts, windows and tables, and the row walk that
// every path shares.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vandrel/image/ColorSpace.h>

#include "Colour.h"
#include "Layout.h"

namespace Vandrel {
namespace Transforms {

struct Plan {
  ColorSpace::Scheme srcScheme = ColorSpace::RGB;   // the table's when the source is an index image
  ColorSpace::Scheme destScheme = ColorSpace::RGB;  // likewise for the destination
  bool colour = false;                              // the schemes differ
  bool windowed = false;
  float window = 0;
  float level = 0;
};

/// Calls body(sourceRow, destinationRow) for each row of the block. A row whose start is not
/// aligned for its sample type is staged in an aligned copy (the destination's copied back after).
template <class Body>
void forEachRow(const Layout& s, const Layout& d, std::vector<double>& srcStage, std::vector<double>& destStage,
                Body&& body) {
  unsigned char* out = const_cast<unsigned char*>(d.data);
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* from = s.data + y * s.rowBytes;
    unsigned char* to = out + y * d.rowBytes;
    const bool stageFrom = reinterpret_cast<std::uintptr_t>(from) % static_cast<std::uintptr_t>(s.bytesPerSample) != 0;
    const bool stageTo = reinterpret_cast<std::uintptr_t>(to) % static_cast<std::uintptr_t>(d.bytesPerSample) != 0;
    if (stageFrom) {
      srcStage.resize(s.rowReach / sizeof(double) + 1);
      std::memcpy(srcStage.data(), from, s.rowReach);
      from = reinterpret_cast<const unsigned char*>(srcStage.data());
    }
    if (stageTo) {
      destStage.resize(d.rowReach / sizeof(double) + 1);
      std::memcpy(destStage.data(), to, d.rowReach);
      body(from, reinterpret_cast<unsigned char*>(destStage.data()));
      std::memcpy(to, destStage.data(), d.rowReach);
    } else {
      body(from, to);
    }
  }
}

}  // namespace Transforms
}  // namespace Vandrel
