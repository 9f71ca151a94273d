# Cross build for 64-bit Windows with MinGW-w64, posix threads flavour
# (Debian: g++-mingw-w64-x86-64-posix). Programs built with it run here
# under Wine (Debian: wine64); the presets "windows" set that up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ga_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ga_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ga_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${ga_mingw_triple}-windres)

# Libraries, headers and packages come from the cross environment only
# (add an installed copy of the component with -DCMAKE_FIND_ROOT_PATH=<prefix>);
# programs that run during the build (ninja, python) from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ga_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
