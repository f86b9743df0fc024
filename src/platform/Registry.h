// The registry, kept as a directory tree: below the registry directory one folder per root, named
// after it (HKEY_LOCAL_MACHINE, ...); keys are folders and values are files holding their data.
#pragma once

#include <cstddef>
#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel::platform {

/// The environment variable naming the registry directory when no caller has set one.
constexpr const char* kRegistryEnvironment = "VD_REGISTRY_DIR";

/// Sets the registry directory for the whole process; empty returns to the environment variable.
VD_API void setRegistryDirectory(const std::string& dir);
/// The directory set, else the environment variable's value, else empty (no registry: nothing is found).
VD_API std::string registryDirectory();

struct RegistryKey;

/// The root of the given name; null rootName gives a root that holds nothing. Never null.
RegistryKey* openRegistryRoot(const char* rootName);
/// The subkey `name`, compared ignoring the case of ASCII letters (a name of exactly that spelling
/// first); backslashes in it separate nested keys. Null when there is none, or when a part could
/// not be a single folder's name.
RegistryKey* openRegistryKey(const RegistryKey* parent, const char* name);
void closeRegistryKey(RegistryKey* key);

/// The size of a value's data in bytes, with the same name rules. False when there is no such value.
bool registryValueSize(const RegistryKey* key, const char* name, std::size_t& size);
/// Reads at most `size` bytes of the value's data and sets `size` to the count read. False when
/// there is no such value or it cannot be read.
bool readRegistryValue(const RegistryKey* key, const char* name, char* data, std::size_t& size);

}  // namespace Vandrel::platform
