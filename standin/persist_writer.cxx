// Writing the save formats, text and binary: the writers of
// kernel/persist.hxx, the record framing (save_begin, save_end and the
// save_common of the kernel's own classes) and the save driver.
//
// One save runs at a time. While it runs, each record passes through three
// phases: between records, the identifier chain (save_begin up to the
// entity part), and the fields (from the entity part up to save_end). The
// writers check the phase; a call out of turn is a misuse by class code and
// aborts, while a value that cannot be written (a non-finite real, an entity
// outside the model) raises KERNEL_SAVE_FAILED.
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/persist_internal.hxx"
#include "standin/standin.hxx"

int save_version_number = persist_version_current;

const char* enum_table::name_of(int value) const {
  if (entries_ == nullptr) return nullptr;
  for (const enum_entry* e = entries_; e->name != nullptr; ++e) {
    if (e->value == value) return e->name;
  }
  return nullptr;
}

void persist_misuse(const char* format, ...) {
  std::fputs("kernel: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

void* persist_grow(void* block, size_t bytes, const char* what) {
  kernel_count_allocation(bytes);
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) kernel_raise(KERNEL_NO_MEMORY, "cannot grow %s to %zu bytes", what, bytes);
  return grown;
}

namespace {

// Deepest identifier chain a record may have.
const int max_chain_depth = 32;

// no_save is the phase while no save runs (the state's zero), so that one
// comparison tells a writer both that a save runs and that it is its turn.
enum save_phase { no_save, between_records, in_chain, in_fields };

// The longest chain text kept in save_state::previous_text.
const size_t chain_text_room = 64;

// Longest decimal int, with its sign.
const size_t int_digits = 11;

// Writes numbers that mostly grow by one from one to the next (the record
// numbers, the references of a long chain as the save's list numbers
// them): the digits of the last one are kept in a word, and counting them
// up is a few instructions where writing a number anew divides once per
// two digits. Up to eight digits are kept; larger numbers are written
// anew each time.
class decimal_counter {
 public:
  // Writes the digits of `value` (>= 0) at `at`, where there is room for
  // int_digits bytes, and gives their end.
  char* put(char* at, int value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (value == value_ + 1 && step()) {
      value_ = value;
      std::memcpy(at, &digits_, sizeof digits_);
      return at + length_;
    }
#endif
    return put_anew(at, value);
  }

 private:
  // The digits of value_ + 1; false when they are more than eight.
  bool step() {
    for (int i = length_ - 1; i >= 0; --i) {
      const int shift = 8 * i;
      if (((digits_ >> shift) & 0xff) != '9') {
        digits_ += uint64_t{1} << shift;
        return true;
      }
      digits_ ^= uint64_t{'9' ^ '0'} << shift;
    }
    if (length_ == static_cast<int>(sizeof digits_)) return false;
    digits_ = digits_ << 8 | '1';
    ++length_;
    return true;
  }
  // put() of a value that is not one more than the last.
  __attribute__((noinline)) char* put_anew(char* at, int value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (start(value)) {
      value_ = value;
      std::memcpy(at, &digits_, sizeof digits_);
      return at + length_;
    }
#endif
    return std::to_chars(at, at + int_digits, value).ptr;
  }
  // The digits of `value`; false when they are more than eight.
  bool start(int value) {
    value_ = -2;
    if (value < 0 || value > 99999999) return false;
    char text[sizeof digits_];
    length_ = static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text);
    digits_ = 0;
    std::memcpy(&digits_, text, static_cast<size_t>(length_));
    return true;
  }

  // The digits of value_, the first in the lowest byte.
  uint64_t digits_ = 0;
  int length_ = 0;
  int value_ = -2;  // none: no value is one more
};

struct save_state {
  bool active;
  bool binary;
  int previous_version;
  ENTITY_LIST* list;
  // The entity whose record is being written, and its index in `list`.
  const ENTITY* current;
  int record;
  bool record_expected;
  bool record_done;
  save_phase phase;
  // The identifier chain written so far, most derived first, and a hash of
  // its pointers.
  //
  // The slots keep the previous record's chain until they are written
  // over: while this record's identifiers are the same as that one's, in
  // the same places (`same_chain`), they need no check, and a chain that is
  // the previous one whole is written as it was.
  const char* chain[max_chain_depth];
  size_t chain_length[max_chain_depth];
  int chain_level[max_chain_depth];
  int depth;
  int level;
  bool same_chain;
  // previous_depth while same_chain holds, -1 once it does not: a
  // repeated identifier and a repeated chain are each one comparison.
  int match_depth;
  // Whether the previous record's chain can be written again by the fast
  // path, and in the binary format its token (0: it cannot).
  unsigned char repeat_tag;
  // The previous record's chain: its depth (0: none to reuse), its cache
  // entry (null when it has none), and where its text is in the text (with
  // the space before it; unused when it held carried identifiers).
  int previous_depth;
  struct chain_entry* previous_entry;
  size_t previous_text_at;
  size_t previous_text_length;
  bool previous_text_usable;
  // The same text, when it fits, padded so that it is copied as one block
  // of chain_text_room bytes.
  char previous_text[chain_text_room];
  // The entity write_ptr wrote last and its index: the records of a chain's
  // attributes follow each other, and each refers to the same owner. The
  // list only grows while a save runs, so the index stays right.
  const ENTITY* last_reference;
  int last_reference_index;
  // The record numbers, and the references of the chains save_common
  // writes.
  decimal_counter record_numbers;
  decimal_counter chain_references;
  // The text: room for the header line (text_front bytes), then the
  // records. `size` counts the room too.
  char* text;
  size_t size;
  size_t capacity;
  // The list indices of the live attributes of the chain save_common is
  // writing, so that it walks the chain once: the first few in
  // `short_chain`, a longer chain in `long_chain` (std::malloc, kept until
  // the save ends).
  int short_chain[32];
  int* long_chain;
  int long_chain_capacity;
  // The binary format's numbered texts, enum names and chains given so far.
  int strings;
  int enums;
  int chains;
  // The enum values written last, looked at before the cache: a record
  // writes values of a few tables, each again in the next record. The
  // binary format gives one found here in its short form, so what this
  // holds decides bytes of the file: the last four values that were not
  // here when written, in turns. `enum_slots` finds one of these four by a
  // hash of its table and value (recent_enum_slot), and holds no other
  // entry: one that leaves the four leaves its slot.
  struct enum_entry_cache* recent_enums[4];
  int next_recent_enum;
  struct enum_entry_cache* enum_slots[16];
};

// The header line goes right in front of the records once their count is
// known, and the text is handed over where it stands, as a kernel block
// whose header goes in front of the line: room for both.
const size_t header_room = 32;
const size_t text_front = header_room + 3 * sizeof(size_t);

// What the last save wrote: the number of entities it was handed, the size
// of its text and the number of records. A save handed as many entities is
// taken to be of the same model again, and starts with room for as much,
// so that it needs no growing (the writers ask for a little more room than
// they fill, hence the slack); any other save starts small.
int last_entity_count = -1;
size_t last_text_size = 0;
const size_t text_slack = 256;
int last_list_count = 0;
bool same_model_again = false;

save_state state;

__attribute__((noinline)) void grow_text(size_t count) {
  size_t wanted = state.capacity;
  if (wanted == 0) {
    wanted = same_model_again ? last_text_size + text_slack : 0;
    if (wanted < 4096) wanted = 4096;
  }
  while (wanted - state.size < count) wanted *= 2;
  state.text = static_cast<char*>(persist_grow(state.text, wanted, "the save text"));
  state.capacity = wanted;
  // A large text is a fresh mapping, written once from front to back: on
  // pages of 4 KB its first writes fault every 4 KB, which costs as much as
  // writing the records.
  advise_huge_pages(state.text, wanted);
}

// Room for `count` more bytes at the end of the text. The caller writes at
// most that many there and hands the end of what it wrote to advance.
// The writers' fast paths are these few instructions each, inlined.
#define SAVE_INLINE inline __attribute__((always_inline))

SAVE_INLINE char* room(size_t count) {
  if (state.capacity - state.size < count) grow_text(count);
  return state.text + state.size;
}

SAVE_INLINE void advance(char* end) { state.size = static_cast<size_t>(end - state.text); }

// Up to eight of the n bytes at p as one word (all of them when n <= 8),
// by loads that stay inside the n bytes.
SAVE_INLINE uint64_t load_word(const char* p, size_t n) {
  uint64_t word = 0;
  if (n >= 8) {
    std::memcpy(&word, p, 8);
  } else if (n >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    word = low | static_cast<uint64_t>(high) << 32;
  } else if (n > 0) {
    word = static_cast<unsigned char>(p[0]) |
           static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
           static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  return word;
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words
// that overlap.
template <class Word>
inline void copy_two_words(char* to, const char* from, size_t n) {
  Word a = 0;
  Word b = 0;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// Copies n bytes; a short text, as names are, without a call.
inline void copy_bytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<uint32_t>(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Whether the entity holds a carried record, and then its view.
inline bool carried_here(const ENTITY* e, carried_view& view) {
  return (entity_internals::flags(const_cast<ENTITY*>(e)) & ENTITY_FLAG_CARRIES_RECORD) != 0 &&
         carried_view_of(e, view);
}

void append(const char* bytes, size_t count) {
  if (count == 0) return;
  char* at = room(count);
  std::memcpy(at, bytes, count);
  state.size += count;
}

void append(const char* text) { append(text, std::strlen(text)); }

// Writes a token that is one byte in the binary format and three in the
// text (" " and two), where the text has room for three bytes.
SAVE_INLINE void put_short_token(unsigned char binary, char first, char second) {
  char* at = state.text + state.size;
  if (state.binary) {
    at[0] = static_cast<char>(binary);
    state.size += 1;
  } else {
    at[0] = ' ';
    at[1] = first;
    at[2] = second;
    state.size += 3;
  }
}

// Writes " <prefix><digit>" for a value of 0 to 9, where the text has
// room for three bytes.
SAVE_INLINE void put_prefixed_digit(char prefix, int value) {
  char* at = state.text + state.size;
  at[0] = ' ';
  at[1] = prefix;
  at[2] = static_cast<char>('0' + value);
  state.size += 3;
}

// Writes " <prefix><value>". Out of line, so that the writers that call
// it keep a short binary path.
__attribute__((noinline)) void append_prefixed_int(char prefix, int value) {
  char* at = room(2 + int_digits);
  *at++ = ' ';
  *at++ = prefix;
  if (value >= 0 && value < 10) {
    *at = static_cast<char>('0' + value);
    advance(at + 1);
    return;
  }
  advance(std::to_chars(at, at + int_digits, value).ptr);
}

// The number of the save running or last run; the caches below are valid
// only for entries of the running save's generation.
uint64_t save_generation = 0;

// ---------------------------------------------------------------------------
// Binary tokens.

SAVE_INLINE unsigned char* binary_room(size_t count) { return reinterpret_cast<unsigned char*>(room(count)); }

SAVE_INLINE void binary_advance(unsigned char* end) { advance(reinterpret_cast<char*>(end)); }

SAVE_INLINE void put_tag_varint(unsigned char tag, uint32_t value) {
  unsigned char* at = binary_room(1 + persist_varint_max_bytes);
  *at++ = tag;
  binary_advance(persist_put_varint(at, value));
}

SAVE_INLINE void put_tag(unsigned char tag) {
  *binary_room(1) = tag;
  ++state.size;
}

// A token of `tag`, the byte count and the bytes.
void put_counted(unsigned char tag, const char* bytes, size_t count) {
  unsigned char* at = binary_room(1 + persist_varint_max_bytes + count);
  *at++ = tag;
  at = persist_put_varint(at, static_cast<uint32_t>(count));
  std::memcpy(at, bytes, count);
  binary_advance(at + count);
}

void put_int(int value) {
  if (value >= 0 && value < 64) {
    put_tag(static_cast<unsigned char>(bin_int_short + value));
  } else if (value >= 0) {
    put_tag_varint(bin_int, static_cast<uint32_t>(value));
  } else {
    put_tag_varint(bin_negative, static_cast<uint32_t>(-(value + 1)));
  }
}

void put_real(double value) {
  // A whole number (not -0) in the range of an int in fewer bytes.
  if (value >= -2147483648.0 && value < 2147483648.0 &&
      value == static_cast<double>(static_cast<int64_t>(value)) &&
      !(value == 0 && std::signbit(value))) {
    int64_t n = static_cast<int64_t>(value);
    put_tag_varint(bin_real_integer, static_cast<uint32_t>(n >= 0 ? 2 * n : -2 * n - 1));
    return;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  unsigned char* at = binary_room(9);
  *at++ = bin_real;
  for (int i = 0; i < 8; ++i) *at++ = static_cast<unsigned char>(bits >> (8 * i));
  binary_advance(at);
}

// A text given once, not numbered.
void put_plain_string(const char* text, size_t length) {
  if (length < 64) {
    unsigned char* at = binary_room(1 + length);
    *at++ = static_cast<unsigned char>(bin_string_short + length);
    copy_bytes(reinterpret_cast<char*>(at), text, length);
    binary_advance(at + length);
    return;
  }
  put_counted(bin_string, text, length);
}

// Writes the reference token of a list index at `to`, where there is room
// for 1 + persist_varint_max_bytes bytes; gives the end.
SAVE_INLINE unsigned char* put_reference_at(unsigned char* to, int index) {
  const uint32_t value = static_cast<uint32_t>(index + 1);
  if (value < 64) {
    *to++ = static_cast<unsigned char>(bin_reference_short + value);
    return to;
  }
  *to++ = bin_reference;
  return persist_put_varint(to, value);
}

SAVE_INLINE void put_reference(int index) {
  binary_advance(put_reference_at(binary_room(1 + persist_varint_max_bytes), index));
}

// The texts that a binary save has given lately, by their bytes: a text
// met a second time is given again with a number (bin_string_keep), and
// from then on by that number alone. A slot keeps where in the data the
// text's bytes were written. Texts longer than string_cached_bytes are
// always given in full. A slot is valid only while its generation is the
// save's; a text whose slot another one took is given in full again.
const size_t string_cached_bytes = 1024;
const size_t string_slot_count = 512;  // a power of two, small enough to stay in the cache
struct string_slot {
  uint64_t generation;
  uint64_t hash;
  size_t at;  // the text's first byte in the data
  uint32_t length;
  int number;  // -1: met once, not numbered
};
string_slot string_slots[string_slot_count];

// A text of up to 16 bytes is hashed from two words that cover it.
SAVE_INLINE uint64_t hash_bytes(const char* bytes, size_t length) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
  size_t i = 0;
  for (; i + 16 < length; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
  }
  const size_t rest = length - i;
  h = (h ^ load_word(bytes + i, rest)) * 0xbf58476d1ce4e5b9ull;
  if (rest > 8) h = (h ^ load_word(bytes + length - 8, 8)) * 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}

void put_string(const char* text, size_t length) {
  if (length > string_cached_bytes) {
    put_plain_string(text, length);
    return;
  }
  uint64_t hash = hash_bytes(text, length);
  string_slot& slot = string_slots[hash & (string_slot_count - 1)];
  if (slot.generation == save_generation && slot.hash == hash && slot.length == length &&
      std::memcmp(state.text + slot.at, text, length) == 0) {
    if (slot.number >= 0) {
      put_tag_varint(bin_string_again, static_cast<uint32_t>(slot.number));
    } else {
      slot.number = state.strings++;
      put_counted(bin_string_keep, text, length);
    }
    return;
  }
  put_plain_string(text, length);
  slot.generation = save_generation;
  slot.hash = hash;
  slot.length = static_cast<uint32_t>(length);
  slot.number = -1;
  slot.at = state.size - length;
}

// ---------------------------------------------------------------------------
// What one save looks up again and again, cached for the time of the save:
// the length of each identifier already checked, the class each identifier
// chain resolves to, and how each enum value is written. Keys are the
// pointers the class code hands in (its identifiers, its enum lists), which
// stay valid and unchanged while the save runs; nothing is kept from one
// save to the next, since the registry may change in between. An entry is
// valid only while its generation is the save's. A full table caches no
// more: the work is then done each time, as without it.

uint64_t hash_pointer(const void* p) {
  uint64_t bits = reinterpret_cast<uintptr_t>(p);
  bits ^= bits >> 29;
  bits *= 0xbf58476d1ce4e5b9ull;
  return bits ^ (bits >> 32);
}

template <class Entry, int Count>
struct save_cache {
  static_assert((Count & (Count - 1)) == 0, "a power of two");
  Entry entries[Count];
  int used;
  uint64_t generation;

  // The entry for `hash` that `same` accepts, or the empty slot where it
  // belongs (with its generation not yet the save's); null when the table
  // is full and holds no such entry.
  template <class Same>
  Entry* find(uint64_t hash, const Same& same) {
    if (generation != save_generation) {
      generation = save_generation;
      used = 0;
    }
    for (size_t i = static_cast<size_t>(hash) & (Count - 1);; i = (i + 1) & (Count - 1)) {
      Entry& e = entries[i];
      if (e.generation != save_generation) return used < Count / 2 ? &e : nullptr;
      if (e.hash == hash && same(e)) return &e;
    }
  }
  bool is_new(const Entry* e) const { return e->generation != save_generation; }
  void fill(Entry* e, uint64_t hash) {
    e->generation = save_generation;
    e->hash = hash;
    ++used;
  }
};

struct identifier_entry {
  uint64_t generation;
  uint64_t hash;
  const char* identifier;
  size_t length;
};
save_cache<identifier_entry, 128> identifier_cache;

// Chains up to this deep are cached.
const int cached_chain_depth = 8;
struct chain_entry {
  uint64_t generation;
  uint64_t hash;
  int depth;
  const char* chain[cached_chain_depth];
  int number;  // in the binary format, the chain's number; -1 before it has one
};
save_cache<chain_entry, 64> chain_cache;

const size_t token_room = 32;
struct enum_entry_cache {
  uint64_t generation;
  uint64_t hash;
  const enum_entry* entries;
  int value;
  const char* name;  // null: written as an integer
  size_t length;
  int number;  // in the binary format, the name's number; -1 before it has one
  // The text token, " @" and the name, padded so that it is copied as one
  // block of token_room bytes; token_length 0 when it does not fit.
  size_t token_length;
  char token[token_room];
  // In the binary format, the token that names it again in the short form;
  // 0 until it has a number below 15.
  unsigned char short_tag;
};
save_cache<enum_entry_cache, 64> enum_cache;

[[noreturn]] __attribute__((noinline, cold)) void phase_fault(save_phase wanted, const char* who) {
  if (!state.active) persist_misuse("%s called while no save is running", who);
  static const char* const names[] = {"while no save is running", "between records",
                                      "in the identifier chain", "in the fields"};
  persist_misuse("record %d: %s called %s; it belongs %s", state.record, who, names[state.phase],
                 names[wanted]);
}

inline void require_phase(save_phase wanted, const char* who) {
  if (__builtin_expect(state.phase != wanted, 0)) phase_fault(wanted, who);
}

// An identifier is written between '-' separators, so it is limited to
// letters, digits and '_'.
bool valid_identifier(const char* identifier) {
  if (identifier == nullptr || *identifier == '\0') return false;
  for (const char* c = identifier; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  }
  return true;
}

// The length of an identifier that is valid; a misuse otherwise.
size_t checked_identifier_length(const char* identifier) {
  uint64_t hash = hash_pointer(identifier);
  identifier_entry* e = identifier_cache.find(
      hash, [identifier](const identifier_entry& x) { return x.identifier == identifier; });
  if (e != nullptr && !identifier_cache.is_new(e)) return e->length;
  if (!valid_identifier(identifier))
    persist_misuse("record %d: identifier \"%s\" is not letters, digits and '_'", state.record,
                   identifier != nullptr ? identifier : "(null)");
  size_t length = std::strlen(identifier);
  if (e != nullptr) {
    identifier_cache.fill(e, hash);
    e->identifier = identifier;
    e->length = length;
  }
  return length;
}

// Ends the identifier chain: it must reach level 1 and name a registered
// class that can be restored, so that every record written can be read.
// A chain found in the cache resolved to a restorable class earlier in the
// same save.
void put_chain(chain_entry* e);
void write_chain_text();

// The chain resolved (or found in the cache) is written, and kept as the
// one the next record may repeat.
void chain_done(chain_entry* e) {
  if (state.binary) {
    put_chain(e);
  } else {
    write_chain_text();
  }
  state.previous_depth = state.depth;
  state.previous_entry = e;
  state.phase = in_fields;
  if (state.binary)
    state.repeat_tag = e != nullptr && static_cast<unsigned>(e->number) < 32
                           ? static_cast<unsigned char>(bin_chain_short + e->number)
                           : 0;
  else
    state.repeat_tag = state.previous_text_usable && state.previous_text_length <= chain_text_room;
}

void close_chain_slow();
void save_chain_part(const ATTRIB* head, ENTITY_LIST& list);

// The common case: the previous record's chain for an entity without a
// carried record, in the binary format by its number in the short form,
// in the text format copied from where it was kept. Writes it and gives
// true when the text has room for it and `extra` bytes more; otherwise
// changes nothing and gives false.
// A chain whose identifiers and levels are all the previous record's ends
// at level 1 as that one did.
SAVE_INLINE bool close_repeated_chain(size_t extra) {
  if (state.phase != in_chain || state.depth != state.match_depth || state.repeat_tag == 0 ||
      (entity_internals::flags(const_cast<ENTITY*>(state.current)) &
       ENTITY_FLAG_CARRIES_RECORD) != 0)
    return false;
  if (state.binary) {
    if (state.capacity - state.size < 1 + extra) return false;
    state.text[state.size++] = static_cast<char>(state.repeat_tag);
  } else {
    if (state.capacity - state.size < chain_text_room + extra) return false;
    std::memcpy(state.text + state.size, state.previous_text, chain_text_room);
    state.previous_text_at = state.size;
    state.size += state.previous_text_length;
  }
  state.phase = in_fields;
  return true;
}

inline void close_chain() {
  if (close_repeated_chain(0)) return;
  require_phase(in_chain, "ENTITY::save_common");
  close_chain_slow();
}

__attribute__((noinline)) void close_chain_slow() {
  if (state.depth == 0)
    persist_misuse("record %d: the save of a %s wrote no identifier", state.record,
                   state.current->type_name());
  if (state.level != 1)
    persist_misuse("record %d: the identifier chain of a %s ends at level %d; it must end at 1",
                   state.record, state.current->type_name(), state.level);
  if (state.same_chain && state.depth == state.previous_depth) {
    // The previous record's chain, which resolved then.
    chain_done(state.previous_entry);
    return;
  }
  chain_entry* e = nullptr;
  uint64_t chain_hash = 0;
  for (int i = 0; i < state.depth; ++i)
    chain_hash = (chain_hash ^ hash_pointer(state.chain[i])) * 0x9e3779b97f4a7c15ull;
  if (state.depth <= cached_chain_depth) {
    e = chain_cache.find(chain_hash, [](const chain_entry& x) {
      return x.depth == state.depth &&
             std::memcmp(x.chain, state.chain, sizeof(const char*) * state.depth) == 0;
    });
    if (e != nullptr && !chain_cache.is_new(e)) {
      chain_done(e);
      return;
    }
  }
  const restore_def* def = nullptr;
  for (int i = state.depth - 1; i >= 0; --i) {
    def = registry_find_child(def, state.chain[i]);
    if (def == nullptr)
      kernel_raise(KERNEL_SAVE_FAILED, "record %d: class \"%s\" of a %s is not registered",
                   state.record, state.chain[i], state.current->type_name());
  }
  if (def->restore_function() == nullptr)
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: class \"%s\" has no restore function",
                 state.record, def->identifier());
  if (e != nullptr) {
    chain_cache.fill(e, chain_hash);
    e->depth = state.depth;
    std::memcpy(e->chain, state.chain, sizeof(const char*) * state.depth);
    e->number = -1;
  }
  chain_done(e);
}

// The text form of the record's chain: " ", a carried record's unknown
// identifiers and "-", then the identifiers joined by '-'. A chain that is
// the previous record's, neither with carried identifiers, is copied from
// where that one was written.
void write_chain_text() {
  carried_view carried;
  bool has_carried = carried_here(state.current, carried);
  if (!has_carried && state.previous_text_usable && state.same_chain &&
      state.depth == state.previous_depth) {
    char* at = room(state.previous_text_length);
    std::memcpy(at, state.text + state.previous_text_at, state.previous_text_length);
    state.previous_text_at = state.size;
    state.size += state.previous_text_length;
    return;
  }
  size_t start = state.size;
  if (has_carried) {
    append(" ");
    append(carried.prefix);
    append("-");
  } else {
    append(" ");
  }
  size_t length = static_cast<size_t>(state.depth - 1);
  for (int i = 0; i < state.depth; ++i) length += state.chain_length[i];
  char* at = room(length);
  for (int i = 0; i < state.depth; ++i) {
    if (i > 0) *at++ = '-';
    std::memcpy(at, state.chain[i], state.chain_length[i]);
    at += state.chain_length[i];
  }
  advance(at);
  state.previous_text_at = start;
  state.previous_text_length = state.size - start;
  state.previous_text_usable = !has_carried;
  if (state.previous_text_length <= chain_text_room) {
    std::memset(state.previous_text, 0, chain_text_room);
    std::memcpy(state.previous_text, state.text + start, state.previous_text_length);
  }
}

// The binary form of the record's chain: by its number once it has one. A
// carried record's unknown identifiers go in front of the known chain; its
// chain is always given in full.
void put_chain(chain_entry* e) {
  carried_view carried;
  bool has_carried = carried_here(state.current, carried);
  if (!has_carried && e != nullptr && e->number >= 0) {
    if (e->number < 32)
      put_tag(static_cast<unsigned char>(bin_chain_short + e->number));
    else
      put_tag_varint(bin_chain_again, static_cast<uint32_t>(e->number));
    return;
  }
  int unknown = 0;
  if (has_carried) {
    for (const char* c = carried.prefix;; ++c) {
      if (*c == '-' || *c == '\0') ++unknown;
      if (*c == '\0') break;
    }
  }
  put_tag_varint(bin_chain, static_cast<uint32_t>(unknown + state.depth));
  if (has_carried) {
    const char* from = carried.prefix;
    for (const char* c = carried.prefix;; ++c) {
      if (*c != '-' && *c != '\0') continue;
      size_t n = static_cast<size_t>(c - from);
      unsigned char* at = binary_room(persist_varint_max_bytes + n);
      at = persist_put_varint(at, static_cast<uint32_t>(n));
      std::memcpy(at, from, n);
      binary_advance(at + n);
      if (*c == '\0') break;
      from = c + 1;
    }
  }
  for (int i = 0; i < state.depth; ++i) {
    size_t n = state.chain_length[i];
    unsigned char* at = binary_room(persist_varint_max_bytes + n);
    at = persist_put_varint(at, static_cast<uint32_t>(n));
    std::memcpy(at, state.chain[i], n);
    binary_advance(at + n);
  }
  int number = state.chains++;
  if (!has_carried && e != nullptr) e->number = number;
}

// Writes " <prefix><length>:<text>" for a text shorter than 100 bytes
// where the text has room for it, and gives true; otherwise false.
SAVE_INLINE bool put_short_counted(char prefix, const char* text, size_t length) {
  if (length >= 100 || state.capacity - state.size < length + 6) return false;
  char* at = state.text + state.size;
  *at++ = ' ';
  *at++ = prefix;
  if (length >= 10) *at++ = static_cast<char>('0' + length / 10);
  *at++ = static_cast<char>('0' + length % 10);
  *at++ = ':';
  copy_bytes(at, text, length);
  advance(at + length);
  return true;
}

void write_counted(char prefix, const char* text, size_t length) {
  if (put_short_counted(prefix, text, length)) return;
  char* at = room(length + 24);
  *at++ = ' ';
  *at++ = prefix;
  at = std::to_chars(at, at + 20, length).ptr;
  *at++ = ':';
  copy_bytes(at, text, length);
  advance(at + length);
}

// The enum name is written only when it is one token and reads back as the
// same value (the first entry of that name).
bool writable_enum_name(const char* name, int value, const enum_table& table) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isgraph(static_cast<unsigned char>(*c))) return false;
  }
  for (const enum_entry* e = table.entries(); e->name != nullptr; ++e) {
    if (std::strcmp(e->name, name) == 0) return e->value == value;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers.

namespace {

// write_id_level of an identifier that is not the previous record's at
// this place: checked and kept.
__attribute__((noinline)) void write_new_id_level(const char* identifier, int level) {
  const int d = state.depth;
  state.same_chain = false;
  state.match_depth = -1;
  size_t length = checked_identifier_length(identifier);
  if (state.depth == 0) {
    if (level < 1 || level > max_chain_depth)
      persist_misuse("record %d: write_id_level(\"%s\", %d): the level must be 1 to %d",
                     state.record, identifier, level, max_chain_depth);
  } else if (level != state.level - 1) {
    persist_misuse(
        "record %d: write_id_level(\"%s\", %d) follows level %d; each level must be "
        "one less than the one before",
        state.record, identifier, level, state.level);
  }
  // The chain is written whole once it is closed.
  state.chain_length[d] = length;
  state.chain_level[d] = level;
  state.chain[d] = identifier;
  state.depth = d + 1;
  state.level = level;
}

}  // namespace

void write_id_level(const char* identifier, int level) {
  const int d = state.depth;
  if (state.phase == in_chain && d < state.match_depth && state.chain[d] == identifier &&
      state.chain_level[d] == level) {
    // As in the previous record, which passed the checks of
    // write_new_id_level.
    state.depth = d + 1;
    state.level = level;
    return;
  }
  require_phase(in_chain, "write_id_level");
  write_new_id_level(identifier, level);
}

namespace {

// The binary cases that write_int does not write inline.
__attribute__((noinline)) void write_int_slow(int value) { put_int(value); }

}  // namespace

void write_int(int value) {
  require_phase(in_fields, "write_int");
  // The common cases, a small count or value: one byte, or three.
  if (state.binary) {
    if (static_cast<unsigned>(value) < 64 && state.size < state.capacity) {
      state.text[state.size++] = static_cast<char>(bin_int_short + value);
      return;
    }
    if (value >= 0 && state.capacity - state.size >= 1 + persist_varint_max_bytes) {
      unsigned char* at = reinterpret_cast<unsigned char*>(state.text + state.size);
      *at = bin_int;
      advance(reinterpret_cast<char*>(persist_put_varint(at + 1, static_cast<uint32_t>(value))));
      return;
    }
  } else {
    if (static_cast<unsigned>(value) < 10 && state.capacity - state.size >= 3) {
      put_prefixed_digit('i', value);
      return;
    }
    append_prefixed_int('i', value);
    return;
  }
  write_int_slow(value);
}

char* persist_format_real(char* at, double value) {
  if (std::isfinite(value)) return std::to_chars(at, at + 32, value).ptr;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  *at++ = '#';
  for (int shift = 60; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(bits >> shift) & 15];
  return at;
}

void write_real(double value) {
  require_phase(in_fields, "write_real");
  if (!std::isfinite(value)) {
    // Version 199 readers know decimal reals only.
    if (save_version_number < persist_version_non_finite)
      kernel_raise(KERNEL_SAVE_FAILED,
                   "record %d: a real that is not finite (%g) cannot be saved at version %d",
                   state.record, value, save_version_number);
  }
  if (state.binary) {
    put_real(value);
    return;
  }
  // The shortest form that reads back as the same double (at most 24
  // bytes), or the bits of a non-finite one, so that a NaN keeps its sign
  // and payload.
  char* at = room(2 + 32);
  *at++ = ' ';
  *at++ = 'r';
  advance(persist_format_real(at, value));
}

namespace {

__attribute__((noinline)) void write_string_slow(const char* text, size_t length) {
  if (state.binary) {
    put_string(text, length);
    return;
  }
  write_counted('s', text, length);
}

}  // namespace

void write_string(const char* text) {
  require_phase(in_fields, "write_string");
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  // The common binary case: a short text not given lately, as put_string
  // writes it.
  if (state.binary && length < 64 && state.capacity - state.size > length) {
    const uint64_t hash = hash_bytes(text, length);
    string_slot& slot = string_slots[hash & (string_slot_count - 1)];
    if (slot.generation != save_generation || slot.hash != hash || slot.length != length) {
      char* at = state.text + state.size;
      at[0] = static_cast<char>(bin_string_short + length);
      copy_bytes(at + 1, text, length);
      state.size += 1 + length;
      slot.generation = save_generation;
      slot.hash = hash;
      slot.length = static_cast<uint32_t>(length);
      slot.number = -1;
      slot.at = state.size - length;
      return;
    }
  } else if (!state.binary && put_short_counted('s', text, length)) {
    return;
  }
  write_string_slow(text, length);
}

namespace {

// The slot of state.enum_slots where the value of a table is looked for.
inline size_t recent_enum_slot(const enum_entry* entries, int value) {
  const uint64_t bits = reinterpret_cast<uintptr_t>(entries) ^ static_cast<unsigned>(value);
  return static_cast<size_t>((bits * 0xbf58476d1ce4e5b9ull) >> 60);
}

// Gives an entry its number in the binary format.
void number_enum(enum_entry_cache* e, int number) {
  e->number = number;
  e->short_tag = number < 15 ? static_cast<unsigned char>(bin_enum_short + number) : 0;
}

// The entry of an enum value among the recent ones; null when it is not
// there.
__attribute__((noinline)) enum_entry_cache* recent_enum(const enum_entry* entries, int value) {
  for (enum_entry_cache* r : state.recent_enums) {
    if (r != nullptr && r->entries == entries && r->value == value) return r;
  }
  return nullptr;
}

// The cache entry of an enum value not among the recent ones, made the
// most recent; null when the cache is full.
__attribute__((noinline)) enum_entry_cache* find_enum(int value, const enum_table& table) {
  const enum_entry* entries = table.entries();
  uint64_t hash = hash_pointer(entries) ^ static_cast<uint64_t>(static_cast<unsigned>(value));
  enum_entry_cache* e = enum_cache.find(hash, [entries, value](const enum_entry_cache& x) {
    return x.entries == entries && x.value == value;
  });
  if (e == nullptr) return nullptr;
  if (enum_cache.is_new(e)) {
    enum_cache.fill(e, hash);
    e->entries = entries;
    e->value = value;
    e->name = table.name_of(value);
    if (!writable_enum_name(e->name, value, table)) e->name = nullptr;
    e->length = e->name != nullptr ? std::strlen(e->name) : 0;
    e->number = -1;
    e->short_tag = 0;
    e->token_length = 0;
    std::memset(e->token, 0, sizeof e->token);
    if (e->name != nullptr && 2 + e->length <= sizeof e->token) {
      e->token[0] = ' ';
      e->token[1] = '@';
      std::memcpy(e->token + 2, e->name, e->length);
      e->token_length = 2 + e->length;
    }
  }
  enum_entry_cache*& turn = state.recent_enums[state.next_recent_enum];
  if (turn != nullptr) {
    enum_entry_cache*& left = state.enum_slots[recent_enum_slot(turn->entries, turn->value)];
    if (left == turn) left = nullptr;
  }
  turn = e;
  state.next_recent_enum = (state.next_recent_enum + 1) % 4;
  state.enum_slots[recent_enum_slot(entries, value)] = e;
  return e;
}

// An enum value as write_enum writes it, from its cache entry (or, null,
// looked up in the table).
__attribute__((noinline)) void write_enum_value(enum_entry_cache* e, int value,
                                                const enum_table& table) {
  const char* name = nullptr;
  size_t length = 0;
  if (e != nullptr) {
    name = e->name;
    length = e->length;
    if (state.binary && name != nullptr && e->number >= 0) {
      put_tag_varint(bin_enum_again, static_cast<uint32_t>(e->number));
      return;
    }
  } else {
    // The cache is full: looked up each time.
    name = table.name_of(value);
    if (!writable_enum_name(name, value, table)) name = nullptr;
    length = name != nullptr ? std::strlen(name) : 0;
  }
  if (name == nullptr) {
    write_int(value);
    return;
  }
  if (state.binary) {
    put_counted(bin_enum, name, length);
    int number = state.enums++;
    if (e != nullptr) number_enum(e, number);
    return;
  }
  char* at = room(2 + length);
  *at++ = ' ';
  *at++ = '@';
  copy_bytes(at, name, length);
  advance(at + length);
}

}  // namespace

namespace {

__attribute__((noinline)) void write_enum_slow(int value, const enum_table& table) {
  require_phase(in_fields, "write_enum");
  if (save_version_number < 200) {
    write_int(value);
    return;
  }
  const enum_entry* entries = table.entries();
  enum_entry_cache* e = state.enum_slots[recent_enum_slot(entries, value)];
  if (e == nullptr || e->entries != entries || e->value != value)
    e = recent_enum(entries, value);
  // The common case: a named value written before in this save.
  if (e != nullptr && e->name != nullptr) {
    if (state.binary && static_cast<unsigned>(e->number) < 15) {
      put_tag(static_cast<unsigned char>(bin_enum_short + e->number));
      return;
    }
    if (!state.binary && e->token_length != 0) {
      // The whole padded token is copied; the end moves by its length.
      char* at = room(token_room);
      std::memcpy(at, e->token, token_room);
      state.size += e->token_length;
      return;
    }
  }
  if (e == nullptr) e = find_enum(value, table);
  write_enum_value(e, value, table);
}

}  // namespace

void write_enum(int value, const enum_table& table) {
  // The common case: a named value among the recent ones, written again.
  const enum_entry* entries = table.entries();
  const enum_entry_cache* e = state.enum_slots[recent_enum_slot(entries, value)];
  if (state.phase == in_fields && e != nullptr && e->entries == entries && e->value == value &&
      save_version_number >= 200) {
    if (state.binary) {
      if (e->short_tag != 0 && state.size < state.capacity) {
        state.text[state.size++] = static_cast<char>(e->short_tag);
        return;
      }
    } else if (e->token_length != 0 && state.capacity - state.size >= token_room) {
      // The whole padded token is copied; the end moves by its length.
      std::memcpy(state.text + state.size, e->token, token_room);
      state.size += e->token_length;
      return;
    }
  }
  write_enum_slow(value, table);
}

namespace {

__attribute__((noinline)) void write_ptr_slow(const ENTITY* entity, ENTITY_LIST& list) {
  require_phase(in_fields, "write_ptr");
  if (&list != state.list)
    persist_misuse("record %d: write_ptr was given a list other than the save's", state.record);
  if (entity == nullptr) {
    if (state.binary)
      put_reference(-1);
    else
      append(" $-1");
    return;
  }
  if (!entity->is_alive())
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: refers to a %s that is no longer in the model",
                 state.record, entity->type_name());
  if (entity != state.last_reference) {
    state.last_reference_index = entity_list_internals::add(list, const_cast<ENTITY*>(entity));
    state.last_reference = entity;
  }
  if (state.binary) {
    put_reference(state.last_reference_index);
    return;
  }
  append_prefixed_int('$', state.last_reference_index);
}

}  // namespace

void write_ptr(const ENTITY* entity, ENTITY_LIST& list) {
  // The common case: the entity the previous reference named (each record
  // of a chain refers to the same owner), by a short token.
  if (state.phase == in_fields && entity == state.last_reference && entity != nullptr &&
      &list == state.list && entity->is_alive()) {
    const int index = state.last_reference_index;
    if (state.binary) {
      if (static_cast<unsigned>(index + 1) < 64 && state.size < state.capacity) {
        state.text[state.size++] = static_cast<char>(bin_reference_short + index + 1);
        return;
      }
    } else if (static_cast<unsigned>(index) < 10 && state.capacity - state.size >= 3) {
      put_prefixed_digit('$', index);
      return;
    }
  }
  write_ptr_slow(entity, list);
}

void write_position(const position& value) {
  for (int i = 0; i < 3; ++i) write_real(value.coordinate(i));
}

void write_vector(const vector& value) {
  for (int i = 0; i < 3; ++i) write_real(value.component(i));
}

// ---------------------------------------------------------------------------
// Record framing.

namespace {

[[noreturn]] __attribute__((noinline, cold)) void save_begin_fault(int flags) {
  require_phase(between_records, "save_begin");
  if (!state.record_expected)
    persist_misuse("record %d: save_begin called twice in one save()", state.record);
  persist_misuse("record %d: save_begin(%d): no flags are defined", state.record, flags);
}

}  // namespace

void ENTITY::save_begin(int flags) {
  if (state.phase != between_records || !state.record_expected || flags != 0)
    save_begin_fault(flags);
  state.record_expected = false;
  // A binary record is numbered by its place.
  if (!state.binary) advance(state.record_numbers.put(room(int_digits), state.record));
  state.phase = in_chain;
  state.depth = 0;
  state.level = 0;
  state.same_chain = true;
  state.match_depth = state.previous_depth;
}

namespace {

// The carried fields of a record, with every reference numbered afresh in
// this save; a reference to an entity that is gone or out of the model is
// written as no entity.
void write_carried_fields(const carried_view& carried, ENTITY_LIST& list) {
  int k = 0;
  size_t start = 0;
  for (size_t end = carried_next_token(carried.fields, 0, start); end != start;
       end = carried_next_token(carried.fields, end, start)) {
    if (carried.fields[start] != '$') {
      append(" ");
      append(carried.fields + start, end - start);
      continue;
    }
    const ENTITY* target = k < carried.ref_count ? carried.refs[k] : nullptr;
    ++k;
    write_ptr(target != nullptr && target->is_alive() ? target : nullptr, list);
  }
}

// The same in the binary format: each kept token as its binary token. A
// token whose text is not the one its value is written as (r0. for r0,
// i007 for i7, s03: for s3:) keeps its text, so that the record is
// written back as it came.
void put_carried_fields(const carried_view& carried, ENTITY_LIST& list) {
  int k = 0;
  size_t start = 0;
  const char* f = carried.fields;
  for (size_t end = carried_next_token(f, 0, start); end != start;
       end = carried_next_token(f, end, start)) {
    const char kind = f[start];
    const char* first = f + start + 1;
    const char* last = f + end;
    if (kind == '$') {
      const ENTITY* target = k < carried.ref_count ? carried.refs[k] : nullptr;
      ++k;
      write_ptr(target != nullptr && target->is_alive() ? target : nullptr, list);
      continue;
    }
    if (kind == '@') {
      put_counted(bin_enum, first, static_cast<size_t>(last - first));
      ++state.enums;
      continue;
    }
    // The value, and the text the writer gives it, beside the kept text
    // [first, shown).
    int integer = 0;
    double real = 0.0;
    const char* bytes = nullptr;
    size_t count = 0;
    const char* shown = last;
    char canonical[40];
    const char* canonical_end = canonical;
    if (kind == 'i') {
      std::from_chars(first, last, integer);
      canonical_end = std::to_chars(canonical, canonical + sizeof canonical, integer).ptr;
    } else if (kind == 'r') {
      if (*first == '#') {
        std::uint64_t bits = 0;
        for (const char* c = first + 1; c != last; ++c)
          bits = bits << 4 | static_cast<std::uint64_t>(*c <= '9' ? *c - '0' : *c - 'a' + 10);
        std::memcpy(&real, &bits, sizeof real);
      } else {
        std::from_chars(first, last, real);
      }
      canonical_end = persist_format_real(canonical, real);
    } else {  // 's' or 'u'
      shown = static_cast<const char*>(std::memchr(first, ':', static_cast<size_t>(last - first)));
      bytes = shown + 1;
      count = static_cast<size_t>(last - bytes);
      canonical_end = std::to_chars(canonical, canonical + sizeof canonical, count).ptr;
    }
    if (canonical_end - canonical != shown - first ||
        std::memcmp(canonical, first, static_cast<size_t>(shown - first)) != 0) {
      put_counted(bin_carried_token, f + start, end - start);
    } else if (kind == 'i') {
      put_int(integer);
    } else if (kind == 'r') {
      put_real(real);
    } else if (kind == 's') {
      put_string(bytes, count);
    } else {
      put_counted(bin_carried_text, bytes, count);
    }
  }
}

}  // namespace

namespace {

__attribute__((noinline)) void save_end_slow(ENTITY_LIST& list) {
  require_phase(in_fields, "save_end");
  // A carried record is held as unknown text too.
  const char* unknown = entity_internals::unknown(state.current).text();
  carried_view carried;
  if (unknown != nullptr) {
    if (carried_here(state.current, carried)) {
      if (state.binary)
        put_carried_fields(carried, list);
      else
        write_carried_fields(carried, list);
    } else if (state.binary) {
      put_counted(bin_carried_text, unknown, std::strlen(unknown));
    } else {
      write_counted('u', unknown, std::strlen(unknown));
    }
  }
  if (state.binary)
    put_tag(bin_record_end);
  else
    append(" ;\n");
  state.phase = between_records;
  state.record_done = true;
}

}  // namespace

void ENTITY::save_end(ENTITY_LIST& list) {
  // The common case: no unknown text to write back.
  if (state.phase == in_fields && entity_internals::unknown(state.current).text() == nullptr &&
      state.capacity - state.size >= 3) {
    put_short_token(bin_record_end, ';', '\n');
    state.phase = between_records;
    state.record_done = true;
    return;
  }
  save_end_slow(list);
}

// The entity part: the live attributes of the chain, in chain order.
void ENTITY::save_common(ENTITY_LIST& list) const {
  // The common case, an attribute that carries none: the chain as before
  // and the count 0.
  if (attrib_head_ == nullptr && close_repeated_chain(3)) {
    put_short_token(bin_int_short, 'i', '0');
    return;
  }
  save_chain_part(attrib_head_, list);
}

namespace {

__attribute__((noinline)) void save_chain_part(const ATTRIB* head, ENTITY_LIST& list) {
  close_chain();
  // The count goes before the references; the chain is walked once, each
  // live attribute added to the list as it is met (a placed list, the
  // save's, finds it from its flags, which the walk reads anyway), and the
  // references are written from the indices kept on the way. What
  // write_ptr checks for each is checked once: the list is the save's, and
  // every one is alive.
  const int short_capacity = static_cast<int>(sizeof state.short_chain / sizeof(int));
  int* kept = state.short_chain;
  int capacity = short_capacity;
  int count = 0;
  const ATTRIB* last = nullptr;
  for (const ATTRIB* a = head; a != nullptr; a = a->next()) {
    prefetch_after(a);
    if (!a->is_alive()) continue;
    if (count == capacity) {
      capacity *= 2;
      if (state.long_chain_capacity < capacity) {
        state.long_chain = static_cast<int*>(persist_grow(
            state.long_chain, sizeof(int) * static_cast<size_t>(capacity), "the chain being saved"));
        state.long_chain_capacity = capacity;
      }
      if (kept == state.short_chain) std::memcpy(state.long_chain, kept, sizeof state.short_chain);
      kept = state.long_chain;
    } else if (count == 0 && &list != state.list) {
      persist_misuse("record %d: save_common was given a list other than the save's", state.record);
    }
    kept[count++] = entity_list_internals::add(list, const_cast<ATTRIB*>(a));
    last = a;
  }
  write_int(count);
  if (count == 0) return;
  // Room for the longest form of every reference, made once.
  char* at = room(static_cast<size_t>(count) * (2 + int_digits));
  if (state.binary) {
    unsigned char* to = reinterpret_cast<unsigned char*>(at);
    for (int i = 0; i < count; ++i) to = put_reference_at(to, kept[i]);
    at = reinterpret_cast<char*>(to);
  } else {
    for (int i = 0; i < count; ++i) {
      at[0] = ' ';
      at[1] = '$';
      at = state.chain_references.put(at + 2, kept[i]);
    }
  }
  advance(at);
  state.last_reference = last;
  state.last_reference_index = kept[count - 1];
}

}  // namespace

void ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level("attrib", 1);
  if (owner_ == nullptr)
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: a %s without an owner cannot be saved",
                 state.record, type_name());
  ENTITY::save_common(list);
  write_ptr(owner_, list);
}

