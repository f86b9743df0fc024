// The limits in force, behind a lock so that an application may change them at any time.

#include <vandrel/support/Limits.h>

#include <mutex>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Support {

namespace {

std::mutex& limitsLock() {
  static std::mutex m;
  return m;
}

Limits& current() {
  static Limits l;
  return l;
}

}  // namespace

Limits Limits::get() {
  std::lock_guard<std::mutex> g(limitsLock());
  return current();
}

void Limits::set(const Limits& limits) {
  std::lock_guard<std::mutex> g(limitsLock());
  current() = limits;
}

uint64_t Limits::multiply(uint64_t a, uint64_t b, const std::string& what) {
  if (a != 0 && b > UINT64_MAX / a) throw Exception(what + " too large");
  return a * b;
}

void Limits::check(uint64_t bytes, uint64_t limit, const std::string& what) {
  if (bytes > limit)
    throw Exception(what + " too large: " + std::to_string(bytes) + " bytes (limit " + std::to_string(limit) + ")");
}

}  // namespace Support
}  // namespace Vandrel
