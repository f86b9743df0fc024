// Symbol visibility of the PPM plug-in.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_PPM)
#define VD_PPM_API __declspec(dllexport)
#else
#define VD_PPM_API __declspec(dllimport)
#endif
#else
#define VD_PPM_API __attribute__((visibility("default")))
#endif
