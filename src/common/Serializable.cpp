/*
 * Moves scalars, objects and counted strings to and from the library's stream encoding. The scalar
 * overloads hand over to the codec templates, while those for objects call the object's own saveTo
 * or loadFrom. A stream that fails during a scalar or string transfer surfaces as an IOException.
 */
#include <vandrel/common/Serializable.h>

#include <algorithm>
#include <vector>

#include "common/StreamCodec.h"

namespace Vandrel {

void VD_saveTo(std::ostream& out, const Saveable& object, Endian order) { object.saveTo(out, order); }
void VD_loadFrom(std::istream& in, Loadable* object, Endian order) { object->loadFrom(in, order); }

#define VD_SCALAR_IO(T)                                                                                  \
  void VD_saveTo(std::ostream& out, T value, Endian order) { codec::writeScalar<T>(out, value, order); } \
  void VD_loadFrom(std::istream& in, T* target, Endian order) { *target = codec::readScalar<T>(in, "", order); }

VD_SCALAR_IO(char)
VD_SCALAR_IO(unsigned char)
VD_SCALAR_IO(bool)
VD_SCALAR_IO(short)
VD_SCALAR_IO(unsigned short)
VD_SCALAR_IO(int)
VD_SCALAR_IO(unsigned int)
VD_SCALAR_IO(long)
VD_SCALAR_IO(unsigned long)
VD_SCALAR_IO(float)
VD_SCALAR_IO(double)
VD_SCALAR_IO(long double)
#undef VD_SCALAR_IO

namespace codec {

void throwReadFailure(const char* context) {
  if (context != nullptr && context[0] != '\0') throw IOException(context, ReadError);
  throw IOException();
}

void writeCountedString(std::ostream& out, const std::string& s) {
  // The count includes the closing zero byte: "abc" goes out as count 4 followed by four bytes.
  writeScalar<uint32_t>(out, static_cast<uint32_t>(s.size() + 1), ENDIAN_BIG);
  out.write(s.c_str(), static_cast<std::streamsize>(s.size() + 1));
  checkWrite(out);
}

std::string readCountedString(std::istream& in) {
  const uint32_t count = readScalar<uint32_t>(in, "", ENDIAN_BIG);
  if (count == 0) return std::string();
  // Grow in bounded steps so that a damaged count fails on the stream, not on the allocation.
  constexpr std::size_t kStep = 64 * 1024;
  std::vector<char> buffer;
  std::size_t have = 0;
  while (have < count) {
    // Each step after the first at most doubles what is held: a count of 200000 is read as 65536,
    // 65536 and 68928 bytes.
    const std::size_t chunk = std::min<std::size_t>(count - have, std::max(kStep, have));
    try {
      buffer.resize(have + chunk);
    } catch (const std::bad_alloc&) {
      throw NullPointerException();
    }
    in.read(buffer.data() + have, static_cast<std::streamsize>(chunk));
    if (in.fail() || in.bad()) throw IOException();
    have += chunk;
  }
  const char* begin = buffer.data();
  // Cuts at the first zero byte, which drops the terminator; if there is none, all the bytes read
  // are kept.
  return std::string(begin, std::find(begin, begin + have, '\0'));
}

}  // namespace codec

}  // namespace Vandrel
