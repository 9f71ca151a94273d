# Installation: headers, the component, the stand-in kernel, the message
# library beside the component, the GenericAttributes CMake package and a
# pkg-config file.
include(CMakePackageConfigHelpers)

set(ga_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/generic_attributes)
set(ga_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/GenericAttributes)
set(ga_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public headers, each named: a header not in this list (a new private
# one) is not installed. Each is installed in its folder under
# include/generic_attributes, as the sources include it.
set(ga_public_headers
  generic_attributes.hxx
  kernel/api.hxx
  kernel/debug.hxx
  kernel/entity.hxx
  kernel/geometry.hxx
  kernel/kernel.hxx
  kernel/kernel_export.hxx
  kernel/memory.hxx
  kernel/persist.hxx
  kernel/platform.hxx
  frame/ga_dll.hxx
  frame/ga_init.hxx
  generic/attrib_gen_entity.hxx
  generic/attrib_gen_integer.hxx
  generic/attrib_gen_name.hxx
  generic/attrib_gen_pointer.hxx
  generic/attrib_gen_position.hxx
  generic/attrib_gen_real.hxx
  generic/attrib_gen_string.hxx
  generic/attrib_gen_vector.hxx
  generic/attrib_generic.hxx
  core/ga_export.hxx
  core/ga_protocol.hxx
  generic/ga_reference.hxx
  core/ga_slot.hxx
  core/ga_text.hxx
  generic/generic_attributes_generic.hxx
  named/named_attributes.hxx
  named/nm_attr.hxx
  named/nmi_attr.hxx
  named/nml_attr.hxx
  named/nmp_attr.hxx
  named/nmr_attr.hxx
  named/nms_attr.hxx
  named/nmv_attr.hxx
  standin/standin.hxx)
foreach(header IN LISTS ga_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${ga_install_includedir}/${folder})
endforeach()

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

# The pkg-config file: its prefix is found from its own folder, so the
# tree installed with any --prefix holds a working file.
file(RELATIVE_PATH ga_pc_to_prefix
  /prefix/${ga_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" ga_pc_to_prefix "${ga_pc_to_prefix}")
configure_file(cmake/generic_attributes.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/generic_attributes.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generic_attributes.pc
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/generic_attributes.pc.configured)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generic_attributes.pc DESTINATION ${ga_pkgconfig_dir})
