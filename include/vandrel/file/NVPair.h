// One query item of a URL: a name, a value and the text between them.
#pragma once

#include <string>
#include <utility>

#include <vandrel/common/Export.h>

namespace Vandrel {

/// A query item; the separator is always "=".
class VD_API NVPair {
 public:
  NVPair();
  NVPair(const std::string& name, const std::string& value);
  NVPair(const NVPair&) = default;
  NVPair& operator=(const NVPair&) = default;

  const std::string& name() const { return itemName; }
  const std::string& value() const { return itemValue; }
  /// Null gives the empty text.
  void setValue(const char* value);
  /// The text up to its first zero byte.
  void setValue(const std::string& value);
  /// name, separator and value with nothing between them.
  std::string toString() const;
  /// The name in lower case (true) or upper case (false), by the current locale.
  void normalizeName(bool lower);
  operator std::pair<const std::string, std::string>() const { return {itemName, itemValue}; }

 private:
  std::string itemName;
  std::string itemValue;
  std::string itemSeparator;
};

}  // namespace Vandrel
