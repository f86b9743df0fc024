// Symbol visibility of the TIFF plug-in's shared library.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_TIFF)
#define VD_TIFF_API __declspec(dllexport)
#else
#define VD_TIFF_API __declspec(dllimport)
#endif
#else
#define VD_TIFF_API __attribute__((visibility("default")))
#endif
