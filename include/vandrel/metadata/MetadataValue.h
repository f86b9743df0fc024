// One typed metadata value: an integer, a floating-point number or a text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/common/Export.h>
#include <vandrel/common/Serializable.h>

/// The numeric part of a MetadataValue. Every member starts at the first byte; the union is as wide
/// as a double. The 32-bit members hold `long` and `unsigned long` values (stored as 32 bits).
union VD_MetadataNumber {
  unsigned char ucharValue;
  unsigned short ushortValue;
  uint32_t ulongValue;
  float floatValue;
  double doubleValue;
  signed char charValue;
  short shortValue;
  int32_t longValue;
};

namespace Vandrel {

/// A value of one of the tag types. Converts only to the built-in types its type allows (never
/// between the signed and the unsigned families) and throws Exception("Bad cast in metadata")
/// otherwise. Final: it has virtual members but, being a plain value, no virtual destructor.
class VD_API MetadataValue final : public Serializable {
 public:
  /// The same numbers as the tag types of a tag block.
  enum tagType : int32_t {
    TYPE_BYTE = 1,
    TYPE_SHORT = 2,
    TYPE_LONG = 3,
    TYPE_RATIONAL = 4,
    TYPE_ASCII = 5,
    TYPE_FLOAT = 6,
    TYPE_DOUBLE = 7,
    TYPE_SBYTE = 8,
    TYPE_SSHORT = 9,
    TYPE_SLONG = 10,
    TYPE_UNKNOWN = 11,
  };

  MetadataValue();
  MetadataValue(unsigned char v);
  MetadataValue(unsigned short v);
  /// Keeps the low 32 bits.
  MetadataValue(unsigned long v);
  /// A null text is stored as the empty text.
  MetadataValue(const char* v);
  MetadataValue(float v);
  MetadataValue(double v);
  MetadataValue(char v);
  MetadataValue(short v);
  /// Keeps the low 32 bits.
  MetadataValue(long v);
  MetadataValue(const MetadataValue& other) = default;
  MetadataValue(MetadataValue&& other) noexcept = default;
  ~MetadataValue() = default;

  MetadataValue& operator=(const MetadataValue& other) = default;
  MetadataValue& operator=(MetadataValue&& other) noexcept = default;
  MetadataValue& operator=(unsigned char v);
  MetadataValue& operator=(unsigned short v);
  MetadataValue& operator=(unsigned long v);
  MetadataValue& operator=(const char* v);
  MetadataValue& operator=(float v);
  MetadataValue& operator=(double v);
  MetadataValue& operator=(char v);
  MetadataValue& operator=(short v);
  MetadataValue& operator=(long v);

  tagType type() const { return valueType; }
  /// The number whatever the type; the bytes a narrower type leaves unused are zero.
  const VD_MetadataNumber& getValue() const { return number; }

  /// Types differ: false. Unset and rational values equal nothing, themselves included. Floating
  /// values are equal unless one is less or greater than the other, so a NaN equals anything.
  bool operator==(const MetadataValue& other) const;

  operator unsigned char() const;
  operator unsigned short() const;
  operator unsigned long() const;
  operator char() const;
  operator short() const;
  operator long() const;
  operator float() const;
  operator double() const;
  /// Never null; the text stays owned by the value.
  operator const char*() const;

 protected:
  void saveTo(std::ostream& out, Endian order) const override;
  /// Type byte 4, 11 or an unknown number: nothing more is read and the value stays as it was.
  void loadFrom(std::istream& in, Endian order) override;

 private:
  const MetadataValue& operator*() const { return *this; }
  void init();
  [[noreturn]] static void badCast();

  static const char* const vdsBadMetaCastMsg;

  VD_MetadataNumber number;
  std::string text;
  tagType valueType;
};

}  // namespace Vandrel
