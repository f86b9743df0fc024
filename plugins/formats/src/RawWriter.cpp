#include "RawWriter.h"

#include <cstdio>
#include <string>

#include <fcntl.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {

namespace {

// Bytes written between two hand-overs to write-back.
constexpr uint64_t kWriteBackBytes = 32ull << 20;

}  // namespace

RawWriter::RawWriter(const FileSpecification& f) : StripWriter(f) {}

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

void RawWriter::checkSize(int width, int height) const {
  if (width < 1 || height < 1) throw InvalidArgumentException("RAW writer: the image needs at least one pixel");
}

void RawWriter::startFile(Support::OutputFile&) { queued = sent = 0; }

void RawWriter::writeRows(Support::OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) {
  const std::size_t bytes = pitch * std::size_t(n);
  out.write(rows, bytes);
  sent += bytes;
#ifdef __linux__
  // The commit syncs the file before giving it its name; starting the write-back of what is
  // written as the decode goes on (without waiting for it) leaves that sync only the last part.
  if (sent - queued >= kWriteBackBytes && std::fflush(out.stream()) == 0) {
    ::sync_file_range(::fileno(out.stream()), static_cast<off_t>(queued), static_cast<off_t>(sent - queued),
                      SYNC_FILE_RANGE_WRITE);
    queued = sent;
  }
#endif
}

}  // namespace Vandrel
