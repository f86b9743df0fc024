// Formatting of the service's "format" texts into the fixed buffer the library uses for them.
#pragma once

#include <string>

#include <vandrel/common/MessageText.h>

namespace Vandrel {

/// Size of the buffer formatted texts are composed in, terminator included.
constexpr std::size_t kMessageBufferSize = 1000;

/// text(id) used as a printf format for the arguments; a longer result is truncated to fit the buffer.
std::string formatMessage(VD_MESSAGE_ID id, ...);

/// Same, with a buffer of the given size (the version strings use 100 bytes).
std::string formatMessageIn(std::size_t bufferSize, VD_MESSAGE_ID id, ...);

}  // namespace Vandrel
