// Reading the save formats, text and binary: the readers of kernel/persist.hxx, the
// restore_common of the kernel's own classes, read_array, and the restore
// driver.
//
// One restore runs at a time. The driver reads the records in order; for
// each it resolves the identifier chain in the class registry and calls the
// class's restore function, whose restore_common chain pulls the fields
// through the readers. The entity part of every record (its attribute
// references, and an attribute's owner) goes into a context per record,
// not into the entity: the chains are linked only once every record has
// been read and the whole structure checked. Then fix_pointers turns saved
// references into entities.
//
// Every fault of the input raises KERNEL_BAD_SAVE_FILE with a detail that
// says where ("header:", "record <n>:", "end:") and what was wrong (in
// binary data, with the byte offset of the token). Memory
// grows only with what has actually been read, never by a count taken from
// the text.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/persist_internal.hxx"
#include "standin/standin.hxx"

namespace {

// What the driver knows of one record.
struct record_context {
  ENTITY* entity;    // set by ENTITY::restore_common
  ATTRIB* attrib;    // set by ATTRIB::restore_common: the record is an attribute
  int owner;         // the attribute's owner index
  int first_attrib;  // the record's attribute references in `attribs`
  int attrib_count;
  int listed_by;  // the record whose chain lists this attribute, or -1
  int walk;       // owner-cycle check: 0 unvisited, 1 on the path, 2 done
  int depth;      // once done: its level, 1 on an entity that is not an attribute
};

// Attributes may carry attributes, but no deeper than this: losing,
// destroying, transforming and printing an attribute work down its chain
// recursively, so a file must not be able to make that recursion as deep
// as it likes.
const int max_attribute_depth = 1000;

enum read_place { in_header, in_record, in_end };

// What the binary format has numbered so far: texts and enum names (in the
// data), and chains (resolved, with their unknown identifiers in
// `prefixes`). An enum name keeps the table and value it was last looked
// up in.
struct numbered_text {
  const char* bytes;
  uint32_t length;
};
struct numbered_enum {
  const char* bytes;
  uint32_t length;
  const enum_entry* table;
  int value;
};
struct numbered_chain {
  const restore_def* def;
  size_t prefix_at;
  size_t prefix_length;
};

struct restore_state {
  bool active;
  bool binary;
  const char* text;
  size_t length;
  size_t at;
  const char* source;
  int version;       // from the header
  int record_count;  // from the header
  read_place place;
  int record;    // the record being read
  bool reading;  // a restore function of `record` is running
  bool fixing;   // fix_pointers is running

  record_context* records;
  int record_capacity;
  ENTITY** restored;  // the restored entities, in record order
  int restored_capacity;
  int* attribs;
  int attrib_total;
  int attrib_capacity;

  // The carried fields of the record being read, and their references.
  char* carried;
  size_t carried_size;
  size_t carried_capacity;
  int* carried_refs;
  int carried_ref_count;
  int carried_ref_capacity;

  numbered_text* strings;
  int string_count;
  int string_capacity;
  numbered_enum* enums;
  int enum_count;
  int enum_capacity;
  numbered_chain* chains;
  int chain_count;
  int chain_capacity;
  char* prefixes;
  size_t prefixes_size;
  size_t prefixes_capacity;

