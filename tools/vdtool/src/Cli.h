#pragma once
// What the subcommands of vdtool share: exit codes, errors, arguments, progress and interruption.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <vandrel/vd_common.h>

namespace vdtool {

/// Exit codes, documented in the usage text.
enum Exit { kOk = 0, kInputError = 1, kUsageError = 2, kOutputError = 3, kInterrupted = 130, kTerminated = 143 };

/// A failure with its exit code; main prints the one line and exits with the code.
struct Failure : std::runtime_error {
  Failure(Exit code, const std::string& what) : std::runtime_error(what), code(code) {}
  Exit code;
};

[[noreturn]] inline void usageError(const std::string& what) { throw Failure(kUsageError, what); }

/// Options and positional arguments of one subcommand. Flags take no value; every other option
/// takes one (as "--name value" or "--name=value"); a repeated option may be given several times.
class Args {
 public:
  Args(const std::vector<std::string>& argv, const std::vector<std::string>& flags,
       const std::vector<std::string>& valued, const std::vector<std::string>& repeated = {});
  bool has(const std::string& name) const { return values.count(name) != 0 || lists.count(name) != 0; }
  /// Every value of a repeated option, in the order given.
  std::vector<std::string> getAll(const std::string& name) const;
  std::string get(const std::string& name, const std::string& fallback = "") const;
  int getInt(const std::string& name, int fallback, int min, int max) const;
  /// A comma-separated list of exactly n numbers.
  std::vector<double> getNumbers(const std::string& name, size_t n) const;
  const std::vector<std::string>& positional() const { return rest; }

 private:
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
  std::vector<std::string> rest;
};

/// The progress bar on standard error and Ctrl-C, shared by every decode of the process.
class Console {
 public:
  /// Shows the bar when standard error is a terminal, unless forced either way.
  static void setup(bool quiet, bool progress);
  /// Installs the SIGINT and SIGTERM handler: the next poll of the running decode, or of a network
  /// wait, stops it; a second signal ends the process at once. Ignores SIGXFSZ.
  static void catchInterrupts();
  static bool interrupted();
  /// 130 after SIGINT, 143 after SIGTERM.
  static Exit interruptedExit();
  /// Callbacks for a decode labelled `what`.
  static Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks> callbacks(const std::string& what);
  static void done();
};

/// Opens the input by path or URL; a failure is an input error naming it.
Vandrel::SmartPointer<Vandrel::ImageSource> openInput(const std::string& path);

/// A path or URL as vdtool prints it: without user, password and secret query items.
std::string shownName(const std::string& pathOrUrl);

/// The text of a library exception, never empty.
std::string textOf(const Vandrel::Exception& e);

int runInfo(const std::vector<std::string>& argv);
int runExtract(const std::vector<std::string>& argv);
int runConvert(const std::vector<std::string>& argv);
int runWarp(const std::vector<std::string>& argv);
int runTags(const std::vector<std::string>& argv);
int runFormats(const std::vector<std::string>& argv);
int runServe(const std::vector<std::string>& argv);
int runTiles(const std::vector<std::string>& argv);

/// What `vdtool info --json` prints for the source, shown as `shown`.
std::string infoJson(Vandrel::SmartPointer<Vandrel::ImageSource> source, const std::string& shown);

extern const char* const kInfoUsage;
extern const char* const kExtractUsage;
extern const char* const kConvertUsage;
extern const char* const kWarpUsage;
extern const char* const kTagsUsage;
extern const char* const kFormatsUsage;
extern const char* const kServeUsage;
extern const char* const kTilesUsage;

}  // namespace vdtool
