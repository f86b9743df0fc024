// Symbol visibility of the JPEG2000 plug-in.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_JPEG2000)
#define VD_JPEG2000_API __declspec(dllexport)
#else
#define VD_JPEG2000_API __declspec(dllimport)
#endif
#else
#define VD_JPEG2000_API __attribute__((visibility("default")))
#endif
