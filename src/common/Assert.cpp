/*
 * Builds the text of a failed assertion and shows it in a dialog, on the debug output or on
 * stderr. The display overloads that take a text and title turn null into empty text and end in
 * report, which picks the channel; UTF-16 input becomes UTF-8 on the way. An Assert composes its
 * message once, in the constructor, and display only reads it.
 */
#include <vandrel/common/Assert.h>

#include <csignal>
#include <cstdio>

#include "platform/platform.h"

namespace Vandrel {

namespace {

const char kSeparator[] = "\n--------------------------------------\n";

std::string reportText(const std::string& text, const std::string& title) {
  return kSeparator + title + "\n" + text + kSeparator;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(const unsigned short* s) {
  std::string out;
  if (s == nullptr) return out;
  for (; *s != 0; ++s) {
    unsigned long c = *s;
    // A surrogate pair encodes one character in two units: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, written below as F0 9F 98 80. At worst s[1] is the terminator, which
    // fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void report(const std::string& text, const std::string& title, Assert::DisplayMode mode) {
  const std::string reportStr = reportText(text, title);
  switch (mode) {
    case Assert::Dialog:
      // Ignore leaves no trace in the debug output, while NoPrompt falls back to it so that the
      // failure is still recorded.
      switch (platform::askAbortRetryIgnore(title, text)) {
        case platform::DialogChoice::Abort:
          std::raise(SIGABRT);
          // Still alive (the signal was handled): go on as after Retry, without the break.
          platform::debugOutput(reportStr);
          return;
        case platform::DialogChoice::Retry:
          platform::debugBreak();
          platform::debugOutput(reportStr);
          return;
        case platform::DialogChoice::Ignore: return;
        case platform::DialogChoice::NoPrompt: platform::debugOutput(reportStr); return;
      }
      return;
    case Assert::DebugOutput: platform::debugOutput(reportStr); return;
    case Assert::StandardError:
      std::fputs(reportStr.c_str(), stderr);
      std::fflush(stderr);
      return;
  }
}

}  // namespace

Assert::Assert(const char* first, const char* second, int line) {
  char lineText[16];
  // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so it fits.
  std::snprintf(lineText, sizeof lineText, "%d", line);
  // For "x > 0", "a.cpp" and 12 the message is "x > 0\na.cpp\nLine: 12"; a null part leaves its
  // line empty.
  message = std::string(first ? first : "") + "\n" + (second ? second : "") + "\nLine: " + lineText;
}

Assert::~Assert() = default;

void Assert::display(DisplayMode mode) const { display(message.c_str(), "Assertion failure!", mode); }

void Assert::display(const char* text, const char* title, DisplayMode mode) {
  report(text ? text : "", title ? title : "", mode);
}

void Assert::display(const unsigned short* text, const unsigned short* title, DisplayMode mode) {
  report(toUtf8(text), toUtf8(title), mode);
}

}  // namespace Vandrel
