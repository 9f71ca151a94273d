// Helpers for the tests of where attributes keep their names.
#pragma once

#include <cstddef>
#include <string>

#include "core/ga_text.hxx"
#include "kernel/entity.hxx"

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
