// Symbol visibility of the format umbrella.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_FORMATS)
#define VD_FORMATS_API __declspec(dllexport)
#else
#define VD_FORMATS_API __declspec(dllimport)
#endif
#else
#define VD_FORMATS_API __attribute__((visibility("default")))
#endif
