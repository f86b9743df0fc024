#pragma once
// Messages an outside library reports on one handle, kept for the exception that follows.

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// One per handle of an outside library: its error and warning callbacks add here instead of
/// printing, and the plug-in carries text() into the exception it throws. Keeps the last 16
/// messages of at most 400 characters each. Safe from several threads.
class VD_SUPPORT_API ErrorLog {
 public:
  void add(const std::string& message);
  /// printf-style, for C libraries' va_list handlers; module (may be null) goes first.
  void addv(const char* module, const char* format, va_list args);
  /// The messages joined by "; ", empty when there are none.
  std::string text() const;
  bool empty() const;
  void clear();
  /// text, then " (" + messages + ")" when there are messages.
  std::string annotate(const std::string& text) const;

 private:
  mutable std::mutex lock;
  std::vector<std::string> messages;
};

}  // namespace Support
}  // namespace Vandrel
