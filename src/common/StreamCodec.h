// Readers and writers of the stream encoding shared by every serializable class of the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/common/Serializable.h>

namespace Vandrel::codec {

inline bool littleEndian(Endian order) { return static_cast<int32_t>(order) == ENDIAN_LITTLE; }

/// Unsigned integer of the width a scalar takes on the stream (long is 4 bytes there).
template <class T>
using WireUInt = std::conditional_t<
    sizeof(T) == 1 || std::is_same_v<T, bool>, uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t,
                       std::conditional_t<std::is_floating_point_v<T>,
                                          std::conditional_t<std::is_same_v<T, float>, uint32_t, uint64_t>, uint32_t>>>;

template <class U>
inline void putUInt(unsigned char* bytes, U v, bool little) {
  constexpr unsigned n = sizeof(U);
  for (unsigned i = 0; i < n; ++i) {
    const unsigned shift = 8 * (little ? i : n - 1 - i);
    bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> shift);
  }
}

template <class U>
inline U getUInt(const unsigned char* bytes, bool little) {
  constexpr unsigned n = sizeof(U);
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * (little ? i : n - 1 - i));
  return static_cast<U>(v);
}

inline void checkWrite(std::ostream& out) {
  if (out.fail() || out.bad()) throw IOException();
}

/// Throws IOException: built from the context with ReadError when one is given, plain otherwise.
[[noreturn]] VD_API void throwReadFailure(const char* context);

inline void readBytes(std::istream& in, void* into, std::size_t n, const char* context) {
  in.read(static_cast<char*>(into), static_cast<std::streamsize>(n));
  if (in.fail() || in.bad()) throwReadFailure(context);
}

/// Writes one scalar in the stream encoding with a single unformatted write.
template <class T>
void writeScalar(std::ostream& out, T value, Endian order) {
  using U = WireUInt<T>;
  U bits;
  if constexpr (std::is_same_v<T, long double>) {
    const double d = static_cast<double>(value);
    std::memcpy(&bits, &d, sizeof bits);
  } else if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(&bits, &value, sizeof bits);
  } else if constexpr (std::is_same_v<T, bool>) {
    bits = value ? 1 : 0;
  } else {
    bits = static_cast<U>(value);  // long: the low 32 bits
  }
  unsigned char bytes[sizeof(U)];
  putUInt(bytes, bits, littleEndian(order));
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  checkWrite(out);
}

/// Reads one scalar; on failure throws and returns nothing.
template <class T>
T readScalar(std::istream& in, const char* context, Endian order) {
  using U = WireUInt<T>;
  unsigned char bytes[sizeof(U)];
  readBytes(in, bytes, sizeof bytes, context);
  const U bits = getUInt<U>(bytes, littleEndian(order));
  if constexpr (std::is_same_v<T, long double>) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  } else if constexpr (std::is_floating_point_v<T>) {
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return bits != 0;
  } else if constexpr (std::is_signed_v<T> && sizeof(T) > sizeof(U)) {
    return static_cast<T>(static_cast<std::make_signed_t<U>>(bits));  // sign-extend a 4-byte long
  } else {
    return static_cast<T>(bits);
  }
}

/// Counted string: a 4-byte count (characters + 1), always most significant byte first, then the
/// characters and a zero byte.
VD_API void writeCountedString(std::ostream& out, const std::string& s);

/// Reads a counted string: the characters up to the first zero byte. A count larger than the bytes
/// the stream still holds ends in IOException; memory grows with the bytes actually read, so a
/// damaged count cannot make it allocate more than about twice the stream's remaining length.
VD_API std::string readCountedString(std::istream& in);

// Generic element writers and readers used by the sequence functions: scalars, strings (counted),
// vectors (sequences) and serializable objects.
template <class T>
void writeValue(std::ostream& out, const T& value, Endian order);
template <class T>
void writeValue(std::ostream& out, const std::vector<T>& value, Endian order);
template <class T>
void readValue(std::istream& in, T& value, Endian order);
template <class T>
void readValue(std::istream& in, std::vector<T>& value, Endian order);

template <class T>
void writeSequence(std::ostream& out, const std::vector<T>& values, Endian order) {
  writeScalar<uint32_t>(out, static_cast<uint32_t>(values.size()), order);
  for (const T& v : values) writeValue(out, v, order);
}

/// Reads a sequence into `values`: elements beyond the count are dropped, those present are
/// overwritten, and missing ones are appended one at a time as they are read, so a count far beyond
/// what the stream holds fails on the stream rather than on a huge allocation.
template <class T>
void readSequence(std::istream& in, std::vector<T>& values, Endian order) {
  const uint32_t count = readScalar<uint32_t>(in, "", order);
  if (values.size() > count) values.resize(count);
  const std::size_t present = values.size();
  for (std::size_t i = 0; i < count; ++i) {
    T element{};
    readValue(in, element, order);
    if (i < present)
      values[i] = std::move(element);
    else
      values.push_back(std::move(element));
  }
}

template <class T>
void writeValue(std::ostream& out, const T& value, Endian order) {
  if constexpr (std::is_arithmetic_v<T>)
    writeScalar<T>(out, value, order);
  else if constexpr (std::is_same_v<T, std::string>)
    writeCountedString(out, value);
  else
    VD_saveTo(out, value, order);
}

template <class T>
void writeValue(std::ostream& out, const std::vector<T>& value, Endian order) {
  writeSequence(out, value, order);
}

template <class T>
void readValue(std::istream& in, T& value, Endian order) {
  if constexpr (std::is_arithmetic_v<T>)
    value = readScalar<T>(in, "", order);
  else if constexpr (std::is_same_v<T, std::string>)
    value = readCountedString(in);
  else
    VD_loadFrom(in, &value, order);
}

template <class T>
void readValue(std::istream& in, std::vector<T>& value, Endian order) {
  readSequence(in, value, order);
}

}  // namespace Vandrel::codec
