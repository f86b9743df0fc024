#include <vandrel/util/OStrStream.h>

namespace Vandrel {

OStrStream::OStrStream() = default;

OStrStream::OStrStream(char* buffer, int size, int mode)
    : stream(buffer, size, static_cast<std::ios_base::openmode>(mode)) {}

// A frozen dynamic buffer would outlive the stream; unfreezing lets the stream release it.
OStrStream::~OStrStream() { stream.freeze(false); }

}  // namespace Vandrel
