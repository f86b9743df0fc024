#pragma once
// Coordinates from one CRS to another through PROJ, in the order rasters use (easting or
// longitude first, whatever the CRS's definition says).

#include <cstddef>
#include <memory>

#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// A transformation between two CRSs, PROJ's best one for the whole area of use. One object is
/// used by one thread at a time (the calls lock it); make one per thread for heavy use.
class VD_SUPPORT_API CoordinateTransform {
 public:
  /// Exception naming both CRSs when PROJ knows no way between them (or either is empty).
  CoordinateTransform(const Crs& from, const Crs& to);
  ~CoordinateTransform();
  CoordinateTransform(const CoordinateTransform&) = delete;
  CoordinateTransform& operator=(const CoordinateTransform&) = delete;

  /// Transforms n points in place, x[i] and y[i]; a point PROJ cannot transform becomes
  /// infinity in both. Returns how many were transformed.
  size_t forward(double* x, double* y, size_t n) const;
  size_t inverse(double* x, double* y, size_t n) const;
  /// One point; false (and the point unchanged) when it cannot be transformed.
  bool forward(double& x, double& y) const;
  bool inverse(double& x, double& y) const;

 private:
  struct Proj;
  std::unique_ptr<Proj> proj;
};

}  // namespace Support
}  // namespace Vandrel
