// libFuzzer target: the bytes decode to a sequence of API calls (api_driver)
// with allocation failures injected along the way.
#include <cstdio>
#include <cstdlib>

#include "frame/ga_init.hxx"
#include "fuzz/api_driver.hxx"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!api_initialize_generic_attributes().ok()) std::abort();
  register_custom_actions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_choices choices(data, size);
  driver_options options;
  // GA_FUZZ_TRACE=1 prints each step, for reading a crash input.
  options.trace = std::getenv("GA_FUZZ_TRACE") != nullptr;
  std::string failure;
  {
    api_driver driver(choices, options);
    while (driver.step()) {
    }
    driver.finish();
    failure = driver.failure();
  }
  if (failure.empty()) return 0;
  std::fprintf(stderr, "API sequence check failed: %s\n", failure.c_str());
  std::abort();
}
