#include "RawWriter.h"

#include <cstdio>
#include <string>

#include <fcntl.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {

namespace {

// Bytes written between two hand-overs to write-back.
constexpr unsigned long long kWriteBackBytes = 32ull << 20;

}  // namespace

RawWriter::RawWriter(const FileSpecification& f) : file(f) {}

RawWriter::~RawWriter() = default;

Support::WriterSpec RawWriter::spec() {
  Support::WriterSpec w;
  w.name = "RAW";
  w.help = "the samples, pixel after pixel, row after row, without a header";
  w.suffixes = {"raw", "bin"};
  w.create = [](const FileSpecification& file, const Support::WriteRequest&, const Support::WriterOptions&) {
    return std::unique_ptr<ImageBuffer>(new RawWriter(file));
  };
  return w;
}

void RawWriter::doPreLoadingActions() {
  out = std::make_unique<Support::OutputFile>(file);
  rows = 0;
  written = 0;
  queued = 0;
  sent = 0;
}

void RawWriter::flush() {
  if (!out) throw IOException(file, WriteError);
  const int h = strip.getHeight();
  const size_t n = static_cast<size_t>(rowBytes) * static_cast<size_t>(h);
  out->write(data, n);
  rows += h;
  sent += n;
#ifdef __linux__
  // The commit syncs the file before giving it its name; starting the write-back of what is
  // written as the decode goes on (without waiting for it) leaves that sync only the last part.
  if (sent - queued >= kWriteBackBytes && std::fflush(out->stream()) == 0) {
    ::sync_file_range(::fileno(out->stream()), static_cast<off_t>(queued), static_cast<off_t>(sent - queued),
                      SYNC_FILE_RANGE_WRITE);
    queued = sent;
  }
#endif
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
