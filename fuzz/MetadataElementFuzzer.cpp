// Arbitrary bytes through MetadataElement and MetadataValue loadFrom. Whatever reads must write back
// to bytes that read into an equal object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <vandrel/metadata/MetadataElement.h>

using namespace Vandrel;

namespace {

template <class T>
std::string saved(const T& object, Endian order) {
  std::ostringstream out;
  VD_saveTo(out, object, order);
  return out.str();
}

template <class T>
void checkRoundTrip(const T& object, Endian order) {
  const std::string first = saved(object, order);
  std::istringstream in(first);
  T again;
  VD_loadFrom(in, &again, order);
  if (saved(again, order) != first || in.peek() != std::char_traits<char>::eof()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the byte order and whether a value or an element is read.
  const Endian order = (data[0] & 1) ? ENDIAN_LITTLE : ENDIAN_BIG;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    if (data[0] & 2) {
      MetadataValue v;
      VD_loadFrom(in, &v, order);
      checkRoundTrip(v, order);
    } else {
      MetadataElement e;
      VD_loadFrom(in, &e, order);
      checkRoundTrip(e, order);
      (void)e.type();
      (void)(e == e);
    }
  } catch (const Exception&) {
  }
  return 0;
}
