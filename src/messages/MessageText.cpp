// The library's English error texts.
#include <vandrel/common/MessageText.h>

namespace {

struct Entry {
  VD_MESSAGE_ID id;
  const char* text;
};

// The texts with % are printf templates: the caller must supply arguments of the matching types,
// such as three unsigned longs for VD_MSG_VERSION_THREE. Entry order does not matter as long as
// each id appears once, because a lookup stops at the first match.
constexpr Entry kTexts[] = {
    {VD_MSG_VERSION_THREE, "%lu.%lu.%lu"},
    {VD_MSG_VERSION_TWO, "%lu.%lu"},
    {VD_MSG_OUT_OF_MEMORY, "Out of memory."},
    {VD_MSG_NULL_POINTER, "Null pointer."},
    {VD_MSG_INVALID_ARGUMENT, "Invalid argument."},
    {VD_MSG_INTERRUPT, "The operation was interrupted."},
    {VD_MSG_URL_NOT_FILE, "The URL does not name a file."},
    {VD_MSG_TEMP_NAME_BUFFER, "Cannot allocate a buffer for a temporary file name."},
    {VD_MSG_TEMP_NAME_NONE, "Cannot create a temporary file name."},
    {VD_MSG_UNIMPLEMENTED, "Not implemented."},
    {VD_MSG_UNIMPLEMENTED_WHAT, "Not implemented: %s"},
    {VD_MSG_UNIMPLEMENTED_AT, "Not implemented: %s, line %d"},
    {VD_MSG_IO_READ, "Read error."},
    {VD_MSG_IO_WRITE, "Write error."},
    {VD_MSG_IO_OPEN, "Open error."},
    {VD_MSG_IO_CLOSE, "Close error."},
    {VD_MSG_IO_OTHER, "Input/output failure."},
    {VD_MSG_DATA_FORMAT, "Data format error."},
    {VD_MSG_UNSUPPORTED_VERSION, "Unsupported version."},
    {VD_MSG_IO, "I/O exception."},
    {VD_MSG_DELETE_FAILED, "Cannot delete the file %s\n"},
    {VD_MSG_NO_TRANSFORMER, "No transformer converts from %s to %s."},
    {VD_MSG_TEMP_NOT_DIRECTORY, "Not a directory: %s"},
    {VD_MSG_TEMP_EXHAUSTED, "No more temporary file names in %s"},
    {VD_MSG_INVALID_ARGUMENT_WHAT, "Invalid argument: %s"},
    {VD_MSG_REGISTRY, "Cannot read the registry entry %s"},
};

// Returned for ids not in the table, so callers do not get null.
constexpr const char* kUnknown = "Unknown message.";

}  // namespace

// Compares id with the entries from the top. The result points to constant text that lasts as long
// as the program, so callers must not free it.
char* VD_GetMessageString(VD_MESSAGE_ID id) {
  for (const Entry& e : kTexts)
    if (e.id == id)
      // The interface hands out char*; callers only read it (the texts are never written).
      return const_cast<char*>(e.text);
  return const_cast<char*>(kUnknown);
}
