#pragma once
// Asking long waits (a network request, a retry's pause) to give up when the work they serve has
// been stopped.

#include <functional>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Installs, for the calling thread and for as long as it lives, a check that says whether the
/// work running there should stop (a decoder's interrupt, a signal flag). Work the thread hands to
/// the shared pool carries the check with it. Scopes nest: the innermost check is asked first,
/// then the ones around it. The check may be called from several threads at once.
class VD_SUPPORT_API CancelScope {
 public:
  explicit CancelScope(std::function<bool()> check);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  /// True when a check installed on this thread asks to stop.
  static bool requested();
  /// The checks of this thread as one callable (empty when there are none), for work that moves to
  /// another thread.
  static std::function<bool()> current();

 private:
  std::function<bool()> check;
  CancelScope* outer;
};

}  // namespace Support
}  // namespace Vandrel
