# Checks that the component exports exactly its interface: the members,
# tables and type information of the attribute classes of core/ga_classes.def,
# each class's X_TYPE, X_subclasses, is_X and X_FORCE_LINK, and the free
# functions and data of the list below. Run with
#   cmake -DNM=<nm> -DLIBRARY=<component> -DCLASSES=<ga_classes.def> -P check_exports.cmake
# Names of the standard library are left out: its headers give its inline
# functions default visibility, so every library that uses them carries
# weak copies.

cmake_minimum_required(VERSION 3.25)

set(free_names
  find_named_attrib find_next_named_attrib get_attrib_enum_tables
  set_split_method set_merge_method set_trans_method
  find_named_attribute add_named_attribute remove_named_attribute
  add_named_logical_attribute remove_named_logical_attribute find_named_logical_attribute
  api_initialize_generic_attributes api_terminate_generic_attributes
  initialize_generic_attributes terminate_generic_attributes
  GADllEntryPoint GAinitialize_err_mess GAmessageInitList)

file(STRINGS "${CLASSES}" rows REGEX "^GA_CLASS\\(")
set(classes)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^GA_CLASS\\(([A-Z_]+),.*" "\\1" class "${row}")
  list(APPEND classes "${class}")
endforeach()
list(LENGTH classes class_count)
if(NOT class_count EQUAL 16)
  message(FATAL_ERROR "expected 16 classes in ${CLASSES}, found ${class_count}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake)
ga_dynamic_symbol_lines("${NM}" "${LIBRARY}" -C lines)
list(JOIN lines "\n" table)

set(unexpected)
set(seen_classes)
foreach(line IN LISTS lines)
  # "address kind name"; the name may hold spaces.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^std::" OR name MATCHES "^(vtable|typeinfo|typeinfo name) for std::")
    continue()
  endif()
  # AddressSanitizer gives each exported global an indicator of its own,
  # named after the global's mangled name; the global itself is checked.
  if(name MATCHES "^__odr_asan[.]")
    continue()
  endif()
  string(REGEX REPLACE "^(vtable|typeinfo|typeinfo name|VTT|construction vtable) for " "" owner "${name}")
  string(REGEX REPLACE "\\(.*" "" owner "${owner}")
  string(REGEX REPLACE "::.*" "" owner "${owner}")
  string(REGEX REPLACE "^is_|_TYPE$|_subclasses$|_FORCE_LINK$" "" class_of_helper "${owner}")
  if(owner IN_LIST classes)
    list(APPEND seen_classes "${owner}")
  elseif(class_of_helper IN_LIST classes)
  elseif(owner IN_LIST free_names)
  else()
    list(APPEND unexpected "${name}")
  endif()
endforeach()

list(REMOVE_DUPLICATES seen_classes)
list(LENGTH seen_classes seen_count)
if(NOT seen_count EQUAL class_count)
  message(FATAL_ERROR "only ${seen_count} of the ${class_count} classes are exported: ${seen_classes}")
endif()
foreach(name IN LISTS free_names)
  if(NOT table MATCHES "[ \n]${name}[(\n]")
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported: ${missing}")
endif()
if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "exported beyond the interface:\n  ${text}")
endif()
message(STATUS "the export table holds the interface and nothing else")
