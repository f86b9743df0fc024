/*
 * Stores one metadata entry as a key and a grid of MetadataValue cells, kept row by row. The
 * constructors that take a size funnel into one that checks the shape before allocating cells,
 * while the text constructor builds its single cell directly. Reads of a single value go to the
 * first cell of the first row. Saving and loading use the same field order, so the two must change
 * together.
 */
#include <vandrel/metadata/MetadataElement.h>

#include <vandrel/common/Exception.h>

#include "common/StreamCodec.h"

namespace Vandrel {

namespace {

// A null key becomes an empty one, since std::string cannot be built from a null pointer.
std::string keyText(const char* key) { return key != nullptr ? std::string(key) : std::string(); }

}  // namespace

MetadataElement::MetadataElement() : dimensionality(SINGLE_VALUE), dimensions(0, 0) {}

MetadataElement::MetadataElement(const char* k) : MetadataElement(k, SINGLE_VALUE, 1, 1) {}

// A width below 2 throws, because the shape is checked as an ARRAY.
MetadataElement::MetadataElement(const std::string& k, int width) : MetadataElement(k.c_str(), ARRAY, width, 1) {}

// Does not go through validateDimensions, which would refuse an ARRAY of 0 by 0. The single text
// cell is in rows all the same.
MetadataElement::MetadataElement(const std::string& k, const char* text)
    : rows(1, std::vector<MetadataValue>(1, MetadataValue(text))), key(k), dimensionality(ARRAY), dimensions(0, 0) {}

MetadataElement::MetadataElement(const char* k, int width, int height) : MetadataElement(k, TABLE, width, height) {}

MetadataElement::MetadataElement(const char* k, Dimensionality d, int width, int height)
    : key(keyText(k)), dimensionality(d), dimensions(width, height) {
  // Must come before the resizing: a negative size would turn into a huge std::size_t. A TABLE of
  // width 3 and height 2 passes and gets two rows of three cells.
  validateDimensions(d, width, height);
  // Row by row, without a prototype row to copy: a wide element costs its cells once.
  rows.resize(static_cast<std::size_t>(height));
  for (std::vector<MetadataValue>& row : rows) row.resize(static_cast<std::size_t>(width));
}

void MetadataElement::validateDimensions(Dimensionality d, int width, int height) {
  switch (d) {
    case SINGLE_VALUE:
      if (width != 1 || height != 1)
        throw InvalidArgumentException("Single value MetadataElement must have width, height == 1");
      break;
    case ARRAY:
      if (width < 2 || height != 1)
        throw InvalidArgumentException("Array MetadataElement must have width > 1, height==1");
      break;
    case TABLE:
      if (width < 2 || height < 2)
        throw InvalidArgumentException("Table MetadataElement must have width > 1, height > 1 ");
      break;
    default: throw InvalidArgumentException("Illegal dimensionality specified for MetadataElement");
  }
}

bool MetadataElement::operator==(const MetadataElement& other) const {
  if (rows.size() != other.rows.size()) return false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Equal row lengths make index c valid in both elements.
    if (rows[r].size() != other.rows[r].size()) return false;
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!(rows[r][c] == other.rows[r][c])) return false;
  }
  return key == other.key && dimensionality == other.dimensionality && dimensions == other.dimensions;
}

bool MetadataElement::operator==(const MetadataValue& v) const { return hasCell() && rows.front().front() == v; }

// Checks only the row; the column index into the returned vector is the caller's to keep in range.
std::vector<MetadataValue>& MetadataElement::operator[](int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
    throw InvalidArgumentException("MetadataElement row out of range");
  return rows[static_cast<std::size_t>(row)];
}

const std::vector<MetadataValue>& MetadataElement::operator[](int row) const {
  // Borrows the bounds check of the non-const overload, which changes nothing in the element.
  return const_cast<MetadataElement&>(*this)[row];
}

MetadataValue& MetadataElement::operator*() {
  if (!hasCell()) throw InvalidArgumentException("MetadataElement has no value");
  return rows.front().front();
}

const MetadataValue& MetadataElement::operator*() const { return *const_cast<MetadataElement&>(*this); }

MetadataValue::tagType MetadataElement::type() const {
  return hasCell() ? rows.front().front().type() : MetadataValue::TYPE_UNKNOWN;
}

void MetadataElement::saveTo(std::ostream& out, Endian order) const {
  codec::writeSequence(out, rows, order);
  codec::writeCountedString(out, key);
  codec::writeScalar<unsigned char>(out, static_cast<unsigned char>(dimensionality), order);
  VD_saveTo(out, dimensions, order);
}

void MetadataElement::loadFrom(std::istream& in, Endian order) {
  codec::readSequence(in, rows, order);
  key = codec::readCountedString(in);
  dimensionality = static_cast<Dimensionality>(codec::readScalar<unsigned char>(in, "", order));
  VD_loadFrom(in, &dimensions, order);
}

}  // namespace Vandrel
