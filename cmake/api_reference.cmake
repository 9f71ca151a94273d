# The API reference: Doxygen over the component's public headers (its
# target's header set; the stand-in kernel is a package of its own, whose
# header is not part of the component's interface), built
# by the target api_reference, which the default build leaves out, and
# installed with the documentation once it has been built. A warning fails
# the build.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  return()
endif()

get_target_property(ga_public_headers generic_attributes HEADER_SET)
set(ga_doxygen_inputs)
foreach(header IN LISTS ga_public_headers)
  list(APPEND ga_doxygen_inputs "\"${header}\"")
endforeach()
list(JOIN ga_doxygen_inputs " " GA_DOXYGEN_INPUT)
set(GA_API_REFERENCE_DIR ${CMAKE_BINARY_DIR}/api_reference)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)

add_custom_target(api_reference
  COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the API reference in ${GA_API_REFERENCE_DIR}/html"
  VERBATIM)
install(DIRECTORY ${GA_API_REFERENCE_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/api OPTIONAL)
