// libFuzzer target: the bytes are a save text to restore (check_restore).
#include <cstdio>
#include <cstdlib>

#include "frame/ga_init.hxx"
#include "fuzz/api_driver.hxx"
#include "fuzz/restore_check.hxx"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!api_initialize_generic_attributes().ok()) std::abort();
  register_custom_actions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = check_restore(data, size);
  if (failure.empty()) return 0;
  std::fprintf(stderr, "restore check failed: %s\n", failure.c_str());
  std::abort();
}
