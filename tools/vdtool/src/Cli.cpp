/*
 * Turns a command line into options and positional arguments, and gives commands their shared
 * console behaviour: a progress bar, stopping on signals and opening inputs with readable errors.
 * Args sorts the words once in its constructor, and the getters then validate values on demand. A
 * signal only sets a flag, which Progress reports to the running operation when polled and which
 * later selects the exit code. Console::setup() decides whether the bar may be drawn, so it has to
 * run before the first status update.
 */
#include "Cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <vandrel/formats.h>
#include <vandrel/support/FormatRegistry.h>

namespace vdtool {

// Options and positional arguments may be mixed until "--", after which everything is positional.
// A lone "-" is positional too. Parsing relies on usageError() not returning.
Args::Args(const std::vector<std::string>& argv, const std::vector<std::string>& flags,
           const std::vector<std::string>& valued, const std::vector<std::string>& repeated) {
  auto known = [](const std::vector<std::string>& list, const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  bool optionsDone = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (optionsDone || a.size() < 2 || a[0] != '-' || a == "-") {
      rest.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    std::string name = a, value;
    const size_t eq = a.find('=');
    // Only long options accept "=", split at the first one: "--a=b=c" gives name "--a" and value
    // "b=c". A short "-o=x" is looked up whole.
    const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) name = a.substr(0, eq), value = a.substr(eq + 1);
    if (known(flags, name)) {
      if (inlineValue) usageError("option " + name + " takes no value");
      values[name] = "1";
    } else if (known(valued, name) || known(repeated, name)) {
      if (!inlineValue) {
        if (i + 1 >= argv.size()) usageError("option " + name + " needs a value");
        // The next word is taken as it stands, even if it starts with a dash, so negative numbers
        // work as values.
        value = argv[++i];
      }
      // A repeated option collects its values in order; for the others the last one wins.
      if (known(repeated, name))
        lists[name].push_back(value);
      else
        values[name] = value;
    } else {
      usageError("unknown option " + name);
    }
  }
}

std::vector<std::string> Args::getAll(const std::string& name) const {
  const auto it = lists.find(name);
  return it == lists.end() ? std::vector<std::string>() : it->second;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

int Args::getInt(const std::string& name, int fallback, int min, int max) const {
  if (!has(name)) return fallback;
  const std::string text = get(name);
  char* end = nullptr;
  // strtol reports overflow only through errno, which keeps older values unless cleared. The range
  // check comes before the narrowing to int.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < min || v > max)
    usageError(name + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
               text + "\"");
  return static_cast<int>(v);
}

// Reaching text.size() + 1 marks a fully parsed list. For "1,2" start goes 0, 2, 4 and 4 is 3 + 1,
// so it passes; "1,2," stops at 4 on an empty part, short of 5, and is refused, as is empty text.
std::vector<double> Args::getNumbers(const std::string& name, size_t n) const {
  std::vector<double> out;
  const std::string text = get(name);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    if (part.empty() || *end) break;
    out.push_back(v);
    if (comma == std::string::npos) {
      start = text.size() + 1;
      break;
    }
    start = comma + 1;
  }
  if (out.size() != n || start != text.size() + 1)
    usageError(name + " takes " + std::to_string(n) + " numbers separated by commas, not \"" + text + "\"");
  return out;
}

// ---- Console ------------------------------------------------------------------------------------

namespace {

// The signal that asked to stop (SIGINT or SIGTERM), 0 while none has.
volatile std::sig_atomic_t interruptFlag = 0;
bool showBar = false;

void onInterrupt(int signal) {
  // A second signal while the first one is being honoured (a stalled fsync, a long cleanup) ends
  // the process at once; its temporary file is then left for a later run to remove.
  if (interruptFlag != 0) _exit(128 + interruptFlag);
  // Just the flag is set, since little else is allowed in a signal handler. The early exit above
  // gives 130 for SIGINT and 143 for SIGTERM, based on the first signal received.
  interruptFlag = signal;
}

class Progress : public Vandrel::VD_ProcessCallbacks {
 public:
  explicit Progress(std::string what) : label(std::move(what)) {}
  bool hasBeenTerminated() override { return interruptFlag != 0; }
  void updateStatus(float value) override {
    if (!showBar) return;
    // The value is a fraction of 1 and is clamped, because filled must stay within 0 to 30. At 0.5
    // the bar has 15 marks and 15 spaces.
    const int percent = std::clamp(static_cast<int>(value * 100.0f), 0, 100);
    // Redraws only when the whole percentage changes; shown starts at -1 so that 0% is drawn too.
    if (percent == shown) return;
    shown = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label.c_str(), filled, "##############################", 30 - filled,
                 "", percent);
    std::fflush(stderr);
    drawn = true;
  }
  ~Progress() override {
    // Ends the bar's line so later output starts on a fresh one, but only if something was drawn.
    if (drawn) std::fputc('\n', stderr);
  }

 private:
  std::string label;
  int shown = -1;
  bool drawn = false;
};

}  // namespace

// Quiet wins over an explicit progress request; without either, the bar appears only when stderr
// is a terminal.
void Console::setup(bool quiet, bool progress) { showBar = !quiet && (progress || isatty(STDERR_FILENO)); }

void Console::catchInterrupts() {
  struct sigaction sa;
  // Zeroed flags leave out SA_RESTART, so a blocking call can return with EINTR, and the handler
  // stays installed for a second signal.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Past a file size limit a write fails with EFBIG, reported as an output error and cleaned up,
  // instead of the signal killing the process with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool Console::interrupted() { return interruptFlag != 0; }

// Meaningful only once interrupted() is true, as it also yields kInterrupted when no signal has
// arrived.
Exit Console::interruptedExit() { return interruptFlag == SIGTERM ? kTerminated : kInterrupted; }

Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks> Console::callbacks(const std::string& what) {
  return Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks>(new Progress(what));
}

// ---- Shared helpers -----------------------------------------------------------------------------

std::string shownName(const std::string& pathOrUrl) { return Vandrel::Support::displayLocation(pathOrUrl); }

std::string textOf(const Vandrel::Exception& e) {
  const char* t = e.what();
  return t && *t ? t : "unknown error";
}

Vandrel::SmartPointer<Vandrel::ImageSource> openInput(const std::string& path) {
  try {
    Vandrel::SmartPointer<Vandrel::ImageSource> source = Vandrel::openImage(path);
    for (const std::string& text : Vandrel::Support::readerWarnings(source->getMetadata()))
      std::fprintf(stderr, "vdtool: warning: %s: %s\n", shownName(path).c_str(), text.c_str());
    return source;
  } catch (const Vandrel::Interrupt&) {
    // This handler has to precede the general one, so that a cancellation passes through unchanged
    // and is not reported as an input error.
    throw;
  } catch (const Vandrel::Exception& e) {
    std::string text = textOf(e);
    const std::string shown = shownName(path);
    // Adds the name only when the message lacks it, to avoid showing it twice.
    if (text.find(shown) == std::string::npos) text = shown + ": " + text;
    throw Failure(kInputError, text);
  }
}

}  // namespace vdtool
