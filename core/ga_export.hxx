// Export control for the component: only what is marked GA_API leaves the
// library; everything else stays inside it.
//
// On Windows the component is a DLL: its own sources are compiled with
// GA_BUILDING and export the marked names, and the code that uses it imports
// them (data such as the X_TYPE numbers can only be reached across DLLs
// through an import). GA_STATIC compiles the sources into a static library
// for tests that drive the component's parts by hand; nothing is exported
// or imported then. On ELF the marked names have default visibility and the
// rest is hidden.
#pragma once

#if defined(_WIN32)
#if defined(GA_STATIC)
#define GA_API
#elif defined(GA_BUILDING)
#define GA_API __declspec(dllexport)
#else
#define GA_API __declspec(dllimport)
#endif
#else
#define GA_API __attribute__((visibility("default")))
#endif
