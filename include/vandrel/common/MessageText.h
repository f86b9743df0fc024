// Identifiers of the library's error texts and the one function of vd_messageText that hands them out.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(VD_BUILDING_MESSAGES)
#define VD_MSG_API __declspec(dllexport)
#else
#define VD_MSG_API __declspec(dllimport)
#endif
#else
#define VD_MSG_API __attribute__((visibility("default")))
#endif

/// Message identifiers. Texts marked "format" are printf formats taking exactly the arguments named.
enum VD_MESSAGE_ID : uint32_t {
  VD_MSG_VERSION_THREE = 8,                  ///< format: three unsigned long
  VD_MSG_VERSION_TWO = 9,                    ///< format: two unsigned long
  VD_MSG_OUT_OF_MEMORY = 0x1000002,          ///< plain
  VD_MSG_NULL_POINTER = 0x1000003,           ///< plain
  VD_MSG_INVALID_ARGUMENT = 0x1000004,       ///< plain
  VD_MSG_INTERRUPT = 0x1000005,              ///< plain
  VD_MSG_URL_NOT_FILE = 0x1000006,           ///< plain
  VD_MSG_TEMP_NAME_BUFFER = 0x100005C,       ///< plain
  VD_MSG_TEMP_NAME_NONE = 0x10000B5,         ///< plain
  VD_MSG_UNIMPLEMENTED = 0x10000C7,          ///< plain
  VD_MSG_UNIMPLEMENTED_WHAT = 0x10000C8,     ///< format: one string
  VD_MSG_UNIMPLEMENTED_AT = 0x10000CA,       ///< format: a string, an int
  VD_MSG_IO_READ = 0x10000CB,                ///< plain
  VD_MSG_IO_WRITE = 0x10000CC,               ///< plain
  VD_MSG_IO_OPEN = 0x10000CD,                ///< plain
  VD_MSG_IO_CLOSE = 0x10000CE,               ///< plain
  VD_MSG_IO_OTHER = 0x10000CF,               ///< plain
  VD_MSG_DATA_FORMAT = 0x10000D0,            ///< plain
  VD_MSG_UNSUPPORTED_VERSION = 0x10000D1,    ///< plain
  VD_MSG_IO = 0x10000D2,                     ///< plain
  VD_MSG_DELETE_FAILED = 0x10000D6,          ///< format: one string
  VD_MSG_NO_TRANSFORMER = 0x10000D8,         ///< format: two strings
  VD_MSG_TEMP_NOT_DIRECTORY = 0x10000E8,     ///< format: one string
  VD_MSG_TEMP_EXHAUSTED = 0x10000E9,         ///< format: one string
  VD_MSG_INVALID_ARGUMENT_WHAT = 0x1000156,  ///< format: one string
  VD_MSG_REGISTRY = 0x100016E,               ///< format: one string
};

/// Never null, NUL-terminated, valid for the life of the process; the caller must neither free nor
/// modify it. Unknown identifiers give a generic text. Safe from any thread.
VD_MSG_API char* VD_GetMessageString(VD_MESSAGE_ID id);
