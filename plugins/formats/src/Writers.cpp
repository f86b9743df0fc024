/*
 * Answers which files can be written or read by asking the format registry; each function
 * registers the standard formats first, so a caller needs no set-up call of its own.
 */
#include <vandrel/formats/Writers.h>

#include <vandrel/formats.h>

namespace Vandrel {

bool canWrite(const std::string& path) {
  registerStandardFormats();
  return Support::FormatRegistry::writerFor(path) != nullptr;
}

std::unique_ptr<ImageBuffer> createWriter(const std::string& path, const WriteRequest& request) {
  registerStandardFormats();
  return Support::FormatRegistry::createWriter(path, request);
}

std::vector<WriterSpec> writerFormats() {
  registerStandardFormats();
  return Support::FormatRegistry::writers();
}

std::vector<ReaderSpec> readerFormats() {
  registerStandardFormats();
  return Support::FormatRegistry::readers();
}

}  // namespace Vandrel
