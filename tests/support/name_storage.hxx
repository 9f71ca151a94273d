// Helpers for the tests of how attributes keep their names and string
// values: every text that is not null is a kora_new block of its own, of
// its length plus one byte, released once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/entity.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"

// A name of `length` characters, different at every position.
inline std::string name_of_length(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The kora_new blocks that owned copies of `texts` take: one of length + 1
// bytes for each text that is not null.
inline live_blocks text_blocks(std::initializer_list<const char*> texts) {
  live_blocks blocks;
  for (const char* text : texts) {
    if (text == nullptr) continue;
    ++blocks.kora_blocks;
    blocks.kora_bytes += static_cast<long>(std::strlen(text)) + 1;
  }
  return blocks;
}

// The kora_new blocks and bytes made between `before` and `after` (the
// free-list blocks are left out).
inline live_blocks kora_growth(const live_blocks& before, const live_blocks& after) {
  live_blocks growth;
  growth.kora_blocks = after.kora_blocks - before.kora_blocks;
  growth.kora_bytes = after.kora_bytes - before.kora_bytes;
  return growth;
}

// True when both are null, or both are texts of the same bytes.
inline bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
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
