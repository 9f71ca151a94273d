#include "core/ga_text.hxx"

#include <cstdint>
#include <cstring>

#include "kernel/memory.hxx"

bool ga_names_equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

namespace {

// Copies `bytes` bytes, from sizeof(Word) to twice that, as two
// overlapping moves of a word: the first bytes and the last.
template <class Word>
inline void copy_ends(char* to, const char* from, size_t bytes) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + bytes - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + bytes - sizeof tail, &tail, sizeof tail);
}

// Copies `bytes` bytes of a text. Most names are 4 to 16 bytes with their
// terminator: they take two overlapping moves of their first and last
// bytes instead of a call, reading and writing no byte outside the text.
inline void copy_text_bytes(char* to, const char* from, size_t bytes) {
  if (bytes - 8 <= 8)
    copy_ends<std::uint64_t>(to, from, bytes);
  else if (bytes - 4 < 4)
    copy_ends<std::uint32_t>(to, from, bytes);
  else
    std::memcpy(to, from, bytes);
}

}  // namespace

char* ga_copy_text(const char* text) {
  if (text == nullptr) return nullptr;
  size_t const bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(kora_new(bytes));
  copy_text_bytes(copy, text, bytes);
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
