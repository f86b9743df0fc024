// An output string stream over a growing buffer or a caller's buffer.
#pragma once

#include <memory>
#include <ostream>

// The standard array stream is deprecated, and its header says so with a preprocessor warning.
// Where the compiler's diagnostic pragmas reach that warning it is silenced for this one include;
// GCC before 13 cannot silence it, so there the buffer's class is only declared, as the standard
// library's own forward declarations do (include <strstream> to call its members).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13 && defined(__GLIBCXX__)
// clang-format off
namespace std _GLIBCXX_VISIBILITY(default) {
  _GLIBCXX_BEGIN_NAMESPACE_VERSION
  class strstreambuf;
  _GLIBCXX_END_NAMESPACE_VERSION
}
// clang-format on
#else
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-W#warnings"
#pragma clang diagnostic ignored "-Wdeprecated"
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcpp"
#pragma GCC diagnostic ignored "-Wdeprecated"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
#include <strstream>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
#endif

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A narrow output stream writing into an array. The text is not terminated unless a zero
/// (std::ends) is written. A dynamic buffer is released with the stream, even after str().
/// Built on the standard array stream.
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
  /// The array stream's buffer (rdbuf()->pcount() is the characters written).
  std::strstreambuf* rdbuf() const;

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
