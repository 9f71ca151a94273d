// Export control for the host kernel's interface.
//
// The kernel is a shared library of its own; everything declared in kernel/
// is part of its exported surface. Code that builds the kernel defines
// KERNEL_BUILDING so that these declarations are exported from it.
#pragma once

#if defined(KERNEL_BUILDING)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif
