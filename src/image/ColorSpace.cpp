/*
 * Pairs a colour scheme with a number of samples per pixel, and gives the pair an order and a
 * printable name.
 */
#include <vandrel/image/ColorSpace.h>

namespace Vandrel {

namespace {

int usualSamples(ColorSpace::Scheme s) {
  switch (s) {
    case ColorSpace::RGB:
    case ColorSpace::YIQ: return 3;
    case ColorSpace::CMYK:
    case ColorSpace::RGBK:
    case ColorSpace::YIQK: return 4;
    case ColorSpace::Grayscale: return 1;
    // Other schemes have no usual count, so the caller passes one to the two-argument constructor.
    default: return 0;
  }
}

}  // namespace

ColorSpace::ColorSpace() : schemeValue(static_cast<Scheme>(-1)), sampleCount(0) {}

ColorSpace::ColorSpace(Scheme s) : schemeValue(s), sampleCount(usualSamples(s)) {}

ColorSpace::ColorSpace(Scheme s, int samplesPerPixel) : schemeValue(s), sampleCount(samplesPerPixel) {}

// Orders by scheme first and by sample count only on a tie, so two spaces of one scheme with
// different counts stay distinct keys.
bool ColorSpace::operator<(const ColorSpace& o) const {
  if (schemeValue != o.schemeValue) return static_cast<int32_t>(schemeValue) < static_cast<int32_t>(o.schemeValue);
  return sampleCount < o.sampleCount;
}

const char* ColorSpace::c_str() const {
  switch (schemeValue) {
    case RGB: return "RGB";
    case CMYK: return "CMYK";
    case Grayscale: return "Grayscale";
    case RGBK: return "RGBK";
    case YIQ: return "YIQ";
    case YIQK: return "YIQK";
    case Elevation: return "Elevation";
    case Multispectral: return "Multispectral";
    default: break;
  }
  // Every value in the user range shares one name.
  if (schemeValue >= UserDefinedFirst && schemeValue <= UserDefinedLast) return "User Defined";
  return "Unknown";
}

}  // namespace Vandrel
