// Texts and numbers read from the registry.
#pragma once

#include <string>

#include <vandrel/common/Export.h>
#include <vandrel/util/PlatformTypes.h>

namespace Vandrel {

/// Reads registry values by key path. The registry is a directory tree: below the registry
/// directory one folder per root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...), a folder per key and
/// a file per value. Names match ignoring the case of ASCII letters.
class VD_API WinUtils {
 public:
  /// names[0] to names[n - 2] are the key path below root (a name may itself be a backslash-separated
  /// path of nested keys), names[n - 1] the value's name. The file's
  /// text up to a zero byte, without one final line end. Failures throw Exception with the readable
  /// path of the failing place (root name, then a backslash and each name up to it).
  static std::string extractRegistryText(HKEY root, const char** names, unsigned long n);
  /// As extractRegistryText; the value is a decimal number from 0 to 4294967295, white space around
  /// it allowed. Anything else cannot be read.
  static unsigned long extractRegistryULong(HKEY root, const char** names, unsigned long n);

  /// The registry directory for the whole process; empty returns to the environment variable
  /// VD_REGISTRY_DIR. With neither, nothing is found.
  static void setRegistryDirectory(const std::string& dir);
  static std::string getRegistryDirectory();
};

}  // namespace Vandrel
