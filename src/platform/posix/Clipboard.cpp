/*
 * Keeps one text slot inside the process, which a thread has to open before it can empty, fill or
 * read it. Opening records the caller's thread identifier, and the other calls compare it with
 * their own caller's and refuse on a mismatch. The mutex covers a single call; the claim from open
 * to close rests on the opener field.
 */
#include "platform/Clipboard.h"

#include <cstdint>
#include <mutex>

#include "platform/Threads.h"

namespace Vandrel::platform {

namespace {

struct Store {
  std::mutex lock;
  uint32_t opener = 0;  // thread that has it open, 0 when closed
  // Tells a stored empty string from no text: reading succeeds for the first and fails for the
  // second.
  bool hasText = false;
  std::string text;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

// The owner window only matters for messages between windows, which the store has none of.
bool openClipboard(void*) {
  Store& s = store();
  const uint32_t self = currentThreadId();
  std::lock_guard<std::mutex> g(s.lock);
  // A second open by the same thread succeeds but is not counted, so one close ends the claim.
  if (s.opener != 0 && s.opener != self) return false;
  s.opener = self;
  return true;
}

void closeClipboard() {
  Store& s = store();
  const uint32_t self = currentThreadId();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.opener != self) return;
  s.opener = 0;
}

bool emptyClipboard() {
  Store& s = store();
  const uint32_t self = currentThreadId();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.opener != self) return false;
  s.hasText = false;
  s.text.clear();
  return true;
}

bool setClipboardText(const std::string& text) {
  Store& s = store();
  const uint32_t self = currentThreadId();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.opener != self) return false;
  s.text = text;
  s.hasText = true;
  return true;
}

bool getClipboardText(std::string& text) {
  Store& s = store();
  const uint32_t self = currentThreadId();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.opener != self || !s.hasText) return false;
  text = s.text;
  return true;
}

}  // namespace Vandrel::platform
