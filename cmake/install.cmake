# Installation: headers, the component, the stand-in kernel, the message
# library beside the component, and the GenericAttributes package.
include(CMakePackageConfigHelpers)

set(ga_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/generic_attributes)
set(ga_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/GenericAttributes)

install(DIRECTORY kernel frame generic named standin
  DESTINATION ${ga_install_includedir}
  FILES_MATCHING PATTERN "*.hxx"
  PATTERN "internal.hxx" EXCLUDE
  PATTERN "ga_loader.hxx" EXCLUDE
  PATTERN "ga_runtime.hxx" EXCLUDE
  PATTERN "ga_state.hxx" EXCLUDE
  PATTERN "ga_units.hxx" EXCLUDE
  PATTERN "ga_text.hxx" EXCLUDE
  PATTERN "nm_search.hxx" EXCLUDE
  PATTERN "persist_internal.hxx" EXCLUDE)
install(FILES generic_attributes.hxx DESTINATION ${ga_install_includedir})

install(TARGETS generic_attributes kernel_standin EXPORT GenericAttributesTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${ga_install_includedir})
install(TARGETS kernel_messages LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT GenericAttributesTargets
  NAMESPACE GenericAttributes::
  DESTINATION ${ga_package_dir})

configure_package_config_file(cmake/GenericAttributesConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfig.cmake
  INSTALL_DESTINATION ${ga_package_dir})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/GenericAttributesConfigVersion.cmake
  DESTINATION ${ga_package_dir})
