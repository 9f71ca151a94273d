# The installed package, as a user gets it: run with cmake -P.
#   -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DCXX=<compiler>
#   -DSOURCE=<source tree> -DPKG_CONFIG=<pkg-config, or empty>
#   -DVERSION=<the project's version> -DSANITIZE=<ON for a sanitized build>
# Installs BUILD into PREFIX, then checks that no folder is empty, that
# every installed header compiles on its own from the installed tree (so
# none needs a header that was not installed), and that the pkg-config
# file builds and links a program that runs. It also checks that the
# README's install command configures an optimised build.
cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "install check: ${message}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  fail("cmake --install failed (${result})")
endif()

file(GLOB_RECURSE entries LIST_DIRECTORIES true ${PREFIX}/*)
if(NOT entries)
  fail("nothing installed in ${PREFIX}")
endif()
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${entry})
    file(GLOB children ${entry}/*)
    if(NOT children)
      fail("the folder ${entry} is installed empty")
    endif()
  endif()
endforeach()

set(include_dir ${PREFIX}/include/generic_attributes)
file(GLOB_RECURSE headers RELATIVE ${include_dir} ${include_dir}/*)
list(LENGTH headers count)
if(count LESS 10)
  fail("only ${count} headers installed")
endif()
foreach(header IN LISTS headers)
  if(NOT header MATCHES "\\.hxx$")
    fail("${header} is installed among the headers")
  endif()
  file(WRITE ${PREFIX}/header_check.cxx "#include <${header}>\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Werror -I${include_dir}
                          ${PREFIX}/header_check.cxx
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    fail("the installed ${header} does not compile on its own:\n${errors}")
  endif()
endforeach()

if(PKG_CONFIG)
  file(GLOB_RECURSE pc_files ${PREFIX}/*/generic_attributes.pc)
  if(NOT pc_files)
    fail("no generic_attributes.pc installed")
  endif()
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs generic_attributes
    RESULT_VARIABLE result OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    fail("pkg-config does not know generic_attributes")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --modversion generic_attributes
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT version STREQUAL VERSION)
    fail("pkg-config gives version '${version}', the project is ${VERSION}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # A sanitized build's libraries need the sanitizers' run-time.
  if(SANITIZE)
    list(APPEND flags -fsanitize=address,undefined)
  endif()
  set(program ${PREFIX}/pkg_config_program)
  file(WRITE ${program}.cxx
    "#include <cstdio>\n#include <generic_attributes.hxx>\n#include <standin/standin.hxx>\n"
    "int main() {\n  if (!api_initialize_generic_attributes().ok()) return 1;\n"
    "  POINT* p = new POINT(position(1, 2, 3));\n"
    "  if (!add_named_attribute(p, \"id\", 7).ok()) return 1;\n"
    "  bool found = find_named_attribute(p, \"id\", 7) != nullptr;\n"
    "  api_delete_entity(p);\n  api_terminate_generic_attributes();\n"
    "  std::puts(found ? \"found\" : \"missing\");\n  return found ? 0 : 1;\n}\n")
  execute_process(COMMAND ${CXX} -std=c++17 ${program}.cxx -o ${program} ${flags}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    fail("a program does not build with the pkg-config flags ${flags}:\n${errors}")
  endif()
  # The libraries are found where pkg-config says they are.
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir generic_attributes
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  execute_process(COMMAND ${program} RESULT_VARIABLE result OUTPUT_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "found\n")
    fail("the program built with pkg-config did not run: ${result} ${output}")
  endif()
endif()

# The README installs an optimised build.
file(READ ${SOURCE}/README.md readme)
string(REGEX MATCH "## Using the installed package[^`]*```sh\n([^`]*)```" block "${readme}")
set(commands "${CMAKE_MATCH_1}")
if(NOT commands MATCHES "-DCMAKE_BUILD_TYPE=Release")
  fail("the README's install command does not configure a Release build:\n${commands}")
endif()
string(REGEX MATCH "-B ([^ \n]+)" configured "${commands}")
set(configured_dir "${CMAKE_MATCH_1}")
if(NOT commands MATCHES "cmake --install ${configured_dir} ")
  fail("the README installs another build tree than it configures:\n${commands}")
endif()
message(STATUS "install check: ${count} headers, no empty folder, pkg-config works")
