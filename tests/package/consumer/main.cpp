/*
 * Checks from a consumer's side that a thrown exception carries its text and that a dimension of
 * two ints saves as 8 bytes.
 */
#include <vandrel/vd_common.h>

#include <cstdio>
#include <cstring>
#include <sstream>

int main() {
  using namespace Vandrel;
  try {
    throw IOException("consumer", ReadError);
  } catch (const Exception& e) {
    if (e.what() == nullptr || std::strstr(e.what(), "consumer") == nullptr) return 1;
  }
  std::ostringstream out;
  VD_saveTo(out, _dimension<int>(3, 4), ENDIAN_BIG);
  if (out.str().size() != 8) return 2;
  std::puts("consumer ok");
  return 0;
}
