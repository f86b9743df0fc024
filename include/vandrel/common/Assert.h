// Reports of failed run-time checks: a dialog, the debugger output or the standard error stream.
#pragma once

#include <cstdint>
#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A failed check with the place it failed at. On this platform the dialog is a prompt on the
/// controlling terminal and the debugger output is the standard error stream.
class VD_API Assert {
 public:
  enum DisplayMode : int32_t { Dialog = 0, DebugOutput = 1, StandardError = 2 };

  /// Message: first, a line feed, second, then "\nLine: " and the line number.
  Assert(const char* first, const char* second, int line);
  virtual ~Assert();

  const std::string& what() const { return message; }

  /// Shows the message under the title "Assertion failure!".
  void display(DisplayMode mode) const;

  /// Report text: separator + title + "\n" + text + separator; a null text counts as empty.
  static void display(const char* text, const char* title, DisplayMode mode);
  /// Wide (UTF-16) form; written to the standard error stream as UTF-8.
  static void display(const unsigned short* text, const unsigned short* title, DisplayMode mode);

 private:
  std::string message;
};

}  // namespace Vandrel
