/*
 * Lends the tests a private error mark and a checked chain walk; the caller's mark is saved before
 * setjmp and put back on both the plain and the jumped return, so calls may nest.
 */
#include "tests/standin/core_support.hxx"

#include <csetjmp>

#include <gtest/gtest.h>

int run_catching(void (*body)(void* context), void* context) {
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err == 0) body(context);
  // An exception thrown by the body skips this line.
  error_mark = saved;
  return err;
}

std::vector<ATTRIB*> chain_of(const ENTITY* owner) {
  std::vector<ATTRIB*> chain;
  ATTRIB* prev = nullptr;
  for (ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) {
    EXPECT_EQ(a->previous(), prev) << "broken back link";
    EXPECT_EQ(a->entity(), owner) << "attribute in a chain names another owner";
    chain.push_back(a);
    prev = a;
  }
  return chain;
}

std::vector<ATTRIB*> add_probes(ENTITY* owner, int n) {
  std::vector<ATTRIB*> made;
  for (int i = 0; i < n; ++i) made.push_back(new PROBE_ATTRIB(owner, i));
  return made;
}
