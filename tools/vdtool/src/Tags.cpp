// vdtool tags: the tag metadata block of a file, as the library's store prints it.
#include <cstdio>

#include "Cli.h"

using namespace Vandrel;

namespace vdtool {

const char* const kTagsUsage =
    "usage: vdtool tags FILE [--index N]\n"
    "\n"
    "Prints the tags of the metadata block that directory entry N (0 by default) of FILE locates,\n"
    "one element after another as the library's metadata store prints them. A file without such a\n"
    "block is an input error.\n";

int runTags(const std::vector<std::string>& argv) {
  Args args(argv, {}, {"--index"});
  if (args.positional().size() != 1) usageError("tags takes one FILE");
  const std::string path = args.positional()[0];
  // An index outside 0 to 1048576 never reaches the library.
  const int index = args.getInt("--index", 0, 0, 1 << 20);
  std::unique_ptr<PyxonMetadata> tags;
  try {
    tags = std::make_unique<PyxonMetadata>(FileSpecification(path), index);
  } catch (const Exception& e) {
    // The library's message may or may not name the file. The name goes in front only when the
    // text lacks it, so the user reads it once and not twice.
    const std::string text = textOf(e);
    const std::string shown = shownName(path);
    throw Failure(kInputError, text.find(shown) == std::string::npos ? shown + ": " + text : text);
  }
  // An entry without tags is reported as an input error, so a script can tell it from a successful
  // print.
  if (tags->empty())
    throw Failure(kInputError, shownName(path) + ": no tag metadata block at entry " + std::to_string(index));
  // Pushes out what stdio still buffers, so that earlier output cannot land after the tags if the
  // store prints by another route.
  std::fflush(stdout);
  tags->printMetadata();
  return kOk;
}

}  // namespace vdtool