void ATTRIB_NUV::save_common(ENTITY_LIST& list) const {
  write_id_level("attrib_nuv", 2);
  ATTRIB::save_common(list);
}

void POINT::save(ENTITY_LIST& list) const {
  save_begin(0);
  write_id_level("point", 1);
  ENTITY::save_common(list);
  write_position(where_);
  save_end(list);
}

// ---------------------------------------------------------------------------
// The save driver.

namespace {

// A large model is not in the cache, and a record's attribute chain is a
// walk of dependent loads, each a cache miss when the blocks lie scattered
// (as they do once free lists have been reused in other orders). The save
// therefore starts fetching the instances of the records a few places
// ahead, and walks the chains of the records a little less far ahead one
// link per record, many chains at once, so that their misses overlap
// instead of stalling the record that walks each chain.
class save_fetcher {
 public:
  void step(const ENTITY_LIST& list, int record) {
    int count = list.count();
    if (record + instances_ahead < count) prefetch_lines(list[record + instances_ahead]);
    if (active_ > 0) {
      for (const ATTRIB*& cursor : cursors_) {
        if (cursor == nullptr) continue;
        cursor = cursor->next();
        if (cursor != nullptr)
          prefetch_lines(cursor);
        else
          --active_;
      }
    }
    // The chain of the record chains_ahead places on replaces the one of
    // this record, which is walked by now.
    const ATTRIB*& slot = cursors_[record % chains_ahead];
    if (slot != nullptr) --active_;
    slot = record + chains_ahead < count ? list[record + chains_ahead]->attrib() : nullptr;
    if (slot != nullptr) {
      prefetch_lines(slot);
      ++active_;
    }
  }

