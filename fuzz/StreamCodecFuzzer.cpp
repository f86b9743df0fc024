// Arbitrary bytes through every reader of the stream encoding: scalars, counted strings, sequences.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <vandrel/common/Geometry.h>

#include "common/StreamCodec.h"

using namespace Vandrel;

// Runs up to 16 reads over one stream, each starting where the last one stopped. The first byte
// sets the byte order and the starting reader, and the rest is the stream. Values read are
// discarded, and a library exception ends the input normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the byte order and the order in which the readers run.
  const Endian order = (data[0] & 1) ? ENDIAN_LITTLE : ENDIAN_BIG;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    // The limit bounds the work on long inputs; a stream that has hit its end or failed stops the
    // loop sooner.
    for (unsigned step = 0; step < 16 && in.good(); ++step) {
      // Bits 1 to 3 choose the start: a first byte of 6 begins at case 3, then 4, 5, 6, the
      // default for 7, and round to 0.
      switch (((data[0] >> 1) + step) & 7) {
        case 0: codec::readCountedString(in); break;
        case 1: {
          std::vector<int> v;
          codec::readSequence(in, v, order);
        } break;
        case 2: {
          std::vector<std::string> v;
          codec::readSequence(in, v, order);
        } break;
        case 3: {
          std::vector<std::vector<double>> v;
          codec::readSequence(in, v, order);
        } break;
        case 4: {
          _dimension<int> d;
          VD_loadFrom(in, &d, order);
        } break;
        case 5: {
          long l;
          bool b;
          VD_loadFrom(in, &l, order);
          VD_loadFrom(in, &b, order);
        } break;
        case 6: {
          float f;
          long double ld;
          VD_loadFrom(in, &f, order);
          VD_loadFrom(in, &ld, order);
        } break;
        default: {
          std::vector<std::vector<std::string>> v;
          codec::readSequence(in, v, order);
        } break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
