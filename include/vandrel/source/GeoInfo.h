// Georeferencing of a pixel grid: an affine model in the manner of a world file.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>

namespace Vandrel {

/// Ties pixels to map coordinates: the centre of pixel (i, j) lies at
/// (uLeft.x + xres * i, uLeft.y - yres * j). The map's y axis points up, so a positive yres means
/// map y decreases down the image. The rotation terms are stored and copied, never used.
class VD_API GeoInfo {
 public:
  GeoInfo() = default;
  /// Note the order: xres first, although yres is the first field.
  GeoInfo(double xres, double yres, _point<double> uLeft, double xrot, double yrot);
  GeoInfo(const GeoInfo&) = default;
  GeoInfo& operator=(const GeoInfo&) = default;
  virtual ~GeoInfo();

  double getXres() const { return xres; }
  double getYres() const { return yres; }
  /// The map position of the centre of the upper-left pixel.
  const _point<double>& getULeft() const { return uLeft; }
  double getXrot() const { return xrot; }
  double getYrot() const { return yrot; }

  void setXres(double v) { xres = v; }
  void setYres(double v) { yres = v; }
  void setULeft(_point<double> p) { uLeft = p; }
  void setXrot(double v) { xrot = v; }
  void setYrot(double v) { yrot = v; }

  /// Every one of the seven numbers compares equal (so a NaN never does).
  bool operator==(const GeoInfo& o) const;
  bool operator!=(const GeoInfo& o) const { return !(*this == o); }

 private:
  double yres = 0.0;
  double xres = 0.0;
  _point<double> uLeft;
  double xrot = 0.0;
  double yrot = 0.0;
};

}  // namespace Vandrel
