// Symbol visibility of the library's public classes and functions.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_LIBRARY)
#define VD_API __declspec(dllexport)
#else
#define VD_API __declspec(dllimport)
#endif
#else
#define VD_API __attribute__((visibility("default")))
#endif
