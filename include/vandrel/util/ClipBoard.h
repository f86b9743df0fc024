// Plain text on the clipboard.
#pragma once

#include <string>

#include <vandrel/common/Export.h>
#include <vandrel/util/PlatformTypes.h>

namespace Vandrel {

/// The clipboard is shared by the threads of the process and opened by one thread at a time; only
/// that thread can clear it, put text on it or read it. An object closes it when destroyed.
class VD_API ClipBoard {
 public:
  ClipBoard() = default;
  ~ClipBoard();

  /// False while another thread has it open.
  static bool open(HWND owner);
  static void close();
  static void clear();
  /// Puts a copy of the text (up to its terminating zero) on the clipboard in place of any text
  /// there; null puts nothing. Needs the clipboard open.
  static void insert(const char* text);
  /// The text on the clipboard; empty when there is none or the caller has not opened it.
  static std::string extractText();
};

}  // namespace Vandrel
