# The installed package, as a user gets it: run with cmake -P.
#   -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DCXX=<compiler>
#   -DSOURCE=<source tree> -DPKG_CONFIG=<pkg-config, or empty>
#   -DVERSION=<the project's version> -DSANITIZE=<ON for a sanitized build>
#   -DREADELF=<readelf> -DABI_VERSION=<the component's SOVERSION>
# Installs BUILD into PREFIX, then checks that no folder is empty, that
# every installed header compiles on its own from the installed tree (so
# none needs a header that was not installed), that the README's
# pkg-config recipe builds the README's API program and runs it, and the
# layout a distribution asks for: no search path in the libraries, none
# into the build tree anywhere, the message library in the component's
# private folder, the licence and the changes with the documentation, and
# the stand-in kernel in its own install component. It also checks that
# the README's install command configures an optimised build.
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

# The layout.
foreach(file IN ITEMS share/doc/generic_attributes/LICENSE
                      share/doc/generic_attributes/CHANGELOG.md
                      share/doc/generic_attributes/README.md
                      share/man/man1/gattr.1
                      share/bash-completion/completions/gattr
                      lib/generic_attributes/msgzub2.so
                      lib/libgeneric_attributes.so.${ABI_VERSION}
                      lib/cmake/GenericAttributes/GenericAttributesConfigVersion.cmake
                      lib/cmake/GenericAttributesStandin/GenericAttributesStandinConfig.cmake
                      lib/pkgconfig/generic_attributes_standin.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    fail("${file} is not installed")
  endif()
endforeach()
file(GLOB misplaced ${PREFIX}/lib/*.dll ${PREFIX}/bin/*.so*)
if(misplaced)
  fail("installed where the platform does not look: ${misplaced}")
endif()
file(GLOB elf_files ${PREFIX}/lib/*.so.* ${PREFIX}/lib/generic_attributes/*.so ${PREFIX}/bin/*)
foreach(elf IN LISTS elf_files)
  if(IS_SYMLINK ${elf})
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d ${elf} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${READELF} cannot read ${elf}")
  endif()
  get_filename_component(name ${elf} NAME)
  string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^\n]*\\[([^]\n]*)\\]" search "${dynamic}")
  set(search_path "${CMAKE_MATCH_2}")
  if(name STREQUAL "gattr")
    if(NOT search_path STREQUAL "$ORIGIN/../lib")
      fail("gattr's search path is '${search_path}', not the prefix's libdir")
    endif()
  elseif(search)
    fail("${name} carries a library search path: ${search}")
  endif()
  if(name MATCHES "^libgeneric_attributes" AND
     NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libgeneric_attributes\\.so\\.${ABI_VERSION}\\]")
    fail("the component's SONAME is not libgeneric_attributes.so.${ABI_VERSION}")
  endif()
endforeach()

# The component's own install component leaves the stand-in kernel out.
set(alone ${PREFIX}_alone)
file(REMOVE_RECURSE ${alone})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${alone}
                        --component generic_attributes
  RESULT_VARIABLE result OUTPUT_QUIET)
file(GLOB_RECURSE standin_files ${alone}/*korazub2* ${alone}/*msgzub2* ${alone}/*standin*)
if(NOT result EQUAL 0 OR standin_files OR NOT EXISTS ${alone}/lib/libgeneric_attributes.so)
  fail("the component generic_attributes installs the stand-in kernel or not itself: ${standin_files}")
endif()
file(REMOVE_RECURSE ${alone})

file(READ ${SOURCE}/README.md readme)
function(readme_section title out)
  string(FIND "${readme}" "\n## ${title}\n" at)
  if(at LESS 0)
    fail("README.md has no section ${title}")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 section)
  string(SUBSTRING "${section}" 4 -1 rest)
  string(FIND "${rest}" "\n## " next)
  if(next GREATER 0)
    string(SUBSTRING "${section}" 0 ${next} section)
  endif()
  set(${out} "${section}" PARENT_SCOPE)
endfunction()

# The README's pkg-config recipe, as it stands there, builds the README's
# API program from /opt/generic_attributes (here the scratch prefix) and
# runs it. A sanitized build's libraries need the sanitizers' run-time,
# which the recipe does not name: it is for the other builds.
if(PKG_CONFIG AND NOT SANITIZE)
  readme_section("The API in one program" api)
  string(REGEX MATCH "```cpp\n(.*)\n```" program "${api}")
  set(program "${CMAKE_MATCH_1}")
  readme_section("Using the installed package" using)
  string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${using}")
  set(recipe)
  foreach(block IN LISTS blocks)
    if(block MATCHES "pkg-config --cflags")
      set(recipe "${block}")
    endif()
  endforeach()
  if(NOT recipe)
    fail("README.md: no pkg-config recipe under \"Using the installed package\"")
  endif()
  string(REGEX REPLACE "^```sh\n|```$" "" recipe "${recipe}")
  string(REPLACE "/opt/generic_attributes" "${PREFIX}" recipe "${recipe}")
  set(work ${PREFIX}_recipe)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/main.cxx "${program}\n")
  file(WRITE ${work}/recipe.sh "set -e\n${recipe}")
  execute_process(COMMAND bash ${work}/recipe.sh WORKING_DIRECTORY ${work}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT output MATCHES "the API in one program: ok")
    fail("the README's pkg-config recipe failed (${result}):\n${recipe}\n${output}${errors}")
  endif()
  file(REMOVE_RECURSE ${work})
endif()

# The README installs an optimised build.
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
message(STATUS "install check: ${count} headers, no empty folder, the layout, the README's recipe")
