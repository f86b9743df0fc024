/*
 * Wraps the platform clipboard calls in an object whose destructor closes the clipboard, whether
 * or not open succeeded. Inserting a null text does nothing.
 */
#include <vandrel/util/ClipBoard.h>

#include "platform/platform.h"

namespace Vandrel {

ClipBoard::~ClipBoard() { close(); }

bool ClipBoard::open(HWND owner) { return platform::openClipboard(owner); }

void ClipBoard::close() { platform::closeClipboard(); }

void ClipBoard::clear() { platform::emptyClipboard(); }

void ClipBoard::insert(const char* text) {
  if (text != nullptr) platform::setClipboardText(text);
}

std::string ClipBoard::extractText() {
  std::string text;
  platform::getClipboardText(text);
  return text;
}

}  // namespace Vandrel
