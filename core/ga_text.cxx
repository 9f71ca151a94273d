#include "core/ga_text.hxx"

#include <cstring>

#include "kernel/memory.hxx"

static_assert(sizeof(char*) <= ga_text::inline_capacity, "a heap pointer fits the field");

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

void ga_text::assign_text(const char* text) {
  size_t const length = std::strlen(text);
  if (length > inline_capacity) {
    // Allocated first: a failure leaves the field as it was.
    char* copy = static_cast<char*>(kora_new(length + 1));
    std::memcpy(copy, text, length + 1);
    release();
    std::memcpy(bytes_, &copy, sizeof copy);
    bytes_[tag_at] = tag_heap;
    return;
  }
  // The old heap text may be where `text` points: released after the copy.
  // memmove, because `text` may point into the inline characters.
  char* old = on_heap() ? const_cast<char*>(get()) : nullptr;
  std::memmove(bytes_, text, length);
  std::memset(bytes_ + length, 0, inline_capacity - length);
  bytes_[tag_at] = tag_inline;
  kora_delete(old);
}

void ga_text::adopt(char* text) {
  if (text != nullptr && std::strlen(text) <= inline_capacity) {
    assign(text);
    kora_delete(text);
    return;
  }
  release();
  if (text == nullptr) return;
  std::memcpy(bytes_, &text, sizeof text);
  bytes_[tag_at] = tag_heap;
}

void ga_text::release_heap() {
  char* heap;
  std::memcpy(&heap, bytes_, sizeof heap);
  kora_delete(heap);
}
