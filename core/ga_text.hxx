// Owned texts, shared by both families.
//
// A heap text (ga_copy_text) is a NUL-terminated copy in a kora_new block
// of its own (length plus one byte), or null; it is released with
// kora_delete.
//
// A ga_text is the field an attribute keeps a name in: null, a short text
// stored in the field itself, or a heap text it owns. It is plain bytes, so
// that the member-wise copy of make_copy and the history's exchange of an
// attribute's bytes with its backup's carry it along; for the same reason
// it never holds a pointer to its own bytes: get() works out where the
// characters are on every call. It has no destructor: its owner calls
// release() exactly once.
#pragma once

#include <cstddef>
#include <cstring>

// A new kora_new copy of `text`, or null when text is null. Raises a kernel
// error when no memory is left.
char* ga_copy_text(const char* text);

// True when both are null, or both are non-null and equal byte for byte.
// Never reads through a null pointer.
bool ga_names_equal(const char* a, const char* b);

// Makes `field` hold a new kora_new copy of `text` (null when text is null)
// and releases what it held. The copy is made before the old text is
// released, so `text` may point into the old text; when the allocation
// raises a kernel error, `field` is left as it was.
void ga_replace_text(char*& field, const char* text);

class ga_text {
 public:
  // Texts of up to this many characters are kept in the field itself.
  static constexpr std::size_t inline_capacity = 15;

  // Null.
  ga_text() { bytes_[tag_at] = tag_null; }

  // The text, or null. Inline characters are valid while the field holds
  // them: until the text changes, or the bytes are exchanged or destroyed.
  const char* get() const {
    unsigned char const tag = bytes_[tag_at];
    if (tag == tag_inline) return reinterpret_cast<const char*>(bytes_);
    if (tag == tag_null) return nullptr;
    char* heap;
    std::memcpy(&heap, bytes_, sizeof heap);
    return heap;
  }

  // True when the text is a kora_new block of its own.
  bool on_heap() const { return bytes_[tag_at] == tag_heap; }

  // Makes the field hold a copy of `text` (null when text is null) and
  // releases what it held. The copy is made before the old text goes, so
  // `text` may point into the current text; when the allocation raises a
  // kernel error, the field is left as it was.
  void assign(const char* text);

  // Takes over `text`, a kora_new text or null (as the kernel's
  // read_string gives), in place of what the field held, which is
  // released. A short text is moved inline and its block released.
  void adopt(char* text);

  // Releases a heap text; the field is null after.
  void release();

  // Makes the field null without releasing anything: for a member-wise
  // copy whose heap pointer is still the source's.
  void forget() { bytes_[tag_at] = tag_null; }

 private:
  static constexpr std::size_t tag_at = inline_capacity;
  // The inline tag is 0, so that it ends a text of full inline capacity.
  static constexpr unsigned char tag_inline = 0;
  static constexpr unsigned char tag_heap = 1;
  static constexpr unsigned char tag_null = 2;

  unsigned char bytes_[inline_capacity + 1];
};
