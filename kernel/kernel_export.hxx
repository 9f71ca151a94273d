// Export control for the host kernel's interface.
//
// The kernel is a shared library of its own; everything declared in kernel/
// is part of its exported surface. Code that builds the kernel defines
// KERNEL_BUILDING so that these declarations are exported from it; on
// Windows everyone else imports them from the kernel's DLL, which is how
// its data (error_mark, the API levels, _stklim_stackbase) is reached from
// the component.
#pragma once

#include <csetjmp>

#if defined(_WIN32)
#if defined(KERNEL_BUILDING)
#define KERNEL_API __declspec(dllexport)
#else
#define KERNEL_API __declspec(dllimport)
#endif
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif

#if defined(_WIN64) && defined(__MINGW32__)
// A kernel error travels by a plain longjmp: it restores the registers of
// the return point and runs nothing on the way. MinGW's setjmp records the
// frame, which makes the runtime's longjmp unwind the frames in between as
// a platform exception would, entering C++ handlers and cleanups that the
// error is meant to jump over. A return point armed without a frame is
// reached the same way as on every other platform.
#undef setjmp
#define setjmp(buffer) _setjmp((buffer), nullptr)
#endif
