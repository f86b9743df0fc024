// An output string stream over a growing buffer or a caller's buffer.
#pragma once

// The array stream lives in a header the standard library marks as antiquated and warns about;
// it is the stream this class is built on, so that warning is kept out of every includer.
#if defined(__DEPRECATED)
#define VD_OSTRSTREAM_DEPRECATED_WAS_SET
#undef __DEPRECATED
#endif
#include <strstream>
#if defined(VD_OSTRSTREAM_DEPRECATED_WAS_SET)
#define __DEPRECATED 1
#undef VD_OSTRSTREAM_DEPRECATED_WAS_SET
#endif

#include <ostream>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A narrow output stream writing into an array. The text is not terminated unless a zero
/// (std::ends) is written. A dynamic buffer is released with the stream, even after str().
class VD_API OStrStream {
 public:
  /// A buffer that grows as text is written.
  OStrStream();
  /// Writes into buffer[0, size): mode as for an output array stream; with std::ios::app writing
  /// starts at the buffer's terminating zero. A size of 0 means the buffer's current text length,
  /// a negative size an unbounded buffer (the array stream's own rules).
  OStrStream(char* buffer, int size, int mode);
  OStrStream(const OStrStream&) = delete;
  OStrStream& operator=(const OStrStream&) = delete;
  virtual ~OStrStream();

  operator std::ostream&() { return stream; }
  std::strstreambuf* rdbuf() const { return stream.rdbuf(); }

  void freeze(bool frozen = true) { stream.freeze(frozen); }
  /// Freezes the buffer and returns its start.
  char* str() { return stream.str(); }
  /// Characters written.
  int pcount() const { return static_cast<int>(stream.pcount()); }

 private:
  std::ostrstream stream;
};

}  // namespace Vandrel
