#pragma once
// The shared credentials and config files of AWS tools: "[section]" lines and "name = value" lines.

#include <map>
#include <string>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Sections by name, each its names (lower case) and values (without surrounding blanks). Comment
/// lines (# or ;), indented continuation lines and lines without '=' are skipped; a later value
/// of a name wins. Total on any bytes.
using ProfileSections = std::map<std::string, std::map<std::string, std::string>>;
VD_SUPPORT_API ProfileSections parseProfileFile(const std::string& text);

}  // namespace Support
}  // namespace Vandrel
