// The clipboard: a text store shared by the threads of the process. One thread at a time opens it;
// only that thread may change or read it until it closes it again.
#pragma once

#include <string>

namespace Vandrel::platform {

/// False while another thread has it open.
bool openClipboard(void* owner);
/// Closes it when the calling thread has it open.
void closeClipboard();
/// These do nothing (false) unless the calling thread has the clipboard open.
bool emptyClipboard();
bool setClipboardText(const std::string& text);
/// False when there is no text as well.
bool getClipboardText(std::string& text);

}  // namespace Vandrel::platform