  construction_log log;
  bool logging;
  bool fix_begun;
  ENTITY** previous;  // job.restored's entries from before the restore
  int previous_count;
  bool restored_changed;
};

restore_state state;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

void skip_space() {
  while (state.at < state.length && is_space(state.text[state.at])) ++state.at;
}

size_t token_end(size_t from) {
  while (from < state.length && !is_space(state.text[from])) ++from;
  return from;
}

const char* describe_binary(char* out, size_t size);

// A short printable picture of the token at the read position, for errors.
const char* describe_here(char* out, size_t size) {
  if (state.binary) return describe_binary(out, size);
  size_t from = state.at;
  while (from < state.length && is_space(state.text[from])) ++from;
  if (from == state.length) return "the end of the text";
  size_t end = token_end(from);
  size_t shown = end - from > 24 ? 24 : end - from;
  size_t n = 0;
  out[n++] = '"';
  for (size_t i = 0; i < shown && n + 6 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(state.text[from + i]);
    if (c >= 0x20 && c < 0x7f) {
      out[n++] = static_cast<char>(c);
    } else {
      n += static_cast<size_t>(std::snprintf(out + n, size - n, "\\x%02x", c));
    }
  }
  if (shown < end - from && n + 4 < size) {
    std::memcpy(out + n, "...", 3);
    n += 3;
  }
  out[n++] = '"';
  out[n] = '\0';
  return out;
}

[[noreturn]] KERNEL_PRINTF(1, 2) void refuse(const char* format, ...) {
  char where[64];
  switch (state.place) {
    case in_header:
      std::snprintf(where, sizeof where, "header");
      break;
    case in_record:
      std::snprintf(where, sizeof where, "record %d", state.record);
      break;
    case in_end:
      std::snprintf(where, sizeof where, "end");
      break;
  }
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  if (state.source != nullptr)
    kernel_raise(KERNEL_BAD_SAVE_FILE, "%s: %s: %s", state.source, where, what);
  kernel_raise(KERNEL_BAD_SAVE_FILE, "%s: %s", where, what);
}

// Refuses with "expected <what>, found <the token here>".
[[noreturn]] void refuse_expected(const char* what) {
  char seen[128];
  refuse("expected %s, found %s", what, describe_here(seen, sizeof seen));
}

void require_reading(const char* who) {
  if (!state.active || !state.reading) persist_misuse("%s called outside a restore function", who);
}

// Positions at the next token, which must start with `prefix`, and returns
// the end of the token (the prefix is skipped).
size_t expect_prefix(char prefix, const char* what) {
  skip_space();
  if (state.at == state.length || state.text[state.at] != prefix) refuse_expected(what);
  ++state.at;
  return token_end(state.at);
}

// Parses [at, end) as a whole decimal number in [low, high].
bool parse_number(size_t end, long long low, long long high, long long& value) {
  const char* first = state.text + state.at;
  const char* last = state.text + end;
  if (first == last) return false;
  std::from_chars_result r = std::from_chars(first, last, value);
  return r.ec == std::errc() && r.ptr == last && value >= low && value <= high;
}

int read_int_token(const char* what) {
  size_t start = state.at;
  size_t end = expect_prefix('i', what);
  long long value = 0;
  if (!parse_number(end, INT_MIN, INT_MAX, value)) {
    state.at = start;
    refuse_expected(what);
  }
  state.at = end;
  return static_cast<int>(value);
}

// A reference token: -1 for $-1, else an index below the header's count.
int read_reference(const char* what) {
  size_t start = state.at;
  size_t end = expect_prefix('$', what);
  long long value = 0;
  if (!parse_number(end, -1, INT_MAX, value)) {
    state.at = start;
    refuse_expected(what);
  }
  if (value >= state.record_count) {
    state.at = start;
    char seen[128];
    refuse("reference %s is beyond the %d records of the header", describe_here(seen, sizeof seen),
           state.record_count);
  }
  state.at = end;
  return static_cast<int>(value);
}

// The bits of a non-finite real written as r#<16 hexadecimal digits>
// (persist_version_non_finite): [first, last) holds what follows the '#'.
// False unless it is exactly 16 lower-case digits of a non-finite double.
bool parse_non_finite_bits(const char* first, const char* last, double& value) {
  if (last - first != 16) return false;
  std::uint64_t bits = 0;
  for (const char* c = first; c != last; ++c) {
    int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
    if (digit < 0) return false;
    bits = bits << 4 | static_cast<std::uint64_t>(digit);
  }
  std::memcpy(&value, &bits, sizeof value);
  return !std::isfinite(value);
}

double read_real_token() {
  size_t start = state.at;
  size_t end = expect_prefix('r', "a real");
  double value = 0.0;
  const char* first = state.text + state.at;
  const char* last = state.text + end;
  if (first != last && *first == '#' && state.version >= persist_version_non_finite) {
    if (!parse_non_finite_bits(first + 1, last, value)) {
      state.at = start;
      char seen[128];
      refuse("%s is not the bits of a non-finite real (r# and 16 hexadecimal digits)",
             describe_here(seen, sizeof seen));
    }
    state.at = end;
    return value;
  }
  // Decimal reals are finite: nan, inf and overflowing values are not a
  // form the writer produces.
  std::from_chars_result r = std::from_chars(first, last, value);
  if (first == last || r.ptr != last || r.ec != std::errc() || !std::isfinite(value)) {
    state.at = start;
    char seen[128];
    refuse("%s is not a finite real", describe_here(seen, sizeof seen));
  }
  state.at = end;
  return value;
}

// A token <prefix><n>:<n bytes>, the bytes holding no NUL. Returns the
// bytes (in the text) and their count.
const char* read_counted(char prefix, const char* what, int& count) {
  size_t start = state.at;
  expect_prefix(prefix, what);
  size_t colon = state.at;
  while (colon < state.length && state.text[colon] >= '0' && state.text[colon] <= '9') ++colon;
  long long value = 0;
  if (colon == state.length || state.text[colon] != ':' ||
      !parse_number(colon, 0, INT_MAX - 1, value)) {
    state.at = start;
    char seen[128];
    refuse("%s has no valid length (expected %c<n>:<bytes>)", describe_here(seen, sizeof seen),
           prefix);
  }
  size_t bytes = colon + 1;
  size_t n = static_cast<size_t>(value);
  if (n > state.length - bytes)
    refuse("a text of %zu bytes runs past the end of the text (%zu left)", n, state.length - bytes);
  if (std::memchr(state.text + bytes, '\0', n) != nullptr)
    refuse("a text of %zu bytes holds a NUL byte", n);
  state.at = bytes + n;
  if (state.at < state.length && !is_space(state.text[state.at])) {
    char seen[128];
    refuse("a text of %zu bytes is followed by %s; its length is wrong", n,
           describe_here(seen, sizeof seen));
  }
  count = static_cast<int>(n);
  return state.text + bytes;
}

char* copy_text(const char* bytes, int count) {
  char* text = static_cast<char*>(kora_new(static_cast<size_t>(count) + 1));
  std::memcpy(text, bytes, static_cast<size_t>(count));
  text[count] = '\0';
  return text;
}

// True when the next token is exactly `word`; consumes it then.
bool next_is(const char* word) {
  skip_space();
  size_t n = std::strlen(word);
  if (state.length - state.at < n || std::memcmp(state.text + state.at, word, n) != 0) return false;
  if (state.at + n < state.length && !is_space(state.text[state.at + n])) return false;
  state.at += n;
  return true;
}

bool next_starts_with(char c) {
  skip_space();
  return state.at < state.length && state.text[state.at] == c;
}

// A bare decimal token in [0, high].
bool read_bare(long long high, long long& value) {
  skip_space();
  size_t end = token_end(state.at);
  if (state.at < state.length && state.text[state.at] == '-') return false;
  if (!parse_number(end, 0, high, value)) return false;
  state.at = end;
  return true;
}

void* grow_array(void* items, int& capacity, int needed, size_t item_size, const char* what) {
  if (needed <= capacity) return items;
  int wanted = capacity == 0 ? 64 : capacity;
  while (wanted < needed) wanted *= 2;
  items = persist_grow(items, item_size * static_cast<size_t>(wanted), what);
  capacity = wanted;
  return items;
}

// ---------------------------------------------------------------------------
// The phases of a restore.

void read_header() {
  state.place = in_header;
  if (state.length == 0) refuse("the text is empty");
  if (!next_is("GATTR")) refuse_expected("\"GATTR\" (this is not a save text)");
  long long version = 0;
  size_t start = state.at;
  if (!read_bare(INT_MAX, version)) refuse_expected("the format version");
  if (!persist_version_supported(static_cast<int>(version))) {
    state.at = start;
    refuse("format version %lld is not supported (%d to %d)", version, persist_version_oldest,
           persist_version_current);
  }
  state.version = static_cast<int>(version);
  long long count = 0;
  if (!read_bare(INT_MAX, count)) refuse_expected("the record count");
  state.record_count = static_cast<int>(count);
}

// The class a record's identifier chain resolves to, and the identifiers
// in front of it that this version does not know (most derived first).
struct chain_resolution {
  const restore_def* def;
  char unknown[256];
  size_t unknown_length;
};

// Chains that resolved to a known class with nothing unknown in front,
// cached for the time of one restore: a record whose chain has the same
// bytes resolves the same way, since the registry does not change while a
// restore runs. The key is the chain's bytes in the text being restored,
// which lives as long as the restore. An entry is valid only while its
// generation is the restore's; a full table caches no more.
const int chain_slot_count = 128;  // a power of two
struct chain_slot {
  uint64_t generation;
  uint64_t hash;
  const char* bytes;
  size_t length;
  const restore_def* def;
};
chain_slot chain_slots[chain_slot_count];
int chain_slots_used = 0;
uint64_t restore_generation = 0;

uint64_t chain_hash(const char* bytes, size_t length) {
  uint64_t first = 0;
  uint64_t last = 0;
  std::memcpy(&first, bytes, length < 8 ? length : 8);
  std::memcpy(&last, bytes + (length < 8 ? 0 : length - 8), length < 8 ? length : 8);
  uint64_t h = (first * 0x9e3779b97f4a7c15ull) ^ (last + length);
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}

// The cached slot of the chain bytes, or the empty slot where they belong
// (with an old generation); null when the table is full.
chain_slot* find_chain_slot(const char* bytes, size_t length, uint64_t hash) {
  for (size_t i = static_cast<size_t>(hash) & (chain_slot_count - 1);;
       i = (i + 1) & (chain_slot_count - 1)) {
    chain_slot& slot = chain_slots[i];
    if (slot.generation != restore_generation)
      return chain_slots_used < chain_slot_count / 2 ? &slot : nullptr;
    if (slot.hash == hash && slot.length == length && std::memcmp(slot.bytes, bytes, length) == 0)
      return &slot;
  }
}

void resolve_chain(chain_resolution& result, const char* bytes, size_t length);
void read_chain_uncached(chain_resolution& result, size_t start, size_t end);

// Resolves the chain at the read position, least derived (last) first. The
// most derived identifiers may be registered nowhere: the record is then of
// a class this version does not know, and resolves to the nearest one it
// knows. An identifier registered under another base contradicts the
// registry, and an unknown root names nothing.
void read_chain(chain_resolution& result) {
  skip_space();
  size_t start = state.at;
  size_t end = token_end(start);
  if (end == start) refuse_expected("an identifier chain");
  const char* bytes = state.text + start;
  size_t length = end - start;
  uint64_t hash = chain_hash(bytes, length);
  chain_slot* slot = find_chain_slot(bytes, length, hash);
  if (slot != nullptr && slot->generation == restore_generation) {
    state.at = end;
    result.def = slot->def;
    result.unknown_length = 0;
    result.unknown[0] = '\0';
    return;
  }
  read_chain_uncached(result, start, end);
  if (slot == nullptr || result.unknown_length != 0) return;
  *slot = chain_slot{restore_generation, hash, bytes, length, result.def};
  ++chain_slots_used;
}

void read_chain_uncached(chain_resolution& result, size_t start, size_t end) {
  if (end == start) refuse_expected("an identifier chain");
  if (end - start >= sizeof result.unknown)
    refuse("the identifier chain is longer than %zu bytes", sizeof result.unknown - 1);
  // Every byte of the token, a NUL included, must be a letter, a digit,
  // '_' or '-'.
  for (const char* c = state.text + start; c != state.text + end; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '_' || *c == '-';
    if (!ok) refuse_expected("an identifier chain");
  }
  state.at = end;
  resolve_chain(result, state.text + start, end - start);
}

// Resolves the chain of `length` bytes (letters, digits, '_' and '-';
// shorter than 256).
void resolve_chain(chain_resolution& result, const char* bytes, size_t length) {
  char chain[256];
  std::memcpy(chain, bytes, length);
  chain[length] = '\0';
  const restore_def* def = nullptr;
  result.unknown_length = 0;
  size_t part_end = length;
  for (;;) {
    size_t part_start = part_end;
    while (part_start > 0 && chain[part_start - 1] != '-') --part_start;
    if (part_start == part_end) refuse("the identifier chain \"%s\" has an empty part", chain);
    char after = chain[part_end];
    chain[part_end] = '\0';
    const restore_def* found = registry_find_child(def, chain + part_start);
    if (found == nullptr) {
      char name[256];
      std::snprintf(name, sizeof name, "%s", chain + part_start);
      const restore_def* elsewhere = registry_find_anywhere(name);
      chain[part_end] = after;
      if (def == nullptr) refuse("unknown class \"%s\" in \"%s\"", name, chain);
      if (elsewhere != nullptr)
        refuse("class \"%s\" in \"%s\" is not a subclass of \"%s\"", name, chain,
               def->identifier());
      result.unknown_length = part_end;
      break;
    }
    chain[part_end] = after;
    def = found;
    if (part_start == 0) break;
    part_end = part_start - 1;
  }
  // Every identifier in front of the first unknown one must be unknown too.
  for (size_t from = 0; from < result.unknown_length;) {
    size_t to = from;
    while (to < result.unknown_length && chain[to] != '-') ++to;
    if (to == from) refuse("the identifier chain \"%s\" has an empty part", chain);
    char name[256];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(to - from), chain + from);
    const restore_def* elsewhere = registry_find_anywhere(name);
    if (elsewhere != nullptr)
      refuse("class \"%s\" in \"%s\" is not a subclass of a class this version does not know", name,
             chain);
    from = to + 1;
  }
  if (def->restore_function() == nullptr)
    refuse("class \"%s\" cannot be restored", def->identifier());
  result.def = def;
  std::memcpy(result.unknown, chain, result.unknown_length);
  result.unknown[result.unknown_length] = '\0';
}

