// The few Windows types that appear in the library's signatures, as plain typedefs and constants.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

/// A window; only stored as the clipboard's owner.
typedef struct HWND__* HWND;

/// A registry key. Only the predefined roots below have a meaning here.
typedef struct HKEY__* HKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))
#define HKEY_PERFORMANCE_DATA (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000004u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u)))
#define HKEY_DYN_DATA (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000006u)))

/// A thread's start routine: takes the argument given at creation, returns the exit code.
typedef unsigned long (*LPTHREAD_START_ROUTINE)(void* argument);
#endif
