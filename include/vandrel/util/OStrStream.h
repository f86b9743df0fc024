// An output string stream over a growing buffer or a caller's buffer.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A narrow output stream writing into an array. The text is not terminated unless a zero
/// (std::ends) is written. A dynamic buffer is released with the stream, even after str().
/// Built on the standard array stream, which stays inside the library: its standard header is
/// deprecated and would warn in every includer.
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

  operator std::ostream&();
  /// The array stream's buffer, seen through its standard base.
  std::streambuf* rdbuf() const;

  void freeze(bool frozen = true);
  /// Freezes the buffer and returns its start.
  char* str();
  /// Characters written.
  int pcount() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream;
};

}  // namespace Vandrel
