#include "RawWriter.h"

#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {

RawWriter::RawWriter(const FileSpecification& f) : file(f) {}

RawWriter::~RawWriter() = default;

void RawWriter::doPreLoadingActions() {
  out = std::make_unique<Support::OutputFile>(file);
  rows = 0;
  written = 0;
}

void RawWriter::flush() {
  if (!out) throw IOException(file, WriteError);
  const int h = strip.getHeight();
  out->write(data, static_cast<size_t>(rowBytes) * static_cast<size_t>(h));
  rows += h;
}

void RawWriter::doPostLoadingActions() {
  if (!out) throw IOException(file, WriteError);
  if (rows != bounds.getHeight()) {
    out.reset();
    const std::string text = std::string(file.c_str()) + ": the fill ended after " + std::to_string(rows) + " of " +
                             std::to_string(bounds.getHeight()) + " rows; nothing was written";
    throw IOException(text.c_str(), WriteError);
  }
  out->commit();
  out.reset();
  written = static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(rowBytes);
}

}  // namespace Vandrel
