// The platform layer: translators of platform exceptions and loading of
// dynamic libraries by file name.
#pragma once

#include "kernel_export.hxx"

typedef void (*platform_translator)(unsigned int code, void* record);

// Installs the current thread's translator; returns the one it replaces.
KERNEL_API platform_translator platform_set_translator(platform_translator translator);
// The current thread's translator, or null.
KERNEL_API platform_translator platform_current_translator();
// Raises a platform exception on this thread: calls the current translator
// with the code. With no translator installed, aborts.
KERNEL_API void platform_raise_exception(unsigned int code);

// Loads a library by file name; null when it cannot be loaded.
KERNEL_API void* platform_load_library(const char* file_name);
// Releases a library; nonzero on success.
KERNEL_API int platform_free_library(void* handle);
