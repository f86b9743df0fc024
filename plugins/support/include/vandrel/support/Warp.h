#pragma once
// Warping: an image presented in another CRS and grid, streamed strip by strip into any buffer.

#include <vandrel/common/SmartPointer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ProcessCallbacks.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>
#include <vandrel/support/Resample.h>

namespace Vandrel {
namespace Support {

/// What a warp asks for. Only the target CRS is needed; the grid follows from the source.
struct WarpOptions {
  Crs target;
  /// The source's CRS; empty: the one its reader filed in its metadata.
  Crs source;
  /// Target pixel size in target units (both positive), or the grid's size in pixels: at most
  /// one of the two. Neither: square pixels keeping the source's number of pixels along the
  /// diagonal of the footprint.
  double resX = 0, resY = 0;
  int width = 0, height = 0;
  /// Target bounds; unset (all zero): the source's footprint in the target CRS.
  MapBounds bounds;
  /// Nearest, the kernels, and the footprint methods (average, mode, ...) over the source pixels
  /// a target pixel covers.
  Resampling method = Resampling::Nearest;
  /// The value of target pixels outside the source or without a valid source pixel; unset: the
  /// source's nodata value, else 0.
  bool hasNoData = false;
  double noData = 0;
  /// A mask of the source (one band, the source's size, such as a TIFF's internal mask): its
  /// pixels that are 0 are left out of every kernel, as nodata is.
  SmartPointer<ImageSource> mask;
  /// The largest error, in source pixels, of the transformer that interpolates linearly between
  /// exact transforms along each row.
  double maxError = 0.125;
};

/// The target grid: CRS, transform (pixel corner convention) and size.
struct WarpGrid {
  Crs crs;
  AffineTransform transform;
  int width = 0, height = 0;
  /// The source's nodata value or the options', which the target's outside pixels take.
  bool hasNoData = false;
  double noData = 0;
};

/// The grid a warp of source with these options fills. Exception when the source has no
/// georeferencing or CRS, when PROJ knows no way between the CRSs, or when the options are
/// contradictory or give an empty or absurdly large grid (more than 2^31 pixels a side).
VD_SUPPORT_API WarpGrid warpGrid(ImageSource& source, const WarpOptions& options);

/// Fills out (sized grid.width x grid.height, interleaved, with the source's samples, already
/// begun) strip by strip. Each strip's source coordinates come from exact transforms at points
/// along each row refined until linear interpolation between them is within maxError, computed
/// on the shared thread pool with a transformer per worker; the source window the strip reads is
/// decoded once, at the coarsest level that still has at least one source pixel per target pixel
/// (a level the reader synthesizes is skipped for its finer source), so memory follows the strip,
/// not the image. Source nodata samples and the pixels the options' mask masks out are left out
/// of every kernel. The caller ends the fill.
VD_SUPPORT_API void warp(const SmartPointer<ImageSource>& source, const WarpOptions& options, const WarpGrid& grid,
                         ImageBuffer& out,
                         const SmartPointer<VD_ProcessCallbacks>& callbacks = SmartPointer<VD_ProcessCallbacks>());

/// A source that presents source in the grid warpGrid(*source, options) gives, read like a
/// file: the navigator, every writer and the bindings decode any window of it, each window
/// warped as it is decoded (the same pixels as warp()). Its levels halve the grid down to 256
/// pixels a side, each warped from the source level that suits it; its metadata carries the
/// target CRS (kCrsWktKey) and the grid's nodata value ("GDAL::NODATA"); layout, colour table and
/// location are the source's. Exceptions as warpGrid.
VD_SUPPORT_API SmartPointer<ImageSource> warpedSource(const SmartPointer<ImageSource>& source,
                                                      const WarpOptions& options);

}  // namespace Support
}  // namespace Vandrel