 private:
  static const int chains_ahead = 16;
  static const int instances_ahead = 24;

  const ATTRIB* cursors_[chains_ahead] = {};
  int active_ = 0;  // cursors that are not null
};

}  // namespace

void persist_save_body(save_job& job) {
  assert(job.list->count() == 0);
  if (state.active) kernel_raise(KERNEL_BAD_ARGUMENT, "a save is already running");
  if (!persist_version_supported(job.version))
    kernel_raise(KERNEL_BAD_ARGUMENT, "save format version %d is not supported (%d to %d)",
                 job.version, persist_version_oldest, persist_version_current);
  state = save_state();
  ++save_generation;
  state.active = true;
  state.binary = job.binary;
  state.previous_version = save_version_number;
  state.list = job.list;
  state.phase = between_records;
  job.started = true;
  save_version_number = job.version;

  same_model_again = job.entities->count() == last_entity_count;
  room(text_front);
  state.size = text_front;

  ENTITY_LIST& list = *job.list;
  // The entities keep their index in the list with them while the save
  // runs: adding one, and finding one already written, hashes nothing.
  // Inside a copy or a restore (a log is active) the list hashes instead.
  entity_list_internals::begin_placing(list, nullptr);
  if (same_model_again) entity_list_internals::reserve(list, last_list_count);
  for (int i = 0; i < job.entities->count(); ++i)
    entity_list_internals::add(list, (*job.entities)[i]);
  // The list grows while it is walked: write_ptr adds what a record refers to.
  save_fetcher fetcher;
  for (int i = 0; i < list.count(); ++i) {
    const ENTITY* e = list[i];
    fetcher.step(list, i);
    state.record = i;
    if (!e->is_alive())
      kernel_raise(KERNEL_SAVE_FAILED, "record %d: the %s is no longer in the model", i,
                   e->type_name());
    state.current = e;
    state.record_expected = true;
    state.record_done = false;
    e->save(list);
    if (!state.record_done || state.phase != between_records)
      persist_misuse("record %d: the save of a %s did not write one whole record", i,
                     e->type_name());
  }

  char header[header_room];
  int header_size = 0;
  if (state.binary) {
    static const char closing[] = {static_cast<char>(bin_end), '\0'};
    append(closing, sizeof closing);  // with a NUL
    std::memcpy(header, persist_binary_magic, persist_binary_magic_size);
    unsigned char* at = reinterpret_cast<unsigned char*>(header) + persist_binary_magic_size;
    at = persist_put_varint(at, static_cast<uint32_t>(job.version));
    at = persist_put_varint(at, static_cast<uint32_t>(list.count()));
    header_size = static_cast<int>(at - reinterpret_cast<unsigned char*>(header));
  } else {
    static const char closing[] = "end\n";
    append(closing, sizeof closing);  // with its NUL
    header_size = std::snprintf(header, sizeof header, "GATTR %d %d\n", job.version, list.count());
  }
  size_t start = text_front - static_cast<size_t>(header_size);
  std::memcpy(state.text + start, header, static_cast<size_t>(header_size));
  size_t length = state.size - 1 - start;
  last_entity_count = job.entities->count();
  last_text_size = state.size;
  last_list_count = list.count();
  // The caller keeps the block: give back what the text does not use (in
  // place; a failure keeps the larger block).
  if (state.capacity - state.size > 4096 + state.size / 8) {
    void* trimmed = std::realloc(state.text, state.size);
    if (trimmed != nullptr) state.text = static_cast<char*>(trimmed);
  }
  job.text = static_cast<char*>(kora_adopt_interior(state.text, start, length + 1));
  job.length = length;
  state.text = nullptr;  // handed over
  state.size = 0;
  state.capacity = 0;
}

void persist_save_finish(save_job& job) {
  entity_list_internals::end_placing(*job.list);
  if (!job.started) return;
  std::free(state.text);
  std::free(state.long_chain);
  save_version_number = state.previous_version;
  state = save_state();
  job.started = false;
}
