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

class ga_text_key;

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

  // True when the field holds the key's text, or is null as the key is.
  inline bool equals(const ga_text_key& key) const;

  // True when the text is a kora_new block of its own.
  bool on_heap() const { return bytes_[tag_at] == tag_heap; }

  // Makes the field hold a copy of `text` (null when text is null) and
  // releases what it held. The copy is made before the old text goes, so
  // `text` may point into the current text; when the allocation raises a
  // kernel error, the field is left as it was.
  void assign(const char* text) {
    if (text == nullptr) {
      release();
      return;
    }
    assign_text(text);
  }

  // Takes over `text`, a kora_new text or null (as the kernel's
  // read_string gives), in place of what the field held, which is
  // released. A short text is moved inline and its block released.
  void adopt(char* text);

  // Releases a heap text; the field is null after.
  void release() {
    if (on_heap()) release_heap();
    bytes_[tag_at] = tag_null;
  }

  // Makes the field null without releasing anything: for a member-wise
  // copy whose heap pointer is still the source's.
  void forget() { bytes_[tag_at] = tag_null; }

 private:
  void assign_text(const char* text);  // assign() of a text that is not null
  void release_heap();

  static constexpr std::size_t tag_at = inline_capacity;
  // The inline tag is 0, so that it ends a text of full inline capacity.
  static constexpr unsigned char tag_inline = 0;
  static constexpr unsigned char tag_heap = 1;
  static constexpr unsigned char tag_null = 2;

  unsigned char bytes_[inline_capacity + 1];

  friend class ga_text_key;
};

// A text made ready to be compared with many fields. A field keeps a short
// text inline, zero-padded and followed by a zero tag, and a long one on
// the heap; so a short key matches exactly the inline fields whose sixteen
// bytes equal its own, and a long key only heap texts, compared with
// strcmp. The key does not copy a long text: `text` must outlive it.
class ga_text_key {
 public:
  explicit ga_text_key(const char* text) : text_(text), words_{0, 0} {
    if (text == nullptr) {
      kind_ = ga_text::tag_null;
      return;
    }
    std::size_t const length = std::strlen(text);
    if (length > ga_text::inline_capacity) {
      kind_ = ga_text::tag_heap;
      return;
    }
    kind_ = ga_text::tag_inline;
    load_short(text, length);
  }

  const char* text() const { return text_; }
  bool is_null() const { return kind_ == ga_text::tag_null; }
  // A text of up to ga_text::inline_capacity characters: word(0) and
  // word(1) are its zero-padded bytes.
  bool is_short() const { return kind_ == ga_text::tag_inline; }
  unsigned long long word(int i) const { return words_[i]; }

 private:
  friend class ga_text;

  // Fills the words with the `length` characters of `text` and zeros,
  // reading no byte past the text.
  void load_short(const char* text, std::size_t length) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A few overlapping loads in place of a copy of variable length.
    if (length >= 8) {
      std::memcpy(&words_[0], text, 8);
      if (length > 8) {
        unsigned long long word;
        std::memcpy(&word, text + length - 8, 8);
        words_[1] = word >> (8 * (16 - length));
      }
    } else if (length >= 4) {
      unsigned int low, high;
      std::memcpy(&low, text, 4);
      std::memcpy(&high, text + length - 4, 4);
      words_[0] = low | static_cast<unsigned long long>(high) << (8 * (length - 4));
    } else if (length > 0) {
      auto byte = [text](std::size_t i) {
        return static_cast<unsigned long long>(static_cast<unsigned char>(text[i])) << (8 * i);
      };
      words_[0] = byte(0) | byte(length / 2) | byte(length - 1);
    }
#else
    std::memcpy(words_, text, length);
#endif
  }

  const char* text_;
  unsigned long long words_[2];
  unsigned char kind_;
};

static_assert(sizeof(unsigned long long[2]) == ga_text::inline_capacity + 1,
              "a key's words cover a field's bytes");

// The tag is tested first: only an inline field has all sixteen bytes
// written (a heap or null one leaves the bytes past its pointer unset).
inline bool ga_text::equals(const ga_text_key& key) const {
  if (bytes_[tag_at] != key.kind_) return false;
  if (key.kind_ == tag_inline) {
    unsigned long long words[2];
    std::memcpy(words, bytes_, sizeof words);
    return words[0] == key.words_[0] && words[1] == key.words_[1];
  }
  return key.kind_ == tag_null || std::strcmp(get(), key.text_) == 0;
}
