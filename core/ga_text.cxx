#include "core/ga_text.hxx"

#include <cstring>

#include "kernel/memory.hxx"

bool ga_names_equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

void ga_replace_text(char*& field, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    size_t bytes = std::strlen(text) + 1;
    copy = static_cast<char*>(kora_new(bytes));
    std::memcpy(copy, text, bytes);
  }
  kora_delete(field);
  field = copy;
}