void begin_chain_cache() {
  ++restore_generation;
  chain_slots_used = 0;
}

// ---------------------------------------------------------------------------
// Binary tokens. Each reader takes the token at the read position or
// refuses it, naming what it expected, what it found and at which byte.

const unsigned char* bytes_at(size_t at) {
  return reinterpret_cast<const unsigned char*>(state.text) + at;
}

const char* binary_kind(unsigned char tag) {
  if (tag >= bin_string_short) return "a text";
  if (tag >= bin_int_short) return "an integer";
  if (tag >= bin_reference_short) return "a reference";
  if (tag >= bin_chain_short) return "an identifier chain";
  if (tag == bin_carried_token) return "a carried field";
  if (tag >= bin_enum_short) return "an enum name";
  switch (tag) {
    case bin_int:
    case bin_negative:
      return "an integer";
    case bin_real:
    case bin_real_integer:
      return "a real";
    case bin_string:
    case bin_string_keep:
    case bin_string_again:
      return "a text";
    case bin_reference:
      return "a reference";
    case bin_enum:
    case bin_enum_again:
      return "an enum name";
    case bin_carried_text:
      return "carried text";
    case bin_chain:
    case bin_chain_again:
      return "an identifier chain";
    case bin_record_end:
      return "the end of a record";
    case bin_end:
      return "the end of the records";
    default:
      return nullptr;
  }
}

const char* describe_binary(char* out, size_t size) {
  if (state.at >= state.length) return "the end of the data";
  unsigned char tag = *bytes_at(state.at);
  const char* kind = binary_kind(tag);
  if (kind != nullptr)
    std::snprintf(out, size, "%s at byte %zu", kind, state.at);
  else
    std::snprintf(out, size, "byte 0x%02x, which starts no token, at byte %zu", tag, state.at);
  return out;
}

