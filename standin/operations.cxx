// Whole-model operations: copy, transform, split, merge and delete. Each
// runs its body in the kernel's API frame, so a kernel error comes back as
// the outcome and what the call had changed is rolled back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

void require_entity(const ENTITY* e, const char* operation, const char* argument) {
  if (e == nullptr) kernel_raise(KERNEL_NULL_ENTITY, "%s: %s is null", operation, argument);
}

void require_alive(const ENTITY* e, const char* operation, const char* argument) {
  require_entity(e, operation, argument);
  if (!e->is_alive())
    kernel_raise(KERNEL_BAD_ARGUMENT, "%s: %s is not part of the model", operation, argument);
}

// ---------------------------------------------------------------------------
// Copy.

// A copy runs the phases of the class protocol over its entity list: the
// scan (copy_scan adds what each entry brings along), copy_data, and the
// fix (fix_pointers with the array of new entities).
//
// While the list keeps its indices in the entities (a placed list), the
// three phases run entry by entry in one pass: each entry is scanned,
// copied, linked into its owner's copy and, where nothing it refers to is
// still to be copied, fixed, while it is in the cache. The list grows
// behind the pass in the order a scan to closure gives it, so every index
// is the one the closed list would give. An answer of the open list that
// the closed one might not give (a lookup that finds nothing, copy_data
// adding to the list, an entity that cannot be placed) ends the pass: what
// that entry's copy_data made is destroyed, the scan finishes the list,
// and the entries from there on are copied after it, as the protocol
// lays out. A fix that could not run at once runs after the last copy, in
// the order of the list.
struct copy_call {
  ENTITY* source;
  ENTITY_LIST* list;
  // kora_new'd, capacity entries, of which the first `made` hold the copies
  // of the list's first entries. In the same block, after the array, two
  // sets of a bit per entry: the new entities that belonged to no other
  // once they were fixed, and those whose fix is still to come.
  ENTITY** array;
  std::uint64_t* top_level;
  std::uint64_t* unfixed;
  int made;
  int capacity;
  bool fixing;
  construction_log log;
  ENTITY* copy;
};

// The words of a set of a bit per entry of a copy's array.
size_t bit_words(int count) { return (static_cast<size_t>(count) + 63) / 64; }

