# Installation, in two components:
#   generic_attributes (the default): the component's headers and library,
#     the kernel/ headers it is compiled against, gattr, the GenericAttributes
#     CMake package, generic_attributes.pc and the documentation;
#   standin: the stand-in kernel (its library and standin/standin.hxx), the
#     message library, the GenericAttributesStandin CMake package and
#     generic_attributes_standin.pc.
# A component built against a host kernel installs the first alone; the
# host provides the kernel and its message library.
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME generic_attributes)

set(ga_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/generic_attributes)
set(ga_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/GenericAttributes)
set(ga_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public headers are the target's header set (each folder's
# CMakeLists.txt names its own), installed under include/generic_attributes
# as the sources include them.
install(TARGETS generic_attributes EXPORT GenericAttributesTargets
  FILE_SET HEADERS DESTINATION ${ga_install_includedir}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT generic_attributes
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${ga_install_includedir})
install(EXPORT GenericAttributesTargets
  NAMESPACE GenericAttributes::
  DESTINATION ${ga_package_dir})

# The packages' version files follow the ABI policy (CMakeLists.txt, the
# README's "ABI and versions"): while the version is 0.x, a minor release
# may change the ABI, so a request for 0.1 accepts 0.1.y and nothing else.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ga_compatibility SameMinorVersion)
else()
  set(ga_compatibility SameMajorVersion)
endif()

# The kernel the component was built against is found before the
# component's targets: the stand-in's package, from the same prefix, or the
# host's.
if(GA_STANDIN_KERNEL)
  set(ga_find_kernel "find_dependency(GenericAttributesStandin ${PROJECT_VERSION} EXACT\n  HINTS \"\${CMAKE_CURRENT_LIST_DIR}/..\")")
else()
  set(ga_find_kernel "find_dependency(${GA_KERNEL_PACKAGE})")
endif()
configure_package_config_file(cmake/GenericAttributesConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfig.cmake
  INSTALL_DESTINATION ${ga_package_dir})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfigVersion.cmake
  COMPATIBILITY ${ga_compatibility})
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfigVersion.cmake
  DESTINATION ${ga_package_dir})

# The pkg-config files: the prefix is found from the file's own folder, so
# the tree installed with any --prefix holds working files. MinGW's ld
# does not take an import library (.dll.a) for -l<name> in a -static link,
# so on Windows the files name the import libraries by file name.
file(RELATIVE_PATH ga_pc_to_prefix
  /prefix/${ga_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" ga_pc_to_prefix "${ga_pc_to_prefix}")
function(ga_pkgconfig_link_flag target out)
  if(WIN32)
    set(${out} "-l:$<TARGET_LINKER_FILE_NAME:${target}>" PARENT_SCOPE)
  else()
    set(${out} "-l$<TARGET_LINKER_FILE_BASE_NAME:${target}>" PARENT_SCOPE)
  endif()
endfunction()
function(ga_install_pkgconfig name component)
  configure_file(cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.configured @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.configured)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${ga_pkgconfig_dir}
    COMPONENT ${component})
endfunction()
ga_pkgconfig_link_flag(generic_attributes ga_pc_libs)
ga_install_pkgconfig(generic_attributes generic_attributes)

# The documentation: the README, the notes of doc/, the licence and the
# changes of each release.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/notes FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")

if(GA_STANDIN_KERNEL)
  install(FILES standin/standin.hxx standin/standin_windows.hxx
    DESTINATION ${ga_install_includedir}/standin
    COMPONENT standin)
  install(TARGETS kernel_standin EXPORT GenericAttributesStandinTargets COMPONENT standin
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${ga_install_includedir})
  # Where the component looks for it: beside its DLL on Windows, in its
  # private folder of the libdir elsewhere.
  if(WIN32)
    install(TARGETS kernel_messages COMPONENT standin LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(TARGETS kernel_messages COMPONENT standin
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/generic_attributes)
  endif()
  set(ga_standin_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/GenericAttributesStandin)
  install(EXPORT GenericAttributesStandinTargets COMPONENT standin
    NAMESPACE GenericAttributes::
    DESTINATION ${ga_standin_package_dir})
  configure_package_config_file(cmake/GenericAttributesStandinConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesStandinConfig.cmake
    INSTALL_DESTINATION ${ga_standin_package_dir})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesStandinConfigVersion.cmake
    COMPATIBILITY ${ga_compatibility})
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesStandinConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesStandinConfigVersion.cmake
    DESTINATION ${ga_standin_package_dir} COMPONENT standin)
  ga_pkgconfig_link_flag(kernel_standin ga_pc_libs)
  ga_install_pkgconfig(generic_attributes_standin standin)
endif()
