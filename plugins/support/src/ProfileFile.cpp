/*
 * Splits profile text into sections in one pass; a pointer to the section last opened decides
 * where each setting goes.
 */
#include "ProfileFile.h"

namespace Vandrel {
namespace Support {

namespace {

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r") + 1 - a);
}

}  // namespace

ProfileSections parseProfileFile(const std::string& text) {
  ProfileSections sections;
  std::map<std::string, std::string>* current = nullptr;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(from, end - from);
    from = end + 1;
    // Tested before trimming, which would hide the indentation.
    if (raw.empty() || raw[0] == ' ' || raw[0] == '\t') continue;  // blank, or a nested value
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without ']' closes the current section, so the settings below it are dropped. Map
      // nodes do not move, so the pointer stays valid while other sections are added.
      current = close == std::string::npos ? nullptr : &sections[trim(line.substr(1, close - 1))];
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    // Only the first '=' splits: "a = b=c" gives "a" the value "b=c".
    std::string name = trim(line.substr(0, eq));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!name.empty()) (*current)[name] = trim(line.substr(eq + 1));
  }
  return sections;
}

}  // namespace Support
}  // namespace Vandrel