inline void set_bit(std::uint64_t* bits, int i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

// Makes the array room for `count` entries, keeping what it holds, and the
// construction log room for as many entities. Raises KERNEL_NO_MEMORY with
// the array as it was.
void reserve_array(copy_call& c, int count) {
  if (count <= c.capacity) return;
  int capacity = c.capacity == 0 ? 16 : c.capacity;
  while (capacity < count) capacity *= 2;
  // As large as the list's own table, which grows the same way.
  int const listed = entity_list_internals::capacity(*c.list);
  if (capacity < listed) capacity = listed;
  size_t const words = bit_words(capacity);
  auto* array = static_cast<ENTITY**>(kora_new(sizeof(ENTITY*) * static_cast<size_t>(capacity) +
                                               2 * sizeof(std::uint64_t) * words));
  auto* top_level = reinterpret_cast<std::uint64_t*>(array + capacity);
  std::uint64_t* unfixed = top_level + words;
  size_t const kept = bit_words(c.capacity);
  if (c.made > 0) std::memcpy(array, c.array, sizeof(ENTITY*) * static_cast<size_t>(c.made));
  if (kept > 0) {
    std::memcpy(top_level, c.top_level, sizeof(std::uint64_t) * kept);
    std::memcpy(unfixed, c.unfixed, sizeof(std::uint64_t) * kept);
  }
  std::memset(top_level + kept, 0, sizeof(std::uint64_t) * (words - kept));
  std::memset(unfixed + kept, 0, sizeof(std::uint64_t) * (words - kept));
  kora_delete(c.array);
  c.array = array;
  c.top_level = top_level;
  c.unfixed = unfixed;
  c.capacity = capacity;
  fix_context_move(array);
  construction_log_reserve(c.log, capacity);
}

[[noreturn]] void not_an_attribute(const ATTRIB* source) {
  kernel_raise(KERNEL_BAD_ARGUMENT, "the copy of a \"%s\" attribute is not an attribute",
               source->type_name());
}

// Whether `a` and `b` are of one class: mostly told by their first words,
// the virtual tables they point to, before their type information is asked.
inline bool same_class(const ENTITY* a, const ENTITY* b) {
  const void* table_a;
  const void* table_b;
  std::memcpy(&table_a, static_cast<const void*>(a), sizeof table_a);
  std::memcpy(&table_b, static_cast<const void*>(b), sizeof table_b);
  return table_a == table_b || typeid(*a) == typeid(*b);
}

// Checks that the copy of a source attribute is an attribute on no chain.
// A copy of the source's own class is an attribute as the source is, which
// spares asking the class chain of every copy for its type.
inline ATTRIB* attribute_copy(ENTITY* piece, const ATTRIB* source) {
  if (piece == nullptr) not_an_attribute(source);
  bool const attrib = same_class(piece, source) || piece->identity(1) == ATTRIB_TYPE;
  if (!attrib || (entity_internals::flags(piece) & ENTITY_FLAG_ATTACHED) != 0)
    not_an_attribute(source);
  return static_cast<ATTRIB*>(piece);
}

// Links the copy of list entry j, just made, into the chain of its owner's
// copy while the source is still in the cache: an attribute goes on when
// its owner's copy exists and carries the copies of exactly the source
// attributes before it, so that every copied chain is, at all times, the
// copies of a first part of its source's chain in order. Returns false
// where that does not hold (an attribute reached before its owner or
// before the one it follows, or, while the list is still `open`, an owner
// not in it yet); link_remaining then finishes the chains. `owner_index`
// remembers the owner of the last attribute linked, mostly the owner of
// this one too. The lookups are the kernel's own: they note nothing.
inline bool link_copied(const ENTITY_LIST& list, ENTITY* const* array, ENTITY* const* items,
                        int j, int& owner_index, bool open) {
  ENTITY* source = items[j];
  // Only an attribute is ever on a chain; one on none has nothing to link.
  if ((entity_internals::flags(source) & ENTITY_FLAG_ATTACHED) == 0) return true;
  const ATTRIB* a = static_cast<const ATTRIB*>(source);
  ENTITY* owner = a->ATTRIB::owner();
  if (owner_index < 0 || items[owner_index] != owner)
    owner_index = entity_list_internals::find(list, owner);
  if (owner_index < 0) return !open;  // the owner is not copied, or not yet listed
  if (owner_index >= j) return false;
  ENTITY* owner_copy = array[owner_index];
  ATTRIB* last = entity_internals::last_attrib(owner_copy);
  const ATTRIB* before = a->previous();
  if (before == nullptr) {
    if (last != nullptr) return false;
  } else {
    int k = items[j - 1] == before ? j - 1 : entity_list_internals::find(list, before);
    if (k < 0 || k >= j || last == nullptr || array[k] != last) return false;
  }
  entity_internals::relink(attribute_copy(array[j], a), owner_copy, last);
  return true;
}

// Links every copied attribute that link_copied left out, in the order of
// its source's chain, after the ones already on.
void link_remaining(copy_call& c, ENTITY* const* items) {
  for (int i = 0; i < c.made; ++i) {
    int previous = -1;
    // The copies link_copied put on, in the order of their sources.
    const ATTRIB* linked = c.array[i]->attrib();
    for (ATTRIB* a = items[i]->attrib(); a != nullptr; a = a->next()) {
      int j = previous >= 0 && previous + 1 < c.made && items[previous + 1] == a
                  ? previous + 1
                  : entity_list_internals::find(*c.list, a);
      if (j < 0) continue;
      previous = j;
      ENTITY* piece = c.array[j];
      if (linked != nullptr && piece == linked) {
        linked = linked->next();
        continue;
      }
      entity_internals::relink(attribute_copy(piece, a), c.array[i],
                               entity_internals::last_attrib(c.array[i]));
    }
  }
}

// Fixes new entity i and notes whether it is top-level, while it is in
// the cache (an attribute on a chain belongs to its owner).
inline void fix_entry(ENTITY** array, std::uint64_t* top_level, int i) {
  ENTITY* piece = array[i];
  piece->fix_pointers(array);
  if ((entity_internals::flags(piece) & ENTITY_FLAG_ATTACHED) == 0 && piece->owner() == nullptr)
    set_bit(top_level, i);
}

// The one pass over a placed list (see copy_call). Returns the number of
// entries scanned; c.made of them are copied.
int copy_while_open(copy_call& c, bool& all_linked, int& owner_index) {
  ENTITY_LIST& list = *c.list;
  ENTITY** array = c.array;
  int capacity = c.capacity;
  bool linked = all_linked;
  int owner = owner_index;
  int i = 0;
  // The sources lie anywhere: the next ones are fetched while this one is
  // scanned and copied.
  const int ahead = 16;
  for (; i < list.count(); ++i) {
    ENTITY* const* items = entity_list_internals::items(list);
    if (i + ahead < list.count()) {
      // An instance of up to 128 bytes spans three lines where it starts
      // late in one.
      const char* const later = reinterpret_cast<const char*>(items[i + ahead]);
      prefetch_lines(later);
      __builtin_prefetch(later + 127);
    }
    ENTITY* const source = items[i];
    source->copy_scan(list);
    // An entity that cannot keep its index (one made during this copy)
    // unplaces the list.
    if (entity_list_internals::placed != &list) break;
    int const listed = list.count();
    if (listed > capacity) {
      c.made = i;
      reserve_array(c, listed);
      array = c.array;
      capacity = c.capacity;
    }
    int const logged = c.log.count;
    entity_list_internals::highest_found = -1;
    entity_list_internals::missed = false;
    ENTITY* const piece = source->copy_data(list);
    if (entity_list_internals::missed || list.count() != listed ||
        entity_list_internals::placed != &list) {
      // Its copy may differ from the one a closed list gives: it is made
      // again once the list is closed.
      construction_log_destroy_from(c.log, logged);
      entity_list_internals::truncate(list, listed);
      break;
    }
    array[i] = piece;
    if (linked) linked = link_copied(list, array, entity_list_internals::items(list), i, owner, true);
    // Fixed now when everything it refers to is copied already, and when
    // its copy is as the fix would find it at the end: linked, and with no
    // attributes of its own to come.
    if (linked && entity_list_internals::highest_found <= i && source->attrib() == nullptr) {
      c.made = i + 1;
      fix_entry(array, c.top_level, i);
    } else {
      set_bit(c.unfixed, i);
    }
  }
  c.made = i;
  all_linked = linked;
  owner_index = owner;
  return i < list.count() ? i + 1 : i;
}

// The copy phases, from a first pass over a placed list (when the list is
// placed) and then, for what it left, the scan to closure, copy_data and
// the fix, each over the whole rest. Every new entity gets its attributes
// in the order of its source's chain (mostly as each is made, see
// link_copied) and then resolves its references.
void copy_phases(void* context) {
  copy_call& c = *static_cast<copy_call*>(context);
  ENTITY_LIST& list = *c.list;
  // The entities keep their index in the list with them: adding and
  // finding them hashes nothing.
  bool const placed = entity_list_internals::begin_placing(list, &c.log);
  list.add(c.source);
  fix_context_begin_filling(c.array, &c.made);
  c.fixing = true;
  bool all_linked = true;
  int owner_index = -1;
  int scanned = placed ? copy_while_open(c, all_linked, owner_index) : 0;

  if (scanned < list.count() || c.made < list.count()) {
    // Each entry is asked for what it brings along; the ones a few places
    // on (mostly attributes of a long chain, beyond the cache) are fetched
    // first.
    const int scan_ahead = 64;
    for (int i = scanned; i < list.count(); ++i) {
      ENTITY* const* items = entity_list_internals::items(list);
      if (i + scan_ahead < list.count()) __builtin_prefetch(items[i + scan_ahead]);
      items[i]->copy_scan(list);
    }
    // The list is closed: from here on it only answers lookups.
    int const count = list.count();
    reserve_array(c, count);
    ENTITY* const* items = entity_list_internals::items(list);
    const int ahead = 16;
    for (int i = c.made; i < count; ++i) {
      if (i + ahead < count) prefetch_lines(items[i + ahead]);
      c.array[i] = items[i]->copy_data(list);
      c.made = i + 1;
      if (all_linked) all_linked = link_copied(list, c.array, items, i, owner_index, false);
      set_bit(c.unfixed, i);
    }
  }

  if (!all_linked) link_remaining(c, entity_list_internals::items(list));
  const int fix_ahead = 32;
  for (size_t w = 0; w < bit_words(c.made); ++w) {
    for (std::uint64_t bits = c.unfixed[w]; bits != 0; bits &= bits - 1) {
      int const i = static_cast<int>(w * 64) + __builtin_ctzll(bits);
      if (i + fix_ahead < c.made) __builtin_prefetch(c.array[i + fix_ahead]);
      fix_entry(c.array, c.top_level, i);
    }
  }
  c.fixing = false;
  fix_context_end();
}

// Destroys what a copy cut short had made.
void abandon_copy(copy_call& c) {
  entity_list_internals::end_placing(*c.list);
  if (c.fixing) fix_context_end();
  construction_log_destroy_all(c.log);
  construction_log_end(c.log);
  kora_delete(c.array);
  c.array = nullptr;
}

void copy_body(void* context) {
  copy_call& c = *static_cast<copy_call*>(context);
  require_alive(c.source, "api_copy_entity", "the entity");
  construction_log_begin(c.log);
  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err != 0) {
    error_mark = saved;
    abandon_copy(c);
    kernel_raise_again(err);
  }
  bool finished = escape.run(copy_phases, &c);
  error_mark = saved;
  if (!finished) {
    abandon_copy(c);
    escape.rethrow();
  }
  entity_list_internals::end_placing(*c.list);
  construction_log_end(c.log);
  // Each new entity that belongs to no other is a new top-level entity of
  // the model; undoing its creation takes its attributes along. Without a
  // history nothing is recorded. The entities were marked as they were
  // fixed, and each marked one is asked again, as a later fix may have
  // given it an owner.
  if (history_recording()) {
    for (size_t w = 0; w < bit_words(c.made); ++w) {
      for (std::uint64_t bits = c.top_level[w]; bits != 0; bits &= bits - 1) {
        size_t const i = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        if (c.array[i]->owner() == nullptr) history_note_created(c.array[i]);
      }
    }
  }
  c.copy = c.array[0];
  kora_delete(c.array);
  c.array = nullptr;
}

