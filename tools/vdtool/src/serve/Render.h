#pragma once
// Pixels for tiles and previews: a window of one level decoded into 8-bit gray, gray + alpha, RGB
// or RGBA, with a choice of bands and a linear stretch for data that is not 8-bit, and the
// result encoded as PNG, JPEG or WebP in memory.

#include <cstdint>
#include <string>
#include <vector>

#include <vandrel/vd_common.h>

namespace vdtool {

/// An 8-bit image in memory: rows of width * channels bytes, channels 1 to 4 (gray, gray + alpha,
/// RGB, RGBA).
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  uint8_t* row(int y) { return pixels.data() + size_t(y) * width * channels; }
  const uint8_t* row(int y) const { return pixels.data() + size_t(y) * width * channels; }
};

/// How a source's samples become display values.
struct Style {
  std::vector<int> bands;  ///< from 1; one (gray) or three (RGB); empty: the image's own
  bool rescale = false;    ///< stretch [low, high] onto 0..255
  double low = 0, high = 255;
  bool nearest = false;  ///< map tiles take the nearest pixel rather than blending four
};

/// What the image shows by default: its bands as gray, gray + alpha, RGB or RGBA (palettes
/// expanded), stretched over [low, high] when its samples are not 8-bit.
struct Display {
  int samples = 0;             ///< of the source
  bool palette = false;        ///< indices through a colour table
  bool alpha = false;          ///< the last sample is opacity
  bool eightBit = true;        ///< UInt8 samples
  double low = 0, high = 255;  ///< stretch for other samples (the data's range at a coarse level)
  bool hasNoData = false;      ///< pixels whose first band holds noData are transparent
  double noData = 0;
};

Display displayOf(Vandrel::SmartPointer<Vandrel::ImageSource> source);

/// Decodes the window (x, y, w, h) of the level into a raster; with alpha, nodata pixels get
/// opacity 0 (and the raster an alpha channel). callbacks may interrupt.
Raster renderWindow(Vandrel::SmartPointer<Vandrel::ImageSource> source, const Display& display, const Style& style,
                    int level, int x, int y, int w, int h,
                    Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks> callbacks, bool alpha = false);

/// The raster with an alpha channel (opaque where it had none).
Raster withAlpha(const Raster& raster);

/// The raster at another size, each pixel the nearest of the source.
Raster resizeNearest(const Raster& raster, int width, int height);

/// The sample values of one pixel of level 0, as numbers.
std::vector<double> pixelValues(Vandrel::SmartPointer<Vandrel::ImageSource> source, int x, int y);

/// PNG ("png"), JPEG ("jpg", quality 1..100) or WebP ("webp") bytes of the raster, through the
/// registered writers (JPEG drops an alpha channel). Exception when no writer takes the format.
std::string encodeRaster(const Raster& raster, const std::string& format, int quality = 85);

}  // namespace vdtool
