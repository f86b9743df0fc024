// Symbol visibility of the JPEG plug-in.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_JPEG)
#define VD_JPEG_API __declspec(dllexport)
#else
#define VD_JPEG_API __declspec(dllimport)
#endif
#else
#define VD_JPEG_API __attribute__((visibility("default")))
#endif