// The varint at the read position; `what` names it in an error.
uint32_t take_varint(const char* what) {
  size_t from = state.at;
  uint32_t value = 0;
  for (int i = 0;; ++i) {
    if (state.at == state.length)
      refuse("%s at byte %zu runs past the end of the data", what, from);
    unsigned char b = *bytes_at(state.at++);
    if (i == persist_varint_max_bytes - 1 && b > 0x0f)
      refuse("%s at byte %zu does not fit in 32 bits", what, from);
    value |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) != 0) continue;
    if (b == 0 && i > 0) refuse("%s at byte %zu is not in its shortest form", what, from);
    return value;
  }
}

// The tag at the read position, which is consumed; refuses the end.
unsigned char take_tag(const char* what) {
  if (state.at >= state.length) refuse_expected(what);
  return *bytes_at(state.at++);
}

int binary_int(const char* what) {
  size_t start = state.at;
  unsigned char tag = take_tag(what);
  if (tag >= bin_int_short && tag < bin_string_short) return tag - bin_int_short;
  if (tag != bin_int && tag != bin_negative) {
    state.at = start;
    refuse_expected(what);
  }
  uint32_t v = take_varint("an integer");
  if (v > static_cast<uint32_t>(INT_MAX)) {
    state.at = start;
    refuse("the integer at byte %zu is beyond the range of an int", start);
  }
  return tag == bin_int ? static_cast<int>(v) : -static_cast<int>(v) - 1;
}

// A reference: -1 for none, else an index below the header's count.
int binary_reference(const char* what) {
  size_t start = state.at;
  unsigned char tag = take_tag(what);
  uint32_t v = 0;
  if (tag >= bin_reference_short && tag < bin_int_short) {
    v = tag - bin_reference_short;
  } else if (tag == bin_reference) {
    v = take_varint("a reference");
  } else {
    state.at = start;
    refuse_expected(what);
  }
  long long index = static_cast<long long>(v) - 1;
  if (index >= state.record_count) {
    state.at = start;
    refuse("reference $%lld at byte %zu is beyond the %d records of the header", index, start,
           state.record_count);
  }
  return static_cast<int>(index);
}

double binary_real() {
  size_t start = state.at;
  unsigned char tag = take_tag("a real");
  if (tag == bin_real_integer) {
    uint32_t z = take_varint("a real");
    int64_t n = (z & 1) != 0 ? -static_cast<int64_t>(z / 2) - 1 : static_cast<int64_t>(z / 2);
    return static_cast<double>(n);
  }
  if (tag != bin_real) {
    state.at = start;
    refuse_expected("a real");
  }
  if (state.length - state.at < 8)
    refuse("the real at byte %zu runs past the end of the data", start);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= static_cast<std::uint64_t>(*bytes_at(state.at + i)) << (8 * i);
  state.at += 8;
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value) && state.version < persist_version_non_finite)
    refuse("the real at byte %zu is not finite, which version %d has no form for", start,
           state.version);
  return value;
}

// The n bytes of a counted token whose tag has been taken at `start`: a
// text holds no NUL.
const char* binary_bytes(size_t start, uint32_t n) {
  if (n > state.length - state.at)
    refuse("the text of %u bytes at byte %zu runs past the end of the data (%zu left)", n, start,
           state.length - state.at);
  const char* bytes = state.text + state.at;
  if (std::memchr(bytes, '\0', n) != nullptr)
    refuse("the text of %u bytes at byte %zu holds a NUL byte", n, start);
  state.at += n;
  return bytes;
}

const char* binary_counted(size_t start, int& count) {
  uint32_t n = take_varint("the length of a text");
  const char* bytes = binary_bytes(start, n);
  count = static_cast<int>(n);
  return bytes;
}

// A text token, its bytes in the data; with `null_allowed`, the integer 0
// in its place gives null.
const char* binary_string(const char* what, bool null_allowed, int& count) {
  size_t start = state.at;
  unsigned char tag = take_tag(what);
  if (tag >= bin_string_short) {
    uint32_t n = tag - bin_string_short;
    count = static_cast<int>(n);
    return binary_bytes(start, n);
  }
  if (tag == bin_string) return binary_counted(start, count);
  if (tag == bin_string_keep) {
    const char* bytes = binary_counted(start, count);
    state.strings = static_cast<numbered_text*>(
        grow_array(state.strings, state.string_capacity, state.string_count + 1,
                   sizeof(numbered_text), "the numbered texts"));
    state.strings[state.string_count++] = {bytes, static_cast<uint32_t>(count)};
    return bytes;
  }
  if (tag == bin_string_again) {
    uint32_t k = take_varint("a text's number");
    if (k >= static_cast<uint32_t>(state.string_count))
      refuse("text number %u at byte %zu is given again, but %d texts are numbered", k, start,
             state.string_count);
    count = static_cast<int>(state.strings[k].length);
    return state.strings[k].bytes;
  }
  if (null_allowed && tag == bin_int_short) {
    count = 0;
    return nullptr;
  }
  state.at = start;
  refuse_expected(what);
}

// The enum name token at the read position, as its number.
int binary_enum_name() {
  size_t start = state.at;
  unsigned char tag = take_tag("an enum name");
  uint32_t k = 0;
  if (tag >= bin_enum_short && tag < bin_carried_token) {
    k = tag - bin_enum_short;
  } else if (tag == bin_enum_again) {
    k = take_varint("an enum name's number");
  } else if (tag == bin_enum) {
    int count = 0;
    const char* name = binary_counted(start, count);
    if (count == 0) refuse("the enum name at byte %zu is empty", start);
    for (int i = 0; i < count; ++i) {
      if (!std::isgraph(static_cast<unsigned char>(name[i])))
        refuse("the enum name at byte %zu holds a byte that is not a printable character", start);
    }
    state.enums = static_cast<numbered_enum*>(grow_array(state.enums, state.enum_capacity,
                                                         state.enum_count + 1,
                                                         sizeof(numbered_enum), "the enum names"));
    state.enums[state.enum_count] = {name, static_cast<uint32_t>(count), nullptr, 0};
    return state.enum_count++;
  } else {
    state.at = start;
    refuse_expected("an enum name");
  }
  if (k >= static_cast<uint32_t>(state.enum_count))
    refuse("enum name number %u at byte %zu is given again, but %d names are numbered", k, start,
           state.enum_count);
  return static_cast<int>(k);
}

