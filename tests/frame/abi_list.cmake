# The component's ABI as a list, compared with the one kept in the tree
# (tests/frame/component.abi), or written there for a new ABI version. Run
# with
#   cmake -DNM=<nm> -DLIBRARY=<component> -DLAYOUT=<abi_layout program>
#         -DABI_VERSION=<GA_ABI_VERSION> -DLIST=<component.abi>
#         -DMODE=check|update -P abi_list.cmake
# The list's first line is the ABI version. Then each exported symbol by
# its mangled name, a function or an object, with the size of each object
# (a virtual table grows with a virtual function, type information with a
# base); then the size and alignment of each public class. Names of the
# standard library are left out (its inline functions are weak copies in
# every library that uses them), and so are the sanitizers' own symbols.
# Whether a symbol is weak or in which section it lies depends on the
# build type and is not recorded.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake)
ga_dynamic_symbol_lines("${NM}" "${LIBRARY}" -S lines)
set(symbols)
foreach(line IN LISTS lines)
  # "address [size] kind name"
  if(NOT line MATCHES "^[0-9a-f]+ ([0-9a-f]+ )?([A-Za-z]) ([^ ]+)$")
    continue()
  endif()
  set(size "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(name MATCHES "^_Z(N|NK|TV|TI|TS|TT)?N?S[tadiso]" OR name MATCHES "^__(odr_)?asan")
    continue()
  endif()
  if(kind MATCHES "^[TtWi]$")
    list(APPEND symbols "function ${name}")
  else()
    string(STRIP "${size}" size)
    math(EXPR size "0x${size}" OUTPUT_FORMAT DECIMAL)
    list(APPEND symbols "object ${name} ${size}")
  endif()
endforeach()
list(SORT symbols)

execute_process(COMMAND "${LAYOUT}" OUTPUT_VARIABLE layout RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT layout MATCHES "^class ")
  message(FATAL_ERROR "${LAYOUT} did not print the classes' layout")
endif()

list(JOIN symbols "\n" symbol_text)
set(current "abi ${ABI_VERSION}\n${symbol_text}\n${layout}")

file(READ "${LIST}" kept)
string(REGEX MATCH "^abi ([0-9]+)\n" kept_version "${kept}")
set(kept_version "${CMAKE_MATCH_1}")

if(MODE STREQUAL "update")
  if(kept STREQUAL current)
    message(STATUS "${LIST} already holds the ABI of ${LIBRARY}")
  elseif(kept_version STREQUAL ABI_VERSION)
    message(FATAL_ERROR "the ABI differs from ${LIST}, whose ABI version is still "
                        "${ABI_VERSION}: raise GA_ABI_VERSION in CMakeLists.txt and say so "
                        "in CHANGELOG.md, then update the list")
  else()
    file(WRITE "${LIST}" "${current}")
    message(STATUS "${LIST} now holds ABI ${ABI_VERSION}")
  endif()
  return()
endif()

if(NOT kept STREQUAL current)
  set(now "${CMAKE_CURRENT_BINARY_DIR}/component.abi.now")
  file(WRITE "${now}" "${current}")
  string(REPLACE "\n" ";" kept_lines "${kept}")
  string(REPLACE "\n" ";" current_lines "${current}")
  set(gone ${kept_lines})
  list(REMOVE_ITEM gone ${current_lines})
  set(new ${current_lines})
  list(REMOVE_ITEM new ${kept_lines})
  list(JOIN gone "\n  - " gone_text)
  list(JOIN new "\n  + " new_text)
  message(FATAL_ERROR "the component's ABI is not the one of ${LIST}:\n"
                      "  - ${gone_text}\n  + ${new_text}\n"
                      "An intended change raises GA_ABI_VERSION in CMakeLists.txt, says so in "
                      "CHANGELOG.md and rewrites the list: cmake --build <build> --target "
                      "update_abi_list (the ABI now: ${now})")
endif()
message(STATUS "the component's ABI is ABI ${ABI_VERSION} of ${LIST}")