// ---------------------------------------------------------------------------
// Transform.

// Entities being transformed by the outermost api_apply_transf; their
// ENTITY_FLAG_TRANSFORMING is cleared when it ends.
ENTITY** guarded = nullptr;
int guarded_count = 0;
int guarded_capacity = 0;
int transform_depth = 0;

void guard(ENTITY* e) {
  if (guarded_count == guarded_capacity) {
    int capacity = guarded_capacity == 0 ? 16 : guarded_capacity * 2;
    void* grown = std::realloc(guarded, sizeof(ENTITY*) * static_cast<size_t>(capacity));
    if (grown == nullptr) {
      std::fprintf(stderr, "kernel: out of memory guarding a transform\n");
      std::abort();
    }
    guarded = static_cast<ENTITY**>(grown);
    guarded_capacity = capacity;
  }
  guarded[guarded_count++] = e;
  entity_internals::flags(e) |= ENTITY_FLAG_TRANSFORMING;
}

// Leaves one level of api_apply_transf; the outermost clears the guards
// while every guarded entity still exists (before its scope can forget).
void leave_transform() {
  if (--transform_depth > 0) return;
  for (int i = 0; i < guarded_count; ++i)
    entity_internals::flags(guarded[i]) &= ~ENTITY_FLAG_TRANSFORMING;
  guarded_count = 0;
}

