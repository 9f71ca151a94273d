# The decoders and checks shared by the fuzz targets and by the replay of
# their corpus in the tests: one static library per copy of the component
# they drive, made once per build tree. ga_fuzz_drivers drives the shared
# component; a test program that links the component's static copy makes
# its own with ga_fuzz_driver_library.
function(ga_fuzz_driver_library name component)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} STATIC
    ${PROJECT_SOURCE_DIR}/fuzz/api_driver.cxx
    ${PROJECT_SOURCE_DIR}/fuzz/restore_check.cxx)
  target_link_libraries(${name}
    PUBLIC ${component} kernel_standin
    PRIVATE ga_project_options)
endfunction()

ga_fuzz_driver_library(ga_fuzz_drivers generic_attributes)
