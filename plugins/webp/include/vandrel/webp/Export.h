// Symbol visibility of the WebP plug-in.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_WEBP)
#define VD_WEBP_API __declspec(dllexport)
#else
#define VD_WEBP_API __declspec(dllimport)
#endif
#else
#define VD_WEBP_API __attribute__((visibility("default")))
#endif
