#pragma once
// Colour-scheme conversions on planes of working values (one array per band), in the units of the
// destination: `full` is its full value. Every scheme goes to and from RGB; the formulas are listed
// in StandardTransformers.h.

#include <vandrel/image/ColorSpace.h>

namespace Vandrel {
namespace Transforms {

/// Planes of n working values: in for the source's bands, out for the destination's, rgb for the
/// three bands in between.
template <class W>
struct Planes {
  W* const* in;
  W* const* out;
  W* rgb[3];
  int n;
  W full;
};

/// Converts in (of scheme src) into out (of scheme dest); both must be colour schemes that the set
/// converts, and differ.
template <class W>
void convertColour(ColorSpace::Scheme dest, ColorSpace::Scheme src, const Planes<W>& p);

}  // namespace Transforms
}  // namespace Vandrel
