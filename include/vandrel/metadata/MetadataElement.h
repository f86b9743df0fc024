// One named metadata item: a key and a single value, a row of values or a table of values.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/Serializable.h>
#include <vandrel/metadata/MetadataValue.h>

namespace Vandrel {

/// A key with a rectangular block of cells. Elements built with a shape check it and start with
/// every cell unset; the caller then assigns the cells. Copies are deep.
class VD_API MetadataElement : public Serializable {
 public:
  /// Stored as 32 bits, so a dimensionality read from a stream keeps whatever byte it held.
  enum Dimensionality : int32_t { SINGLE_VALUE = 1, ARRAY = 2, TABLE = 3 };

  /// Empty key, no cells, 0 by 0.
  MetadataElement();
  /// A single unset cell.
  MetadataElement(const char* key);
  /// An array of `width` unset cells (at least 2).
  MetadataElement(const std::string& key, int width);
  /// One text cell; not validated, and it reports dimensions 0 by 0 with the shape ARRAY.
  MetadataElement(const std::string& key, const char* text);
  /// A table of `height` rows of `width` unset cells (both at least 2).
  MetadataElement(const char* key, int width, int height);
  MetadataElement(const char* key, Dimensionality d, int width, int height);
  MetadataElement(const MetadataElement& other) = default;
  MetadataElement& operator=(const MetadataElement& other) = default;
  /// Takes the cells and key over; the element moved from is left empty.
  MetadataElement(MetadataElement&& other) noexcept = default;
  MetadataElement& operator=(MetadataElement&& other) noexcept = default;
  virtual ~MetadataElement() = default;

  /// Same rows of pairwise equal cells, same key, shape and dimensions.
  bool operator==(const MetadataElement& other) const;
  bool operator!=(const MetadataElement& other) const { return !(*this == other); }
  /// Whether `v` equals the first cell; false for an element without cells.
  bool operator==(const MetadataValue& v) const;

  /// The cells of a row; a row outside the element throws InvalidArgumentException.
  std::vector<MetadataValue>& operator[](int row);
  const std::vector<MetadataValue>& operator[](int row) const;

  /// The first cell; an element without cells throws InvalidArgumentException.
  MetadataValue& operator*();
  const MetadataValue& operator*() const;
  const MetadataValue& getMetadataValue() const { return **this; }
  /// The type of the first cell; TYPE_UNKNOWN for an element without cells.
  MetadataValue::tagType type() const;

  const std::string& getKey() const { return key; }
  /// True when the key is empty, whatever the cells hold.
  bool empty() const { return key.empty(); }
  const _dimension<int>& getDimensions() const { return dimensions; }
  Dimensionality getDimensionality() const { return dimensionality; }

 protected:
  void saveTo(std::ostream& out, Endian order) const override;
  /// Reads what saveTo writes without validating it. Memory grows with the bytes read (every cell
  /// takes at least one byte on the stream), so a damaged count ends in IOException.
  void loadFrom(std::istream& in, Endian order) override;

 private:
  static void validateDimensions(Dimensionality d, int width, int height);
  bool hasCell() const { return !rows.empty() && !rows.front().empty(); }

  std::vector<std::vector<MetadataValue>> rows;
  std::string key;
  Dimensionality dimensionality;
  _dimension<int> dimensions;
};

}  // namespace Vandrel
