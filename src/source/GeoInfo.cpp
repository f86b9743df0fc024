/*
 * Holds an image's pixel size, rotation values and upper-left position. Equality compares each of
 * them exactly, without tolerance, so a rounding difference makes two objects unequal.
 */
#include <vandrel/source/GeoInfo.h>

namespace Vandrel {

GeoInfo::GeoInfo(double xres_, double yres_, _point<double> uLeft_, double xrot_, double yrot_)
    : yres(yres_), xres(xres_), uLeft(uLeft_), xrot(xrot_), yrot(yrot_) {}

GeoInfo::~GeoInfo() = default;

bool GeoInfo::operator==(const GeoInfo& o) const {
  return xres == o.xres && yres == o.yres && uLeft.x == o.uLeft.x && uLeft.y == o.uLeft.y && uLeft.z == o.uLeft.z &&
         xrot == o.xrot && yrot == o.yrot;
}

}  // namespace Vandrel
