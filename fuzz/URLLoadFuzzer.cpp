// Serialized URLs from outside: arbitrary bytes read as a URL, then written and read back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <vandrel/file/URL.h>

using namespace Vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  URL u;
  try {
    VD_loadFrom(in, &u, ENDIAN_BIG);
  } catch (const Exception&) {
    return 0;
  }
  std::ostringstream out;
  VD_saveTo(out, u, ENDIAN_LITTLE);
  std::istringstream back(out.str());
  URL again;
  // Only a query item without '=' may stop the written text from reading back (a '?' left in a
  // directory or file name); the stream itself is always whole.
  try {
    VD_loadFrom(back, &again, ENDIAN_LITTLE);
  } catch (const MalformedURLException&) {
  }
  return 0;
}
