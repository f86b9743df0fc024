// Decoding of registry value files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel::registry {

/// Value files larger than this are not read.
constexpr std::size_t kMaxValueBytes = 1 << 20;

/// The text up to the first zero byte, without one final "\n" or "\r\n".
VD_API std::string decodeText(const char* data, std::size_t size);

/// A decimal number from 0 to 4294967295 with optional white space around it. False otherwise.
VD_API bool decodeNumber(const char* data, std::size_t size, uint32_t& value);

}  // namespace Vandrel::registry