struct transform_call {
  ENTITY* entity;
  const transf* t;
};

void transform_entity(void* context) {
  transform_call& c = *static_cast<transform_call*>(context);
  if ((entity_internals::flags(c.entity) & ENTITY_FLAG_TRANSFORMING) == 0) {
    guard(c.entity);
    c.entity->apply_transform(*c.t);
    trans_attrib(c.entity, *c.t);
  }
}

void transform_body(void* context) {
  transform_call& c = *static_cast<transform_call*>(context);
  require_entity(c.entity, "api_apply_transf", "the entity");
  ++transform_depth;
  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err != 0) {
    error_mark = saved;
    leave_transform();
    kernel_raise_again(err);
  }
  bool finished = escape.run(transform_entity, &c);
  error_mark = saved;
  leave_transform();
  if (!finished) escape.rethrow();
}

// ---------------------------------------------------------------------------
// Split, merge, delete.

struct split_call {
  ENTITY* entity;
  ENTITY* piece;
};

void split_body(void* context) {
  split_call& c = *static_cast<split_call*>(context);
  require_alive(c.entity, "api_split_entity", "the entity");
  if (!is_POINT(c.entity))
    kernel_raise(KERNEL_BAD_ARGUMENT, "api_split_entity: a \"%s\" cannot be split",
                 c.entity->type_name());
  c.piece = new POINT(static_cast<POINT*>(c.entity)->coords());
  split_attrib(c.entity, c.piece);
}

