// <windows.h> for a unit that also includes the stand-in kernel's headers.
//
// Windows names its point structure POINT, as the kernel names its point
// entity. Included through this header, the Windows structure is called
// windows_POINT (LPPOINT, PPOINT and the functions that take them keep
// their names) and POINT stays the kernel's. Include it in place of
// <windows.h>, before any header that includes <windows.h> itself; the
// kernel's headers may come before or after it.
#pragma once

#if defined(_WIN32)
#if defined(_WINDEF_) && !defined(KERNEL_WINDOWS_POINT_RENAMED)
#error "<windows.h> came before standin/standin_windows.hxx: its POINT clashes with the kernel's"
#endif
#define POINT windows_POINT
#include <windows.h>
#undef POINT
#define KERNEL_WINDOWS_POINT_RENAMED 1
#endif
