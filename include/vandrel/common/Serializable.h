// The binary encoding of serializable objects and single values in either byte order.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <vandrel/common/Export.h>

/// Byte order on a stream: exactly ENDIAN_LITTLE (2) is least significant byte first; every other
/// value, 0 included, is most significant byte first. Independent of the host's order.
enum Endian : int32_t { ENDIAN_BIG = 1, ENDIAN_LITTLE = 2 };

namespace Vandrel {

class Saveable;
class Loadable;

VD_API void VD_saveTo(std::ostream& out, const Saveable& object, Endian order);
VD_API void VD_loadFrom(std::istream& in, Loadable* object, Endian order);

/// An object that writes itself to a byte stream; reached through VD_saveTo.
class VD_API Saveable {
 protected:
  virtual void saveTo(std::ostream& out, Endian order) const = 0;
  friend void VD_saveTo(std::ostream& out, const Saveable& object, Endian order);
};

/// An object that reads itself from a byte stream; reached through VD_loadFrom.
class VD_API Loadable {
 protected:
  virtual void loadFrom(std::istream& in, Endian order) = 0;
  friend void VD_loadFrom(std::istream& in, Loadable* object, Endian order);
};

class VD_API Serializable : public Saveable, public Loadable {};

// Scalars. Every failing write or read throws IOException; a failed read leaves the target as it
// was. long and unsigned long take 4 bytes on the stream (wider values are truncated on writing);
// long double is written as a double.
VD_API void VD_saveTo(std::ostream& out, char value, Endian order);
VD_API void VD_saveTo(std::ostream& out, unsigned char value, Endian order);
VD_API void VD_saveTo(std::ostream& out, bool value, Endian order);
VD_API void VD_saveTo(std::ostream& out, short value, Endian order);
VD_API void VD_saveTo(std::ostream& out, unsigned short value, Endian order);
VD_API void VD_saveTo(std::ostream& out, int value, Endian order);
VD_API void VD_saveTo(std::ostream& out, unsigned int value, Endian order);
VD_API void VD_saveTo(std::ostream& out, long value, Endian order);
VD_API void VD_saveTo(std::ostream& out, unsigned long value, Endian order);
VD_API void VD_saveTo(std::ostream& out, float value, Endian order);
VD_API void VD_saveTo(std::ostream& out, double value, Endian order);
VD_API void VD_saveTo(std::ostream& out, long double value, Endian order);

VD_API void VD_loadFrom(std::istream& in, bool* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, char* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, unsigned char* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, short* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, unsigned short* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, int* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, unsigned int* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, long* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, unsigned long* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, float* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, double* target, Endian order);
VD_API void VD_loadFrom(std::istream& in, long double* target, Endian order);

}  // namespace Vandrel