// Whether `e` hangs on `above`, directly or through other attributes.
bool lies_below(const ENTITY* e, const ENTITY* above) {
  for (const ENTITY* o = e->owner(); o != nullptr; o = o->owner()) {
    if (o == above) return true;
  }
  return false;
}

struct merge_call {
  ENTITY* remaining;
  ENTITY* going;
};

void merge_body(void* context) {
  merge_call& c = *static_cast<merge_call*>(context);
  require_alive(c.remaining, "api_merge_entities", "the remaining entity");
  require_alive(c.going, "api_merge_entities", "the going entity");
  if (c.remaining == c.going)
    kernel_raise(KERNEL_BAD_ARGUMENT, "api_merge_entities: an entity cannot merge with itself");
  // Merged into an attribute of its own, the going entity would pass that
  // attribute its chain and then lose it; merged into its owner (at any
  // depth), an attribute would take its owners' attributes under itself.
  if (lies_below(c.remaining, c.going))
    kernel_raise(KERNEL_BAD_ARGUMENT,
                 "api_merge_entities: the remaining entity is an attribute of the going one");
  if (lies_below(c.going, c.remaining))
    kernel_raise(KERNEL_BAD_ARGUMENT,
                 "api_merge_entities: the going entity is an attribute of the remaining one");
  merge_attrib(c.remaining, c.going);
  c.going->lose();
}

void delete_body(void* context) {
  ENTITY* e = static_cast<ENTITY*>(context);
  require_alive(e, "api_delete_entity", "the entity");
  e->lose();
}

}  // namespace

outcome api_copy_entity(ENTITY* entity, ENTITY*& copy) {
  ENTITY_LIST list;
  copy_call c = {};
  c.source = entity;
  c.list = &list;
  outcome result = kernel_api_call(copy_body, &c);
  copy = result.ok() ? c.copy : nullptr;
  return result;
}

outcome api_apply_transf(ENTITY* entity, const transf& t) {
  transform_call c = {entity, &t};
  return kernel_api_call(transform_body, &c);
}

outcome api_split_entity(ENTITY* entity, ENTITY*& piece) {
  split_call c = {entity, nullptr};
  outcome result = kernel_api_call(split_body, &c);
  piece = result.ok() ? c.piece : nullptr;
  return result;
}

outcome api_merge_entities(ENTITY* remaining, ENTITY* going) {
  merge_call c = {remaining, going};
  return kernel_api_call(merge_body, &c);
}

outcome api_delete_entity(ENTITY* entity) { return kernel_api_call(delete_body, entity); }
