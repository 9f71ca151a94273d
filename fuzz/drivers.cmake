# The decoders and checks shared by the fuzz targets and by the replay of
# their corpus in the tests: one static library, made once per build tree.
if(NOT TARGET ga_fuzz_drivers)
  add_library(ga_fuzz_drivers STATIC
    ${PROJECT_SOURCE_DIR}/fuzz/api_driver.cxx
    ${PROJECT_SOURCE_DIR}/fuzz/restore_check.cxx)
  target_link_libraries(ga_fuzz_drivers
    PUBLIC generic_attributes kernel_standin
    PRIVATE ga_project_options)
endif()
