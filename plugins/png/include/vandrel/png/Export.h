// Symbol visibility of the PNG plug-in.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_PNG)
#define VD_PNG_API __declspec(dllexport)
#else
#define VD_PNG_API __declspec(dllimport)
#endif
#else
#define VD_PNG_API __attribute__((visibility("default")))
#endif
