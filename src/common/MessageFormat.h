// Formatting of the service's "format" texts into the fixed buffer the library uses for them.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <vandrel/common/MessageText.h>

namespace Vandrel {

/// Size of the buffer formatted texts are composed in, terminator included.
constexpr std::size_t kMessageBufferSize = 1000;

/// text(id) used as a printf format for the arguments, in a buffer of the given size (the version
/// strings use 100 bytes); a longer result is truncated to fit.
template <class... Args>
std::string formatMessageIn(std::size_t bufferSize, VD_MESSAGE_ID id, Args... args) {
  static_assert(((std::is_arithmetic_v<Args> || std::is_pointer_v<Args>)&&...),
                "printf arguments must be numbers or C strings");
  std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1, '\0');
  if constexpr (sizeof...(Args) == 0)
    std::snprintf(buffer.data(), buffer.size(), "%s", VD_GetMessageString(id));
  else
    std::snprintf(buffer.data(), buffer.size(), VD_GetMessageString(id), args...);
  return std::string(buffer.data());
}

/// text(id) formatted into the library's 1000-byte message buffer.
template <class... Args>
std::string formatMessage(VD_MESSAGE_ID id, Args... args) {
  return formatMessageIn(kMessageBufferSize, id, args...);
}

}  // namespace Vandrel
