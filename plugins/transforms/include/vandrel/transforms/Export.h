// Symbol visibility of the standard transformers.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_TRANSFORMS)
#define VD_TRANSFORMS_API __declspec(dllexport)
#else
#define VD_TRANSFORMS_API __declspec(dllimport)
#endif
#else
#define VD_TRANSFORMS_API __attribute__((visibility("default")))
#endif
