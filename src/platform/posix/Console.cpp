/*
 * Writes debug text, stops in a debugger and asks an abort/retry/ignore question. An installed
 * hook replaces the standard error output or the terminal prompt entirely. The hooks are atomic
 * pointers loaded once per call, so they can be swapped while other threads call in.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Vandrel::platform {

namespace {

std::atomic<DialogHook> dialogHook{nullptr};
std::atomic<OutputHook> outputHook{nullptr};

void writeAll(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round sends the last
    // 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The prefix is 10 characters long and atoi skips the tab after it: a value of 0 means no
  // tracer, 4711 means that process is tracing.
  while (std::getline(status, line))
    if (line.compare(0, 10, "TracerPid:") == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

DialogChoice terminalPrompt(const std::string& title, const std::string& body) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return DialogChoice::NoPrompt;
  writeAll(fd, "\n" + title + "\n" + body + "\n");
  DialogChoice choice = DialogChoice::NoPrompt;
  for (int tries = 0; tries < 5 && choice == DialogChoice::NoPrompt; ++tries) {
    writeAll(fd, "(A)bort, (R)etry or (I)gnore? ");
    char answer[64];
    const ssize_t n = ::read(fd, answer, sizeof answer);
    // End of input or a read error stops the asking, and the caller gets NoPrompt, as after five
    // unusable answers.
    if (n <= 0) break;
    // The first character decides, in either case: "r" and "Retry" both give Retry.
    switch (std::tolower(static_cast<unsigned char>(answer[0]))) {
      case 'a': choice = DialogChoice::Abort; break;
      case 'r': choice = DialogChoice::Retry; break;
      case 'i': choice = DialogChoice::Ignore; break;
      default: break;
    }
  }
  ::close(fd);
  return choice;
}

}  // namespace

void debugOutput(const std::string& utf8) {
  if (OutputHook hook = outputHook.load()) {
    hook(utf8);
    return;
  }
  writeAll(STDERR_FILENO, utf8);
}

void debugBreak() {
  // Without a debugger to catch it, SIGTRAP would by default end the process.
  if (debuggerAttached()) ::raise(SIGTRAP);
}

DialogChoice askAbortRetryIgnore(const std::string& title, const std::string& body) {
  if (DialogHook hook = dialogHook.load()) return hook(title, body);
  return terminalPrompt(title, body);
}

void setDialogHook(DialogHook hook) { dialogHook.store(hook); }

void setDebugOutputHook(OutputHook hook) { outputHook.store(hook); }

}  // namespace Vandrel::platform