bool binary_next_is_enum_name() {
  if (state.at >= state.length) return false;
  unsigned char tag = *bytes_at(state.at);
  return tag == bin_enum || tag == bin_enum_again ||
         (tag >= bin_enum_short && tag < bin_carried_token);
}

int binary_enum(const enum_table& table) {
  if (!binary_next_is_enum_name()) return binary_int("an enum value");
  size_t start = state.at;
  int number = binary_enum_name();  // may move the table
  numbered_enum& name = state.enums[number];
  if (name.table == table.entries() && name.table != nullptr) return name.value;
  if (table.entries() != nullptr) {
    for (const enum_entry* e = table.entries(); e->name != nullptr; ++e) {
      if (std::strlen(e->name) == name.length &&
          std::memcmp(e->name, name.bytes, name.length) == 0) {
        name.table = table.entries();
        name.value = e->value;
        return e->value;
      }
    }
  }
  refuse("enum name \"@%.*s\" at byte %zu is not in its table", static_cast<int>(name.length),
         name.bytes, start);
}

void resolve_chain(chain_resolution& result, const char* bytes, size_t length);

// The record's identifier chain, resolved.
const numbered_chain& binary_chain() {
  size_t start = state.at;
  unsigned char tag = take_tag("an identifier chain");
  uint32_t k = 0;
  if (tag >= bin_chain_short && tag < bin_reference_short) {
    k = tag - bin_chain_short;
  } else if (tag == bin_chain_again) {
    k = take_varint("a chain's number");
  } else if (tag == bin_chain) {
    const uint32_t most = 128;
    uint32_t depth = take_varint("the depth of an identifier chain");
    if (depth == 0 || depth > most)
      refuse("the identifier chain at byte %zu has %u identifiers (1 to %u)", start, depth, most);
    char chain[256];
    size_t size = 0;
    for (uint32_t i = 0; i < depth; ++i) {
      uint32_t n = take_varint("the length of an identifier");
      if (n == 0) refuse("identifier %u of the chain at byte %zu is empty", i, start);
      if (n > state.length - state.at)
        refuse("identifier %u of the chain at byte %zu runs past the end of the data", i, start);
      if (size + n + 1 > sizeof chain)
        refuse("the identifier chain is longer than %zu bytes", sizeof chain - 1);
      for (uint32_t c = 0; c < n; ++c) {
        char b = state.text[state.at + c];
        bool ok =
            (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
        if (!ok)
          refuse(
              "identifier %u of the chain at byte %zu holds byte 0x%02x, not a letter, a digit "
              "or '_'",
              i, start, static_cast<unsigned char>(b));
      }
      if (i > 0) chain[size++] = '-';
      std::memcpy(chain + size, state.text + state.at, n);
      size += n;
      state.at += n;
    }
    chain[size] = '\0';
    chain_resolution resolved;
    resolve_chain(resolved, chain, size);
    state.chains = static_cast<numbered_chain*>(
        grow_array(state.chains, state.chain_capacity, state.chain_count + 1,
                   sizeof(numbered_chain), "the identifier chains"));
    numbered_chain& made = state.chains[state.chain_count];
    made = {resolved.def, state.prefixes_size, resolved.unknown_length};
    if (resolved.unknown_length > 0) {
      size_t needed = state.prefixes_size + resolved.unknown_length;
      if (needed > state.prefixes_capacity) {
        size_t wanted = state.prefixes_capacity == 0 ? 256 : state.prefixes_capacity;
        while (wanted < needed) wanted *= 2;
        state.prefixes =
            static_cast<char*>(persist_grow(state.prefixes, wanted, "the unknown identifiers"));
        state.prefixes_capacity = wanted;
      }
      std::memcpy(state.prefixes + state.prefixes_size, resolved.unknown, resolved.unknown_length);
      state.prefixes_size = needed;
    }
    return state.chains[state.chain_count++];
  } else {
    state.at = start;
    refuse_expected("an identifier chain");
  }
  if (k >= static_cast<uint32_t>(state.chain_count))
    refuse("chain number %u at byte %zu is given again, but %d chains are numbered", k, start,
           state.chain_count);
  return state.chains[k];
}

// Dispatch to the format being read.
int in_int(const char* what) { return state.binary ? binary_int(what) : read_int_token(what); }
int in_reference(const char* what) {
  return state.binary ? binary_reference(what) : read_reference(what);
}
double in_real() { return state.binary ? binary_real() : read_real_token(); }

void append_carried(const char* bytes, size_t count) {
  size_t needed = state.carried_size + count;
  if (needed > state.carried_capacity) {
    size_t wanted = state.carried_capacity == 0 ? 256 : state.carried_capacity;
    while (wanted < needed) wanted *= 2;
    state.carried = static_cast<char*>(persist_grow(state.carried, wanted, "the carried fields"));
    state.carried_capacity = wanted;
  }
  std::memcpy(state.carried + state.carried_size, bytes, count);
  state.carried_size = needed;
}

// Reads the fields of a record of an unknown class that its nearest known
// class did not read, up to the end of the record, and keeps them on `e`.
// Each must be a well-formed token; the record's end is consumed.
void read_carried(ENTITY* e, const chain_resolution& chain) {
  state.carried_size = 0;
  state.carried_ref_count = 0;
  for (;;) {
    skip_space();
    if (state.at == state.length) refuse_expected("\";\" (the end of the record)");
    if (next_is(";")) break;
    size_t start = state.at;
    int count = 0;
    switch (state.text[state.at]) {
      case 'i':
        read_int_token("an integer");
        break;
      case 'r':
        read_real_token();
        break;
      case 's':
      case 'u':
        read_counted(state.text[state.at], "a text", count);
        break;
      case '@': {
        size_t end = token_end(state.at);
        for (size_t i = state.at + 1; i < end; ++i) {
          if (!std::isgraph(static_cast<unsigned char>(state.text[i]))) refuse_expected("a field");
        }
        if (end == state.at + 1) refuse_expected("a field");
        state.at = end;
        break;
      }
      case '$': {
        int index = read_reference("a reference");
        state.carried_refs = static_cast<int*>(
            grow_array(state.carried_refs, state.carried_ref_capacity, state.carried_ref_count + 1,
                       sizeof(int), "the carried references"));
        state.carried_refs[state.carried_ref_count++] = index;
        append_carried(" $", 2);
        continue;
      }
      default:
        refuse_expected("a field or \";\" (the end of the record)");
    }
    append_carried(" ", 1);
    append_carried(state.text + start, state.at - start);
  }
  carried_make(e, chain.unknown, chain.unknown_length, state.carried, state.carried_size,
               state.carried_refs, state.carried_ref_count);
}

// A carried field that binary data holds in its text form (the writer's
// bin_carried_token, for a token whose text is not the one its value would
// be written as) must be one the text reader would take.
void check_carried_token(const char* bytes, size_t n, size_t start) {
  bool ok = n >= 2;
  if (ok && bytes[0] == 'i') {
    int value = 0;
    std::from_chars_result r = std::from_chars(bytes + 1, bytes + n, value);
    ok = r.ec == std::errc() && r.ptr == bytes + n;
  } else if (ok && bytes[0] == 'r') {
    double value = 0.0;
    if (bytes[1] == '#') {
      ok = state.version >= persist_version_non_finite &&
           parse_non_finite_bits(bytes + 2, bytes + n, value);
    } else {
      std::from_chars_result r = std::from_chars(bytes + 1, bytes + n, value);
      ok = r.ec == std::errc() && r.ptr == bytes + n && std::isfinite(value);
    }
  } else if (ok && (bytes[0] == 's' || bytes[0] == 'u')) {
    size_t colon = 1;
    while (colon < n && bytes[colon] >= '0' && bytes[colon] <= '9') ++colon;
    size_t count = 0;
    std::from_chars_result r = std::from_chars(bytes + 1, bytes + colon, count);
    ok = colon > 1 && colon < n && bytes[colon] == ':' && r.ptr == bytes + colon &&
         count == n - colon - 1;
  } else if (ok && bytes[0] == '@') {
    for (size_t i = 1; i < n && ok; ++i) ok = std::isgraph(static_cast<unsigned char>(bytes[i]));
  } else {
    ok = false;
  }
  if (!ok)
    refuse("the carried field at byte %zu is not an integer, real, text or enum name", start);
}

// The binary form of read_carried: each token is kept in its text form.
void read_carried_binary(ENTITY* e, const numbered_chain& chain) {
  state.carried_size = 0;
  state.carried_ref_count = 0;
  for (;;) {
    if (state.at == state.length) refuse_expected("the end of the record");
    size_t start = state.at;
    unsigned char tag = *bytes_at(start);
    if (tag == bin_record_end) {
      ++state.at;
      break;
    }
    char token[48];
    const char* kind = binary_kind(tag);
    if (kind == nullptr || tag == bin_end || tag == bin_chain || tag == bin_chain_again ||
        (tag >= bin_chain_short && tag < bin_reference_short))
      refuse_expected("a field or the end of the record");
    if (tag == bin_carried_token) {
      ++state.at;
      int count = 0;
      const char* bytes = binary_counted(start, count);
      check_carried_token(bytes, static_cast<size_t>(count), start);
      append_carried(" ", 1);
      append_carried(bytes, static_cast<size_t>(count));
    } else if (tag == bin_real || tag == bin_real_integer) {
      token[0] = ' ';
      token[1] = 'r';
      char* end = persist_format_real(token + 2, binary_real());
      append_carried(token, static_cast<size_t>(end - token));
    } else if (tag == bin_reference || (tag >= bin_reference_short && tag < bin_int_short)) {
      int index = binary_reference("a reference");
      state.carried_refs = static_cast<int*>(
          grow_array(state.carried_refs, state.carried_ref_capacity, state.carried_ref_count + 1,
                     sizeof(int), "the carried references"));
      state.carried_refs[state.carried_ref_count++] = index;
      append_carried(" $", 2);
    } else if (binary_next_is_enum_name()) {
      int number = binary_enum_name();  // may move the table
      const numbered_enum& name = state.enums[number];
      append_carried(" @", 2);
      append_carried(name.bytes, name.length);
    } else if (tag == bin_carried_text || tag == bin_string || tag == bin_string_keep ||
               tag == bin_string_again || tag >= bin_string_short) {
      // A text: s<n>: or u<n>: and its bytes.
      int count = 0;
      const char* bytes = nullptr;
      char prefix = 's';
      if (tag == bin_carried_text) {
        ++state.at;
        bytes = binary_counted(start, count);
        prefix = 'u';
      } else {
        bytes = binary_string("a text", false, count);
      }
      int n = std::snprintf(token, sizeof token, " %c%d:", prefix, count);
      append_carried(token, static_cast<size_t>(n));
      append_carried(bytes, static_cast<size_t>(count));
    } else {
      int n = std::snprintf(token, sizeof token, " i%d", binary_int("an integer"));
      append_carried(token, static_cast<size_t>(n));
    }
  }
  carried_make(e, state.prefixes + chain.prefix_at, chain.prefix_length, state.carried,
               state.carried_size, state.carried_refs, state.carried_ref_count);
}

ENTITY* restore_record(int r, const restore_def* def);

void read_record(int r) {
  state.place = in_record;
  state.record = r;
  skip_space();
  if (state.at == state.length)
    refuse("the text ends after %d of %d records", r, state.record_count);
  if (next_is("end")) refuse("\"end\" after %d of %d records", r, state.record_count);
  long long index = 0;
  if (!read_bare(INT_MAX, index)) refuse_expected("the record index");
  if (index != r) refuse("the record is numbered %lld", index);
  chain_resolution chain;
  read_chain(chain);
  ENTITY* e = restore_record(r, chain.def);
  if (chain.unknown_length > 0) {
    read_carried(e, chain);
    return;
  }
  if (next_starts_with('u')) {
    int count = 0;
    const char* bytes = read_counted('u', "carried text", count);
    entity_internals::unknown(e).adopt(copy_text(bytes, count));
  }
  if (!next_is(";")) refuse_expected("\";\" (the end of the record)");
}

void read_record_binary(int r) {
  state.place = in_record;
  state.record = r;
  if (state.at == state.length)
    refuse("expected a record, found the end of the data after %d of %d records", r,
           state.record_count);
  if (*bytes_at(state.at) == bin_end)
    refuse("the end of the records after %d of %d records", r, state.record_count);
  const numbered_chain& chain = binary_chain();
  size_t prefix_length = chain.prefix_length;
  int number = static_cast<int>(&chain - state.chains);
  ENTITY* e = restore_record(r, chain.def);
  if (prefix_length > 0) {
    read_carried_binary(e, state.chains[number]);
    return;
  }
  if (state.at < state.length && *bytes_at(state.at) == bin_carried_text) {
    size_t start = state.at++;
    int count = 0;
    const char* bytes = binary_counted(start, count);
    entity_internals::unknown(e).adopt(copy_text(bytes, count));
  }
  if (state.at >= state.length || *bytes_at(state.at) != bin_record_end)
    refuse_expected("the end of the record");
  ++state.at;
}

// Runs the restore function of record r's class and checks what it made.
ENTITY* restore_record(int r, const restore_def* def) {
  record_context& context = state.records[r];
  context = record_context();
  context.owner = -1;
  context.listed_by = -1;
  context.first_attrib = state.attrib_total;

  state.reading = true;
  ENTITY* e = def->restore_function()();
  state.reading = false;
  if (e == nullptr) refuse("the restore function of \"%s\" made nothing", def->identifier());
  if (state.records[r].entity != e)
    refuse("the restore of \"%s\" did not read the entity part", def->identifier());
  if ((e->identity(1) == ATTRIB_TYPE) != (state.records[r].attrib != nullptr))
    refuse("the restore of \"%s\" did not read the attribute part", def->identifier());
  state.restored[r] = e;
  return e;
}

void read_header_binary() {
  state.place = in_header;
  state.at = persist_binary_magic_size;
  size_t start = state.at;
  uint32_t version = take_varint("the format version");
  if (!persist_version_supported(static_cast<int>(version)) || version > INT_MAX) {
    state.at = start;
    refuse("format version %u is not supported (%d to %d)", version, persist_version_oldest,
           persist_version_current);
  }
  state.version = static_cast<int>(version);
  start = state.at;
  uint32_t count = take_varint("the record count");
  if (count > static_cast<uint32_t>(INT_MAX))
    refuse("the record count %u is beyond 2^31 - 1", count);
  state.record_count = static_cast<int>(count);
}

void read_end_binary() {
  state.place = in_end;
  if (state.at >= state.length || *bytes_at(state.at) != bin_end)
    refuse_expected("the end of the records after the last record");
  ++state.at;
  if (state.at != state.length)
    refuse("%zu bytes follow the end of the records at byte %zu", state.length - state.at,
           state.at - 1);
}

void read_end() {
  state.place = in_end;
  if (!next_is("end")) refuse_expected("\"end\" after the last record");
  skip_space();
  if (state.at != state.length) refuse_expected("nothing after \"end\"");
}

// Checks the attribute structure: every reference of a chain names an
// attribute, every attribute is listed once, by its owner, and following
// owners always reaches an entity that is not an attribute, within
// max_attribute_depth steps.
void check_structure() {
  state.place = in_record;
  int n = state.record_count;
  for (int r = 0; r < n; ++r) {
    state.record = r;
    const record_context& context = state.records[r];
    for (int k = 0; k < context.attrib_count; ++k) {
      int a = state.attribs[context.first_attrib + k];
      record_context& listed = state.records[a];
      if (listed.attrib == nullptr) refuse("attribute reference $%d is not an attribute", a);
      if (listed.listed_by >= 0)
        refuse("attribute $%d is already in the chain of record %d", a, listed.listed_by);
      listed.listed_by = r;
    }
  }
  for (int r = 0; r < n; ++r) {
    state.record = r;
    const record_context& context = state.records[r];
    if (context.attrib == nullptr) continue;
    if (context.listed_by != context.owner)
      refuse("the owner is $%d but %s", context.owner,
             context.listed_by < 0 ? "no chain lists the attribute"
                                   : "another record's chain lists the attribute");
  }
  for (int r = 0; r < n; ++r) {
    state.record = r;
    int x = r;
    int path = 0;
    while (state.records[x].attrib != nullptr && state.records[x].walk == 0) {
      state.records[x].walk = 1;
      x = state.records[x].owner;
      ++path;
    }
    if (state.records[x].attrib != nullptr && state.records[x].walk == 1)
      refuse("the owners of the attributes form a cycle");
    // x is an entity (depth 0 below it) or an attribute done before.
    int depth = (state.records[x].attrib != nullptr ? state.records[x].depth : 0) + path;
    if (depth > max_attribute_depth)
      refuse("attributes are nested %d deep; at most %d levels are allowed", depth,
             max_attribute_depth);
    for (x = r; state.records[x].attrib != nullptr && state.records[x].walk == 1;
         x = state.records[x].owner) {
      state.records[x].walk = 2;
      state.records[x].depth = depth--;
    }
  }
}

void link_chains() {
  for (int r = 0; r < state.record_count; ++r) {
    const record_context& context = state.records[r];
    ATTRIB* prev = nullptr;
    for (int k = 0; k < context.attrib_count; ++k) {
      ATTRIB* a = state.records[state.attribs[context.first_attrib + k]].attrib;
      entity_internals::relink(a, context.entity, prev);
      prev = a;
    }
  }
}

void fix_all() {
  state.place = in_end;
  state.fixing = true;
  fix_context_begin(state.restored, state.record_count);
  state.fix_begun = true;
  // Each entity fixed is fetched a few records ahead.
  const int fix_ahead = 4;
  for (int r = 0; r < state.record_count; ++r) {
    if (r + fix_ahead < state.record_count) __builtin_prefetch(state.restored[r + fix_ahead], 1);
    state.restored[r]->fix_pointers(state.restored);
    carried_resolve(state.restored[r], state.restored);
  }
  fix_context_end();
  state.fix_begun = false;
  state.fixing = false;
}

// Appends the restored entities to `list`, keeping a copy of its entries
// so that a failure can put it back (ENTITY_LIST::clear keeps its storage,
// so adding the old entries again cannot fail).
void publish(ENTITY_LIST& list) {
  int old = list.count();
  if (old > 0) {
    state.previous = static_cast<ENTITY**>(
        persist_grow(nullptr, sizeof(ENTITY*) * static_cast<size_t>(old), "the entity list copy"));
    for (int i = 0; i < old; ++i) state.previous[i] = list[i];
  }
  state.previous_count = old;
  state.restored_changed = true;
  // Room for all of them at once: growing step by step would rehash the
  // list a dozen times for a large file.
  entity_list_internals::reserve(list, old + state.record_count);
  // The index slot of the entity a few records on is fetched while this one
  // is added.
  const int add_ahead = 8;
  for (int r = 0; r < state.record_count; ++r) {
    if (r + add_ahead < state.record_count)
      entity_list_internals::prefetch(list, state.restored[r + add_ahead]);
    list.add(state.restored[r]);
  }
}

void release_state() {
  std::free(state.records);
  std::free(state.restored);
  std::free(state.attribs);
  std::free(state.previous);
  std::free(state.carried);
  std::free(state.carried_refs);
  std::free(state.strings);
  std::free(state.enums);
  std::free(state.chains);
  std::free(state.prefixes);
  state = restore_state();
}

// After a failure: puts `list` back, destroys everything constructed.
void abandon(ENTITY_LIST& list) {
  if (state.fix_begun) fix_context_end();
  if (state.restored_changed) {
    list.clear();
    for (int i = 0; i < state.previous_count; ++i) list.add(state.previous[i]);
  }
  if (state.logging) {
    construction_log_destroy_all(state.log);
    construction_log_end(state.log);
  }
  release_state();
}

void run(restore_job& job) {
  if (state.binary)
    read_header_binary();
  else
    read_header();
  // The tables grow with the records actually read, not with the header's
  // count.
  for (int r = 0; r < state.record_count; ++r) {
    state.records = static_cast<record_context*>(grow_array(
        state.records, state.record_capacity, r + 1, sizeof(record_context), "the record table"));
    state.restored = static_cast<ENTITY**>(grow_array(
        state.restored, state.restored_capacity, r + 1, sizeof(ENTITY*), "the restored entities"));
    if (state.binary)
      read_record_binary(r);
    else
      read_record(r);
  }
  if (state.binary)
    read_end_binary();
  else
    read_end();
  check_structure();
  link_chains();
  fix_all();
  publish(*job.restored);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers.

int read_int() {
  require_reading("read_int");
  return in_int("an integer");
}

double read_real() {
  require_reading("read_real");
  return in_real();
}

char* read_string(int& length) {
  require_reading("read_string");
  length = 0;
  int count = 0;
  if (state.binary) {
    const char* bytes = binary_string("a string", true, count);
    if (bytes == nullptr) return nullptr;
    length = count;
    return copy_text(bytes, count);
  }
  if (next_is("i0")) return nullptr;
  const char* bytes = read_counted('s', "a string", count);
  length = count;
  return copy_text(bytes, count);
}

int read_enum(const enum_table& table) {
  require_reading("read_enum");
  if (state.binary) return binary_enum(table);
  if (!next_starts_with('@')) return read_int_token("an enum value");
  size_t end = token_end(++state.at);
  const char* name = state.text + state.at;
  size_t n = end - state.at;
  if (table.entries() != nullptr) {
    for (const enum_entry* e = table.entries(); e->name != nullptr; ++e) {
      if (std::strlen(e->name) == n && std::memcmp(e->name, name, n) == 0) {
        state.at = end;
        return e->value;
      }
    }
  }
  --state.at;
  char seen[128];
  refuse("enum name %s is not in its table", describe_here(seen, sizeof seen));
}

ENTITY* read_ptr() {
  require_reading("read_ptr");
  return persist_index_pointer(in_reference("a reference"));
}

position read_position() {
  require_reading("read_position");
  double x = in_real();
  double y = in_real();
  double z = in_real();
  return position(x, y, z);
}

vector read_vector() {
  require_reading("read_vector");
  double x = in_real();
  double y = in_real();
  double z = in_real();
  return vector(x, y, z);
}

ENTITY* read_array(ENTITY** array, int index) {
  if (index == -1) return nullptr;
  int count = fix_context_count(array);
  if (count < 0) persist_misuse("read_array: the array is not the one being fixed");
  if (index >= 0 && index < count) return array[index];
  if (state.fixing)
    kernel_raise(KERNEL_BAD_SAVE_FILE, "fix: reference %d is outside the %d restored entities",
                 index, count);
  persist_misuse("read_array: index %d is outside the %d entries of the array", index, count);
}

ENTITY* read_array(ENTITY** array, const ENTITY* index) {
  intptr_t i = persist_pointer_index(index);
  if (i < -1 || i > INT_MAX) {
    if (state.fixing)
      kernel_raise(KERNEL_BAD_SAVE_FILE, "fix: a reference field holds no saved reference");
    persist_misuse("read_array: the pointer does not carry an index");
  }
  return read_array(array, static_cast<int>(i));
}

// ---------------------------------------------------------------------------
// The kernel's restore_common chain.

void ENTITY::restore_common() {
  require_reading("ENTITY::restore_common");
  record_context* context = &state.records[state.record];
  if (context->entity != nullptr)
    persist_misuse("record %d: ENTITY::restore_common ran twice", state.record);
  context->entity = this;
  int count = in_int("the attribute count");
  if (count < 0) refuse("negative attribute count %d", count);
  for (int k = 0; k < count; ++k) {
    int a = in_reference("an attribute reference");
    if (a < 0) refuse("attribute reference %d of the chain is $-1", k);
    state.attribs =
        static_cast<int*>(grow_array(state.attribs, state.attrib_capacity, state.attrib_total + 1,
                                     sizeof(int), "the attribute references"));
    state.attribs[state.attrib_total++] = a;
    // The table may have moved; the context is at the same index.
    context = &state.records[state.record];
    ++context->attrib_count;
  }
}

void ATTRIB::restore_common() {
  ENTITY::restore_common();
  int owner = in_reference("the owner reference");
  if (owner < 0) refuse("an attribute must have an owner");
  record_context& context = state.records[state.record];
  context.attrib = this;
  context.owner = owner;
}

void ATTRIB_NUV::restore_common() { ATTRIB::restore_common(); }

void POINT::restore_common() {
  ENTITY::restore_common();
  where_ = read_position();
}

ENTITY* point_internals::restore() {
  POINT* p = new POINT;
  p->restore_common();
  return p;
}

// ---------------------------------------------------------------------------
// The restore driver.

void persist_restore_body(restore_job& job) {
  if (state.active) kernel_raise(KERNEL_BAD_ARGUMENT, "a restore is already running");
  if (job.text == nullptr && job.length > 0)
    kernel_raise(KERNEL_BAD_ARGUMENT, "the save text is null");
  state = restore_state();
  begin_chain_cache();
  state.active = true;
  state.text = job.text;
  state.length = job.length;
  state.source = job.source;
  state.binary = persist_is_binary(job.text, job.length);

  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err != 0) {
    error_mark = saved;
    abandon(*job.restored);
    kernel_raise_again(err);
  }
  construction_log_begin(state.log);
  state.logging = true;
  // A restore function of an application class may throw: then too what
  // the restore had made is destroyed before the exception goes on.
  bool finished = escape.run([](void* context) { run(*static_cast<restore_job*>(context)); }, &job);
  error_mark = saved;
  if (!finished) {
    abandon(*job.restored);
    escape.rethrow();
  }

  construction_log_end(state.log);
  state.logging = false;
  for (int r = 0; r < state.record_count; ++r) {
    if (state.records[r].attrib == nullptr) history_note_created(state.restored[r]);
  }
  release_state();
}

ENTITY* index_in_pointer_field(int index) { return persist_index_pointer(index); }
