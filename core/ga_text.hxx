// Owned texts, shared by both families.
//
// An owned text is null or a NUL-terminated copy in a kora_new block of its
// own, of its length plus one byte; its owner releases it with kora_delete
// exactly once. The attributes keep their names and string values in plain
// char* fields holding such texts, so that the member-wise copy of
// make_copy and the history's exchange of an attribute's bytes with its
// backup's carry the pointer along: whoever copies the bytes must then
// either forget the pointer or give the copy a text of its own.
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

// Makes `field` hold `text`, a kora_new text or null (as the kernel's
// read_string gives), and releases what it held. Allocates nothing.
void ga_adopt_text(char*& field, char* text);

// A text made ready to be compared with many fields, and hashed by the
// name index. A short text (up to short_capacity characters) also comes as
// two words of its bytes, zero-padded, which the index hashes. The key
// does not copy the text: `text` must outlive it.
class ga_text_key {
 public:
  // Texts of up to this many characters have their words filled.
  static constexpr std::size_t short_capacity = 15;

  explicit ga_text_key(const char* text)
      : text_(text), words_{0, 0}, kind_(kind::null), length_(0) {
    if (text == nullptr) return;
    std::size_t const length = std::strlen(text);
    if (length > short_capacity) {
      kind_ = kind::long_text;
      return;
    }
    kind_ = kind::short_text;
    length_ = static_cast<unsigned char>(length);
    load_short(text, length);
  }

  const char* text() const { return text_; }
  bool is_null() const { return kind_ == kind::null; }
  // word(0) and word(1) are the text's zero-padded bytes.
  bool is_short() const { return kind_ == kind::short_text; }
  // A short text's length (0 for any other).
  std::size_t short_length() const { return length_; }
  unsigned long long word(int i) const { return words_[i]; }

 private:
  enum class kind : unsigned char { null, short_text, long_text };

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
  kind kind_;
  unsigned char length_;
};

static_assert(sizeof(unsigned long long[2]) == ga_text_key::short_capacity + 1,
              "a short key's words hold its text and a terminator");

// True when `field` (an owned text or null) is the key's text byte for
// byte, or null as the key is. The first characters are compared before
// anything else: most names a find passes differ there. A short key is
// then compared in line, byte by byte up to its length: a byte of `field`
// is read only while all before it matched non-zero bytes of the key, so
// no byte past the field's terminator is read. (A call of strcmp costs
// more for names of a few characters, and more again, by a factor, when
// the two addresses together look to it as if a page's end were near.)
inline bool ga_text_matches(const char* field, const ga_text_key& key) {
  const char* const text = key.text();
  if (field == nullptr || text == nullptr) return field == text;
  if (field[0] != text[0]) return false;
  if (!key.is_short()) return std::strcmp(field, text) == 0;
  std::size_t const length = key.short_length();
  for (std::size_t i = 1; i < length; ++i)
    if (field[i] != text[i]) return false;
  return length == 0 || field[length] == '\0';
}
