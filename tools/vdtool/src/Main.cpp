// vdtool: the library's main road at a terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vandrel/formats.h>
#include <vandrel/support/Cancel.h>
#include <vandrel/support/ThreadPool.h>

#include "Cli.h"

namespace {

// Turns the command line into one call of a command's run function, and its outcome into an exit
// code. main walks the arguments once, keeps the global options, finds the command in kCommands
// and passes the rest on. Threads, console, signal handling and formats are set up before the
// command runs. Failures arrive as exceptions at the handlers of main, which print the message
// through scrubbed with the help of rawArgs. A signal noticed by then outranks the failure's own
// message and code.
const char* const kUsage =
    "usage: vdtool [-j N] [--quiet | --progress] COMMAND [ARGS]\n"
    "       vdtool COMMAND --help\n"
    "       vdtool --version\n"
    "\n"
    "commands:\n"
    "  info FILE [--json]            format, size, levels, layout, georeferencing and metadata\n"
    "  extract FILE OUT [options]    write a region or a view of FILE to OUT (.png .jpg .tif .ppm .pgm .raw)\n"
    "  convert IN OUT.tif [options]  convert a whole image to a tiled or cloud-optimized GeoTIFF\n"
    "  tags FILE [--index N]         print the tag metadata block of a file that carries one\n"
    "  serve FILE|URL... [options]   show images in a browser: a viewer, map tiles, DeepZoom tiles\n"
    "  tiles IN OUTDIR [options]     write the map or DeepZoom tiles of IN as a folder tree\n"
    "  formats                       the formats read and written, with the writers' options\n"
    "  warp IN OUT --t-srs CRS [opts] reproject an image onto a grid in another coordinate system\n"
    "\n"
    "FILE may be a path, a file:// URL, or an http(s)://, s3://, gs:// or az:// URL of a cloud-optimized\n"
    "GeoTIFF (object store credentials from the environment: see the README; VD_CACHE_DIR keeps blocks).\n"
    "  -j N          decode and encode with N threads (else VD_NUM_THREADS, else the cores, at most 16)\n"
    "  --quiet       no progress bar\n"
    "  --progress    a progress bar on standard error even when it is not a terminal\n"
    "\n"
    "exit codes: 0 done; 1 the input cannot be opened or read; 2 wrong command line;\n"
    "            3 the output cannot be written; 130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n"
    "            A failed or interrupted command leaves no partial output and any old file of\n"
    "            that name untouched.\n";

// One row for each command. A new command needs a row in kCommands and a line in kUsage, which is
// written by hand.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  // The address of the usage variable, not its text, so the text is read when help is printed and
  // not while the table is initialised.
  const char* const* usage;
};

const Command kCommands[] = {
    {"info", vdtool::runInfo, &vdtool::kInfoUsage},          {"extract", vdtool::runExtract, &vdtool::kExtractUsage},
    {"convert", vdtool::runConvert, &vdtool::kConvertUsage}, {"tags", vdtool::runTags, &vdtool::kTagsUsage},
    {"formats", vdtool::runFormats, &vdtool::kFormatsUsage}, {"serve", vdtool::runServe, &vdtool::kServeUsage},
    {"tiles", vdtool::runTiles, &vdtool::kTilesUsage},       {"warp", vdtool::runWarp, &vdtool::kWarpUsage},
};

// The raw arguments, whose credentials no printed line may carry.
std::vector<std::string> rawArgs;

// text with every argument that carries credentials replaced by its shown form: a safety net for
// texts that quote an argument as it was given.
std::string scrubbed(std::string text) {
  for (const std::string& a : rawArgs) {
    const std::string shown = vdtool::shownName(a);
    // An empty argument must be skipped: find matches an empty string at every position, so the
    // loop below would not end.
    if (shown == a || a.empty()) continue;
    // The search goes on behind the inserted text, so a shown form that contains the argument
    // isn't replaced again and again.
    for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + shown.size()))
      text.replace(at, a.size(), shown);
  }
  return text;
}

