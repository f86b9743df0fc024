// The colour model of pixel data and how many samples make one pixel.
#pragma once

#include <cstdint>
#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A colour scheme and its number of samples (bands) per pixel. A plain value.
class VD_API ColorSpace {
 public:
  /// Stored as a 32-bit number: any value is valid; unnamed ones print as "Unknown" or "User Defined".
  enum Scheme : int32_t {
    RGB = 0,
    CMYK = 2,
    Grayscale = 3,
    RGBK = 4,
    YIQ = 10,
    YIQK = 11,
    Elevation = 2000,
    Multispectral = 3000,
    UserDefinedFirst = 50001,  ///< applications number their own schemes from here ...
    UserDefinedLast = 99998,   ///< ... up to here
  };

  /// Scheme -1 ("Unknown") with no samples.
  ColorSpace();
  /// The scheme's usual number of samples: 3 for RGB, YIQ; 4 for CMYK, RGBK, YIQK; 1 for Grayscale;
  /// 0 for every other scheme.
  ColorSpace(Scheme s);
  /// Both values as given, unchecked.
  ColorSpace(Scheme s, int samplesPerPixel);
  ColorSpace(const ColorSpace&) = default;
  ColorSpace& operator=(const ColorSpace&) = default;

  Scheme scheme() const { return schemeValue; }
  int samplesPerPixel() const { return sampleCount; }

  bool operator==(const ColorSpace& o) const { return schemeValue == o.schemeValue && sampleCount == o.sampleCount; }
  bool operator!=(const ColorSpace& o) const { return !(*this == o); }
  /// The scheme alone: ColorSpace(RGB, 4) == RGB.
  bool operator==(Scheme s) const { return schemeValue == s; }
  bool operator!=(Scheme s) const { return schemeValue != s; }
  /// By scheme, then by samples per pixel, both as signed numbers.
  bool operator<(const ColorSpace& o) const;

  /// The scheme's name, a constant text.
  const char* c_str() const;
  std::string toString() const { return c_str(); }

 private:
  Scheme schemeValue;
  int32_t sampleCount;
};

}  // namespace Vandrel
