/*
 * Holds one name and value of a URL query and joins them with "=" as text.
 */
#include <vandrel/file/NVPair.h>

#include <vandrel/util/StringUtils.h>

namespace Vandrel {

NVPair::NVPair() : itemSeparator("=") {}

NVPair::NVPair(const std::string& name, const std::string& value)
    : itemName(name), itemValue(value), itemSeparator("=") {}

void NVPair::setValue(const char* value) { itemValue = value ? value : ""; }

// Passing through c_str cuts the value at its first zero byte, which the constructor does not do.
void NVPair::setValue(const std::string& value) { itemValue = value.c_str(); }

std::string NVPair::toString() const { return itemName + itemSeparator + itemValue; }

void NVPair::normalizeName(bool lower) {
  itemName = lower ? StringUtils::toLower(itemName.c_str()) : StringUtils::toUpper(itemName.c_str());
}

}  // namespace Vandrel
