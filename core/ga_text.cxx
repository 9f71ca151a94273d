#include "core/ga_text.hxx"

#include <cstring>

#include "kernel/memory.hxx"

bool ga_names_equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

char* ga_copy_text(const char* text) {
  if (text == nullptr) return nullptr;
  size_t bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(kora_new(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

void ga_replace_text(char*& field, const char* text) {
  char* copy = ga_copy_text(text);
  kora_delete(field);
  field = copy;
}

void ga_adopt_text(char*& field, char* text) {
  kora_delete(field);
  field = text;
}
