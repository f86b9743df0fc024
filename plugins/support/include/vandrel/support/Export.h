// Symbol visibility of the plug-ins' shared support library.
#pragma once

#if defined(_WIN32)
#if defined(VD_BUILDING_SUPPORT)
#define VD_SUPPORT_API __declspec(dllexport)
#else
#define VD_SUPPORT_API __declspec(dllimport)
#endif
#else
#define VD_SUPPORT_API __attribute__((visibility("default")))
#endif
