# Testing a cross build: GoogleTest built from the system's source package
# with the cross toolchain, and a Wine prefix of the build's own in which
# every test program runs (CMAKE_CROSSCOMPILING_EMULATOR, set by the
# presets, runs them with it).
set(GA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources (Debian package googletest), built with the cross toolchain")
if(NOT EXISTS ${GA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are not in ${GA_GOOGLETEST_SOURCE_DIR}: "
                      "install the googletest package or set GA_GOOGLETEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GA_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main
# as well, as find_package(GTest) does.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "A cross build with tests needs CMAKE_CROSSCOMPILING_EMULATOR "
                      "(the windows preset runs the tests under Wine)")
endif()
# The first start of Wine in a new prefix builds the prefix, which takes a
# few seconds; it happens once, here, before any test program is run to
# list its tests, rather than in many programs at once.
set(ga_emulator_ready ${CMAKE_BINARY_DIR}/emulator-ready.stamp)
add_custom_command(OUTPUT ${ga_emulator_ready}
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit 0
  COMMAND ${CMAKE_COMMAND} -E touch ${ga_emulator_ready}
  COMMENT "Preparing the emulator for the test programs"
  VERBATIM)
add_custom_target(ga_emulator_ready DEPENDS ${ga_emulator_ready})
add_dependencies(gtest_main ga_emulator_ready)
