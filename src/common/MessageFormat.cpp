/*
 * Formats message texts from C variadic arguments, with both entry points handing their va_list to
 * formatV.
 */
#include "common/MessageFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Vandrel {

namespace {

std::string formatV(std::size_t bufferSize, VD_MESSAGE_ID id, va_list args) {
  // A size of 0 is raised to 1 to leave room for the terminator, giving an empty result; longer
  // output is cut to size - 1 characters.
  std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1, '\0');
  std::vsnprintf(buffer.data(), buffer.size(), VD_GetMessageString(id), args);
  return std::string(buffer.data());
}

}  // namespace

std::string formatMessage(VD_MESSAGE_ID id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = formatV(kMessageBufferSize, id, args);
  va_end(args);
  return text;
}

std::string formatMessageIn(std::size_t bufferSize, VD_MESSAGE_ID id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = formatV(bufferSize, id, args);
  va_end(args);
  return text;
}

}  // namespace Vandrel
