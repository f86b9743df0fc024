// Bounded capture of an outside library's messages.

#include <vandrel/support/ErrorLog.h>

#include <cstdio>

namespace Vandrel {
namespace Support {

namespace {
constexpr size_t kMaxMessages = 16;
constexpr size_t kMaxLength = 400;
}  // namespace

void ErrorLog::add(const std::string& message) {
  std::lock_guard<std::mutex> g(lock);
  // At 16 messages the oldest is dropped to make room, so the latest ones are kept.
  if (messages.size() == kMaxMessages) messages.erase(messages.begin());
  messages.push_back(message.size() > kMaxLength ? message.substr(0, kMaxLength) : message);
}

// vsnprintf cuts the text at 400 characters plus the terminator. add then cuts again with the
// module in front: a prefix of 6 characters costs a full text its last 6.
void ErrorLog::addv(const char* module, const char* format, va_list args) {
  char text[kMaxLength + 1];
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  add(module && *module ? std::string(module) + ": " + text : std::string(text));
}

std::string ErrorLog::text() const {
  std::lock_guard<std::mutex> g(lock);
  std::string out;
  for (const std::string& m : messages) out += (out.empty() ? "" : "; ") + m;
  return out;
}

bool ErrorLog::empty() const {
  std::lock_guard<std::mutex> g(lock);
  return messages.empty();
}

void ErrorLog::clear() {
  std::lock_guard<std::mutex> g(lock);
  messages.clear();
}

std::string ErrorLog::annotate(const std::string& base) const {
  // Taken once, so that the test and the result see the same messages even if another thread adds
  // or clears meanwhile.
  std::string t = text();
  return t.empty() ? base : base + " (" + t + ")";
}

}  // namespace Support
}  // namespace Vandrel
