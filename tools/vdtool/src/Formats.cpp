// vdtool formats: the readers and writers of this build, with the writers' creation options.
#include <cstdio>
#include <string>

#include <vandrel/formats.h>

#include "Cli.h"

using namespace Vandrel;

namespace vdtool {

// Prints the library's format tables as plain text. runFormats first refuses stray arguments, then
// lists each reader with its suffixes, then each writer with its suffixes, help and creation
// options. The rows come from readerFormats and writerFormats, so nothing here names a format.
const char* const kFormatsUsage =
    "usage: vdtool formats\n"
    "\n"
    "Lists the formats read (found by suffix, else by their first bytes) and written (chosen by the\n"
    "output's suffix), with each writer's creation options: name, values taken, default and help.\n"
    "Give them to extract and convert as --co NAME=VALUE.\n";

namespace {

// The dot is added here, so suffixes come without one: "tif" and "tiff" give ".tif .tiff". An
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& suffixes) {
  std::string s;
  for (const std::string& x : suffixes) s += (s.empty() ? "." : " .") + x;
  return s;
}

}  // namespace

int runFormats(const std::vector<std::string>& argv) {
  Args args(argv, {}, {});
  if (!args.positional().empty()) usageError("formats takes no arguments");
  std::printf("readers:\n");
  for (const ReaderSpec& r : readerFormats()) std::printf("  %-10s %s\n", r.name.c_str(), joined(r.suffixes).c_str());
  std::printf("\nwriters:\n");
  for (const WriterSpec& w : writerFormats()) {
    std::printf("  %-10s %s  %s\n", w.name.c_str(), joined(w.suffixes).c_str(), w.help.c_str());
    for (const OptionSpec& o : w.options) {
      const std::string values = o.values() + (o.defaultValue.empty() ? "" : "; default " + o.defaultValue);
      // The empty 12-wide field puts the values under the help text.
      std::printf("      %-12s %s\n      %-12s (%s)\n", o.name.c_str(), o.help.c_str(), "", values.c_str());
    }
  }
  return kOk;
}

}  // namespace vdtool
