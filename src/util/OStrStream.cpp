#include <vandrel/util/OStrStream.h>

// The array stream's members; compiled without the deprecation warning (src/CMakeLists.txt).
#include <strstream>

namespace Vandrel {

struct OStrStream::Stream {
  Stream() = default;
  Stream(char* buffer, int size, int mode) : array(buffer, size, static_cast<std::ios_base::openmode>(mode)) {}
  std::ostrstream array;
};

OStrStream::OStrStream() : stream(new Stream) {}

OStrStream::OStrStream(char* buffer, int size, int mode) : stream(new Stream(buffer, size, mode)) {}

// A frozen dynamic buffer would outlive the stream; unfreezing lets the stream release it.
OStrStream::~OStrStream() { stream->array.freeze(false); }

OStrStream::operator std::ostream&() { return stream->array; }

std::strstreambuf* OStrStream::rdbuf() const { return stream->array.rdbuf(); }

void OStrStream::freeze(bool frozen) { stream->array.freeze(frozen); }

char* OStrStream::str() { return stream->array.str(); }

int OStrStream::pcount() const { return static_cast<int>(stream->array.pcount()); }

}  // namespace Vandrel
