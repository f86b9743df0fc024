/*
 * Holds one metadata value, a number or a text, together with a tag for its type. Assigning a
 * number or text clears the value through init() and then sets one field and the tag; the
 * constructors reuse these assignments. Conversions out check the tag, accept the types the target
 * can take, and otherwise throw through badCast(). Saving writes the tag before the payload, so
 * that loading can pick the assignment that restores both.
 */
#include <vandrel/metadata/MetadataValue.h>

#include <cstring>
#include <utility>

#include <vandrel/common/Exception.h>

#include "common/StreamCodec.h"

namespace Vandrel {

const char* const MetadataValue::vdsBadMetaCastMsg = "Bad cast in metadata";

// Clears the whole of number, since its fields share storage and setting a narrow field leaves the
// other bytes as they were.
void MetadataValue::init() {
  std::memset(&number, 0, sizeof number);
  text.clear();
  valueType = TYPE_UNKNOWN;
}

// Always throws; the conversion operators count on this, as they return nothing after calling it.
void MetadataValue::badCast() { throw Exception(vdsBadMetaCastMsg); }

MetadataValue::MetadataValue() { init(); }
MetadataValue::MetadataValue(unsigned char v) { *this = v; }
MetadataValue::MetadataValue(unsigned short v) { *this = v; }
MetadataValue::MetadataValue(unsigned long v) { *this = v; }
MetadataValue::MetadataValue(const char* v) { *this = v; }
MetadataValue::MetadataValue(float v) { *this = v; }
MetadataValue::MetadataValue(double v) { *this = v; }
MetadataValue::MetadataValue(char v) { *this = v; }
MetadataValue::MetadataValue(short v) { *this = v; }
MetadataValue::MetadataValue(long v) { *this = v; }

MetadataValue& MetadataValue::operator=(unsigned char v) {
  init();
  number.ucharValue = v;
  valueType = TYPE_BYTE;
  return *this;
}

MetadataValue& MetadataValue::operator=(unsigned short v) {
  init();
  number.ushortValue = v;
  valueType = TYPE_SHORT;
  return *this;
}

MetadataValue& MetadataValue::operator=(unsigned long v) {
  init();
  // Stored in 32 bits: where unsigned long has 64, 4294967297 is kept as 1.
  number.ulongValue = static_cast<uint32_t>(v);
  valueType = TYPE_LONG;
  return *this;
}

// A null pointer gives an empty text that still has type TYPE_ASCII.
MetadataValue& MetadataValue::operator=(const char* v) {
  // Copied before init() empties the text: `v` may be this value's own text.
  std::string copy = v != nullptr ? v : "";
  init();
  text = std::move(copy);
  valueType = TYPE_ASCII;
  return *this;
}

MetadataValue& MetadataValue::operator=(float v) {
  init();
  number.floatValue = v;
  valueType = TYPE_FLOAT;
  return *this;
}

MetadataValue& MetadataValue::operator=(double v) {
  init();
  number.doubleValue = v;
  valueType = TYPE_DOUBLE;
  return *this;
}

MetadataValue& MetadataValue::operator=(char v) {
  init();
  number.charValue = static_cast<signed char>(v);
  valueType = TYPE_SBYTE;
  return *this;
}

MetadataValue& MetadataValue::operator=(short v) {
  init();
  number.shortValue = v;
  valueType = TYPE_SSHORT;
  return *this;
}

MetadataValue& MetadataValue::operator=(long v) {
  init();
  number.longValue = static_cast<int32_t>(v);
  valueType = TYPE_SLONG;
  return *this;
}

// Types must match exactly: a TYPE_BYTE 1 and a TYPE_SHORT 1 differ.
bool MetadataValue::operator==(const MetadataValue& other) const {
  if (valueType != other.valueType) return false;
  switch (valueType) {
    case TYPE_BYTE:
    // A signed value is compared through the unsigned field over the same bytes, which gives the
    // same answer.
    case TYPE_SBYTE: return number.ucharValue == other.number.ucharValue;
    case TYPE_SHORT:
    case TYPE_SSHORT: return number.ushortValue == other.number.ushortValue;
    case TYPE_LONG:
    case TYPE_SLONG: return number.ulongValue == other.number.ulongValue;
    case TYPE_ASCII: return text == other.text;
    case TYPE_FLOAT:
      return !(number.floatValue < other.number.floatValue || number.floatValue > other.number.floatValue);
    case TYPE_DOUBLE:
      return !(number.doubleValue < other.number.doubleValue || number.doubleValue > other.number.doubleValue);
    // Values without a type are not equal, not even to each other.
    default: return false;
  }
}

MetadataValue::operator unsigned char() const {
  if (valueType != TYPE_BYTE) badCast();
  return number.ucharValue;
}

// Accepts the unsigned types that fit: a TYPE_BYTE 200 reads as 200, while a signed or wider type
// throws.
MetadataValue::operator unsigned short() const {
  switch (valueType) {
    case TYPE_SHORT: return number.ushortValue;
    case TYPE_BYTE: return number.ucharValue;
    default: badCast();
  }
}

MetadataValue::operator unsigned long() const {
  switch (valueType) {
    case TYPE_LONG: return number.ulongValue;
    case TYPE_SHORT: return number.ushortValue;
    case TYPE_BYTE: return number.ucharValue;
    default: badCast();
  }
}

// Takes only TYPE_SBYTE; even a small TYPE_BYTE throws, because signed and unsigned types do not
// mix in the integer conversions.
MetadataValue::operator char() const {
  if (valueType != TYPE_SBYTE) badCast();
  return static_cast<char>(number.charValue);
}

MetadataValue::operator short() const {
  switch (valueType) {
    case TYPE_SSHORT: return number.shortValue;
    case TYPE_SBYTE: return number.charValue;
    default: badCast();
  }
}

MetadataValue::operator long() const {
  switch (valueType) {
    case TYPE_SLONG: return number.longValue;
    case TYPE_SSHORT: return number.shortValue;
    case TYPE_SBYTE: return number.charValue;
    default: badCast();
  }
}

// Accepts every number type assigned here, since a double holds 32-bit integers and floats
// exactly.
MetadataValue::operator double() const {
  switch (valueType) {
    case TYPE_DOUBLE: return number.doubleValue;
    case TYPE_FLOAT: return number.floatValue;
    case TYPE_BYTE: return number.ucharValue;
    case TYPE_SHORT: return number.ushortValue;
    case TYPE_LONG: return number.ulongValue;
    case TYPE_SBYTE: return number.charValue;
    case TYPE_SSHORT: return number.shortValue;
    case TYPE_SLONG: return number.longValue;
    default: badCast();
  }
}

// Leaves out TYPE_DOUBLE, so a double throws here rather than losing digits.
MetadataValue::operator float() const {
  switch (valueType) {
    case TYPE_FLOAT: return number.floatValue;
    case TYPE_BYTE: return number.ucharValue;
    case TYPE_SHORT: return number.ushortValue;
    // A float has 24 significant bits, so large values round: 16777217 becomes 16777216.
    case TYPE_LONG: return static_cast<float>(number.ulongValue);
    case TYPE_SBYTE: return number.charValue;
    case TYPE_SSHORT: return number.shortValue;
    case TYPE_SLONG: return static_cast<float>(number.longValue);
    default: badCast();
  }
}

MetadataValue::operator const char*() const {
  if (valueType != TYPE_ASCII) badCast();
  // Points into this value's own text, so it is valid only until the value is reassigned or
  // destroyed.
  return text.c_str();
}

void MetadataValue::saveTo(std::ostream& out, Endian order) const {
  codec::writeScalar<unsigned char>(out, static_cast<unsigned char>(valueType), order);
  switch (valueType) {
    case TYPE_BYTE:
    // Signed and unsigned share one layout: a TYPE_SBYTE of -1 goes out as the byte 255, and
    // loadFrom reads it back as signed.
    case TYPE_SBYTE: codec::writeScalar<unsigned char>(out, number.ucharValue, order); break;
    case TYPE_SHORT:
    case TYPE_SSHORT: codec::writeScalar<unsigned short>(out, number.ushortValue, order); break;
    case TYPE_LONG:
    case TYPE_SLONG: codec::writeScalar<uint32_t>(out, number.ulongValue, order); break;
    case TYPE_FLOAT: codec::writeScalar<float>(out, number.floatValue, order); break;
    case TYPE_DOUBLE: codec::writeScalar<double>(out, number.doubleValue, order); break;
    case TYPE_ASCII: codec::writeCountedString(out, text); break;
    default: break;
  }
}

void MetadataValue::loadFrom(std::istream& in, Endian order) {
  // Read as signed though written as unsigned; the byte is the same, and a negative tag keeps its
  // sign for the comparison with the enumerators.
  const signed char t = codec::readScalar<signed char>(in, "", order);
  switch (t) {
    case TYPE_BYTE: *this = codec::readScalar<unsigned char>(in, "", order); break;
    case TYPE_SHORT: *this = codec::readScalar<unsigned short>(in, "", order); break;
    // The cast picks one assignment; uint32_t is usually unsigned int, which would fit several
    // equally well.
    case TYPE_LONG: *this = static_cast<unsigned long>(codec::readScalar<uint32_t>(in, "", order)); break;
    case TYPE_ASCII: *this = codec::readCountedString(in).c_str(); break;
    case TYPE_FLOAT: *this = codec::readScalar<float>(in, "", order); break;
    case TYPE_DOUBLE: *this = codec::readScalar<double>(in, "", order); break;
    case TYPE_SBYTE: *this = static_cast<char>(codec::readScalar<signed char>(in, "", order)); break;
    case TYPE_SSHORT: *this = codec::readScalar<short>(in, "", order); break;
    case TYPE_SLONG: *this = static_cast<long>(codec::readScalar<int32_t>(in, "", order)); break;
    default: break;
  }
}

}  // namespace Vandrel
