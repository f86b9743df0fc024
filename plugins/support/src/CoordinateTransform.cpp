/*
 * Converts coordinates between two reference systems with one PROJ transformation, built once in
 * the constructor from the WKT2 text of both. Array and single-point calls in either direction end
 * in the same locked routine, which works in place and counts the points that came out well. The
 * single-point calls go through the array calls with a count of one.
 */
#include <vandrel/support/CoordinateTransform.h>

#include <cmath>
#include <mutex>
#include <string>

#include <proj.h>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Support {

struct CoordinateTransform::Proj {
  PJ_CONTEXT* context = nullptr;
  PJ* transform = nullptr;
  // A PROJ context and its objects must not be used by two threads at once, so run holds this for
  // the whole batch and its error reset.
  std::mutex lock;
  ~Proj() {
    // The transformation was made in the context, so it has to go first.
    if (transform) proj_destroy(transform);
    if (context) proj_context_destroy(context);
  }
  size_t run(PJ_DIRECTION direction, double* x, double* y, size_t n) {
    std::lock_guard<std::mutex> g(lock);
    // Both arrays are overwritten in place, one double apart; height and time are absent, hence
    // the null pointers with zero counts.
    proj_trans_generic(transform, direction, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
    size_t good = 0;
    for (size_t i = 0; i < n; ++i) {
      // PROJ marks a failed point with HUGE_VAL. Both of its coordinates are then set to infinity,
      // so that no half-converted pair is left, and the point is not counted.
      if (std::isfinite(x[i]) && std::isfinite(y[i]) && x[i] != HUGE_VAL && y[i] != HUGE_VAL) {
        ++good;
      } else {
        x[i] = y[i] = INFINITY;
      }
    }
    // One failed point leaves an error on the transformation, which must not carry over to the
    // next batch.
    proj_errno_reset(transform);
    return good;
  }
};

CoordinateTransform::CoordinateTransform(const Crs& from, const Crs& to) : proj(new Proj) {
  const std::string names = "\"" + (from.name().empty() ? std::string("unknown") : from.name()) + "\" to \"" +
                            (to.name().empty() ? std::string("unknown") : to.name()) + "\"";
  if (from.empty() || to.empty()) throw Exception("no transformation from " + names + ": a CRS is unknown");
  proj->context = proj_context_create();
  if (!proj->context) throw OutOfMemoryException();
  proj_log_level(proj->context, PJ_LOG_NONE);
  PJ* raw = proj_create_crs_to_crs(proj->context, from.toWkt2().c_str(), to.toWkt2().c_str(), nullptr);
  if (!raw)
    throw Exception("no transformation from " + names + ": " +
                    proj_context_errno_string(proj->context, proj_context_errno(proj->context)));
  // Makes x the easting or longitude and y the northing or latitude, whatever axis order the two
  // CRSs define. The result is a new object, so raw is destroyed whether or not this worked.
  proj->transform = proj_normalize_for_visualization(proj->context, raw);
  proj_destroy(raw);
  if (!proj->transform) throw Exception("no transformation from " + names);
}

CoordinateTransform::~CoordinateTransform() = default;

size_t CoordinateTransform::forward(double* x, double* y, size_t n) const { return proj->run(PJ_FWD, x, y, n); }
size_t CoordinateTransform::inverse(double* x, double* y, size_t n) const { return proj->run(PJ_INV, x, y, n); }

bool CoordinateTransform::forward(double& x, double& y) const {
  // Works on copies, so the caller's point is unchanged when false is returned.
  double a = x, b = y;
  if (!forward(&a, &b, 1)) return false;
  x = a, y = b;
  return true;
}

bool CoordinateTransform::inverse(double& x, double& y) const {
  double a = x, b = y;
  if (!inverse(&a, &b, 1)) return false;
  x = a, y = b;
  return true;
}

}  // namespace Support
}  // namespace Vandrel
