#include <vandrel/support/Cancel.h>

#include <utility>
#include <vector>

namespace Vandrel {
namespace Support {

namespace {
thread_local CancelScope* innermost = nullptr;
}  // namespace

CancelScope::CancelScope(std::function<bool()> check) : check(std::move(check)), outer(innermost) { innermost = this; }

CancelScope::~CancelScope() { innermost = outer; }

bool CancelScope::requested() {
  for (const CancelScope* s = innermost; s; s = s->outer)
    if (s->check && s->check()) return true;
  return false;
}

std::function<bool()> CancelScope::current() {
  if (!innermost) return {};
  // Copies of the checks, so the callable outlives the scopes it was taken from.
  std::vector<std::function<bool()>> checks;
  for (const CancelScope* s = innermost; s; s = s->outer)
    if (s->check) checks.push_back(s->check);
  if (checks.empty()) return {};
  return [checks = std::move(checks)] {
    for (const auto& c : checks)
      if (c()) return true;
    return false;
  };
}

}  // namespace Support
}  // namespace Vandrel
