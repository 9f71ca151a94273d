// Helpers for the tests of where attributes keep their names.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "core/ga_text.hxx"
#include "kernel/entity.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"

// The longest name kept inside an attribute.
constexpr std::size_t inline_name_capacity = ga_text::inline_capacity;

// A name of `length` characters, different at every position.
inline std::string name_of_length(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// True when `text` lies inside the instance `e`.
inline bool inside(const ENTITY* e, const char* text) {
  const char* start = reinterpret_cast<const char*>(e);
  return text >= start && text < start + e->size();
}

// Backs `a` up with its n-th allocation failing, n = 1, 2, ... (at most 8)
// until a backup succeeds, and gives the number of tries that failed. After
// each try `check(n)` runs (the attribute must be intact); after each failed
// try the live kernel blocks must be as before it.
template <class Check>
int backup_failures(ENTITY* a, const Check& check) {
  int failures = 0;
  for (long n = 1; n <= 8; ++n) {
    const live_blocks before = live_blocks::now();
    kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
    const outcome result = api_application_call([&] { a->backup(); });
    kernel_fail_allocation(0, 0, false);
    check(n);
    if (result.ok()) break;
    ++failures;
    EXPECT_EQ(describe(live_blocks::now()), describe(before)) << "n=" << n;
  }
  return failures;
}