// A failure that follows a signal is the signal's doing (a read cut short): told as such.
int interruptedExit(const Command* command) {
  std::fprintf(stderr, "vdtool%s%s: interrupted; nothing was written\n", command ? " " : "",
               command ? command->name : "");
  return vdtool::Console::interruptedExit();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vdtool;
  std::vector<std::string> args;
  bool quiet = false, progress = false;
  int threads = 0;
  const Command* command = nullptr;
  // Saved before parsing starts, so a message about a bad argument can be scrubbed too.
  rawArgs.assign(argv + 1, argv + argc);
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--quiet" || a == "-q") {
        quiet = true;
      } else if (a == "--progress") {
        progress = true;
      } else if (a == "-j" || a.rfind("-j", 0) == 0 || a.rfind("--threads", 0) == 0) {
        std::string value;
        if (a == "-j" || a == "--threads") {
          if (i + 1 >= argc) usageError(a + " needs a number of threads");
          value = argv[++i];
        } else {
          // "--threads=8" drops 10 characters and "-j8" drops 2, and both leave "8". Anything else
          // that starts this way also lands here, even after the command, so a command can't have
          // an option of its own that begins with -j or --threads.
          value = a.rfind("--threads=", 0) == 0 ? a.substr(10) : a.substr(2);
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // *end catches trailing text such as "8x". A number too large for long comes back from
        // strtol as its limit and fails the range test.
        if (value.empty() || *end || n < 1 || n > 256) usageError("-j takes a number of threads from 1 to 256");
        threads = static_cast<int>(n);
      } else if (!command && (a == "--version" || a == "-V")) {
        std::printf("vdtool %s\n", VD_VERSION);
        return kOk;
      } else if (!command && (a == "--help" || a == "-h" || a == "help")) {
        std::fputs(kUsage, stdout);
        return kOk;
      } else if (!command) {
        for (const Command& c : kCommands)
          if (a == c.name) command = &c;
        // For an empty argument a[0] is the terminating null, so it is reported as an unknown
        // command.
        if (!command) usageError(a[0] == '-' ? "unknown option " + a : "unknown command \"" + shownName(a) + "\"");
      } else {
        args.push_back(a);
      }
    }
    if (!command) {
      std::fputs(kUsage, stderr);
      return kUsageError;
    }
    // Help wins over the other arguments of the command, right or wrong, and nothing has been set
    // up or opened yet.
    for (const std::string& a : args)
      if (a == "--help" || a == "-h") {
        std::fputs(*command->usage, stdout);
        return kOk;
      }
    // Zero means that no option was given, and the library's own choice stands.
    if (threads > 0) Vandrel::Support::ThreadPool::setThreads(threads);
    Console::setup(quiet, progress);
    Console::catchInterrupts();
    // Network waits and the writers' last steps, on this thread and on the pool, stop at a signal.
    Vandrel::Support::CancelScope cancel([] { return Console::interrupted(); });
    Vandrel::registerStandardFormats();
    const int code = command->run(args);
    // A command may also report an interruption by returning kInterrupted; the console then
    // supplies the exit code for the signal.
    return code == kInterrupted ? Console::interruptedExit() : code;
  } catch (const Failure& f) {
    // Handlers are tried in order, so std::exception has to stay last.
    if (Console::interrupted()) return interruptedExit(command);
    std::fprintf(stderr, "vdtool%s%s: %s\n", command ? " " : "", command ? command->name : "",
                 scrubbed(f.what()).c_str());
    if (f.code == kUsageError)
      std::fprintf(stderr, "see 'vdtool %s--help'\n", command ? (std::string(command->name) + " ").c_str() : "");
    return f.code;
  } catch (const Vandrel::Interrupt&) {
    return interruptedExit(command);
  } catch (const Vandrel::Exception& e) {
    if (Console::interrupted()) return interruptedExit(command);
    std::fprintf(stderr, "vdtool%s%s: %s\n", command ? " " : "", command ? command->name : "",
                 scrubbed(textOf(e)).c_str());
    return kInputError;
  } catch (const std::exception& e) {
    if (Console::interrupted()) return interruptedExit(command);
    std::fprintf(stderr, "vdtool: %s\n", scrubbed(e.what()).c_str());
    return kInputError;
  }
}
