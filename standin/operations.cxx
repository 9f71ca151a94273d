// Whole-model operations: copy, transform, split, merge and delete. Each
// runs its body in the kernel's API frame, so a kernel error comes back as
// the outcome and what the call had changed is rolled back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

struct copy_call {
  ENTITY* source;
  ENTITY_LIST* list;
  ENTITY** array;  // kora_new'd, one new entity per list entry
  // In the same block, after the array: a bit for each new entity that
  // belonged to no other once it was fixed.
  std::uint64_t* top_level;
  int count;
  bool fixing;
  construction_log log;
  ENTITY* copy;
};

// The words of a copy's top-level marks, one bit per new entity.
size_t top_level_words(int count) { return (static_cast<size_t>(count) + 63) / 64; }

[[noreturn]] void not_an_attribute(const ATTRIB* source) {
  kernel_raise(KERNEL_BAD_ARGUMENT, "the copy of a \"%s\" attribute is not an attribute",
               source->type_name());
}

// Checks that the copy of a source attribute is an attribute on no chain.
// A copy of the source's own class is an attribute as the source is, which
// spares asking the class chain of every copy for its type.
inline ATTRIB* attribute_copy(ENTITY* piece, const ATTRIB* source) {
  if (piece == nullptr) not_an_attribute(source);
  bool const attrib = typeid(*piece) == typeid(*source) || piece->identity(1) == ATTRIB_TYPE;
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
// before the one it follows); link_remaining then finishes the chains.
// `owner_index` remembers the owner of the last attribute linked, mostly
// the owner of this one too.
inline bool link_copied(copy_call& c, ENTITY* const* items, int j, int& owner_index) {
  ENTITY* source = items[j];
  // Only an attribute is ever on a chain; one on none has nothing to link.
  if ((entity_internals::flags(source) & ENTITY_FLAG_ATTACHED) == 0) return true;
  const ATTRIB* a = static_cast<const ATTRIB*>(source);
  ENTITY* owner = a->ATTRIB::owner();
  if (owner_index < 0 || items[owner_index] != owner) owner_index = c.list->lookup(owner);
  if (owner_index < 0) return true;  // the owner is not copied
  if (owner_index >= j) return false;
  ENTITY* owner_copy = c.array[owner_index];
  ATTRIB* last = entity_internals::last_attrib(owner_copy);
  const ATTRIB* before = a->previous();
  if (before == nullptr) {
    if (last != nullptr) return false;
  } else {
    int k = items[j - 1] == before ? j - 1 : c.list->lookup(before);
    if (k < 0 || k >= j || last == nullptr || c.array[k] != last) return false;
  }
  entity_internals::relink(attribute_copy(c.array[j], a), owner_copy, last);
  return true;
}

// Links every copied attribute that link_copied left out, in the order of
// its source's chain, after the ones already on.
void link_remaining(copy_call& c, ENTITY* const* items) {
  for (int i = 0; i < c.count; ++i) {
    int previous = -1;
    // The copies link_copied put on, in the order of their sources.
    const ATTRIB* linked = c.array[i]->attrib();
    for (ATTRIB* a = items[i]->attrib(); a != nullptr; a = a->next()) {
      int j = previous >= 0 && previous + 1 < c.count && items[previous + 1] == a
                  ? previous + 1
                  : c.list->lookup(a);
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

// The copy phases: scan to closure, copy_data under a construction log, then
// the fix phase. Every new entity gets its attributes in the order of its
// source's chain (mostly as each is made, see link_copied) and then resolves
// its references.
void copy_phases(void* context) {
  copy_call& c = *static_cast<copy_call*>(context);
  ENTITY_LIST& list = *c.list;
  // The entities keep their index in the list with them: adding and
  // finding them hashes nothing.
  entity_list_internals::begin_placing(list, &c.log);
  list.add(c.source);
  // Each entry is asked for what it brings along; the ones a few places on
  // (mostly attributes of a long chain, beyond the cache) are fetched first.
  const int scan_ahead = 64;
  for (int i = 0; i < list.count(); ++i) {
    ENTITY* const* items = entity_list_internals::items(list);
    if (i + scan_ahead < list.count()) __builtin_prefetch(items[i + scan_ahead]);
    items[i]->copy_scan(list);
  }

  // The list is closed: from here on it only answers lookups.
  c.count = list.count();
  ENTITY* const* items = entity_list_internals::items(list);
  size_t const words = top_level_words(c.count);
  c.array = static_cast<ENTITY**>(
      kora_new(sizeof(ENTITY*) * static_cast<size_t>(c.count) + sizeof(std::uint64_t) * words));
  c.top_level = reinterpret_cast<std::uint64_t*>(c.array + c.count);
  for (size_t w = 0; w < words; ++w) c.top_level[w] = 0;
  // Each copy_data makes one new entity, mostly: the log is made that
  // large at once.
  construction_log_reserve(c.log, c.count);
  const int ahead = 16;
  const int fix_ahead = 32;
  bool all_linked = true;
  int owner_index = -1;
  for (int i = 0; i < c.count; ++i) {
    // The sources lie anywhere: the next ones are fetched while this one
    // is copied.
    if (i + ahead < c.count) prefetch_lines(items[i + ahead]);
    c.array[i] = items[i]->copy_data(list);
    if (all_linked) all_linked = link_copied(c, items, i, owner_index);
  }

  fix_context_begin(c.array, c.count);
  c.fixing = true;
  if (!all_linked) link_remaining(c, items);
  // Which new entities are top-level is asked here, while each is in the
  // cache, rather than in a pass of its own over a large copy.
  for (int i = 0; i < c.count; ++i) {
    if (i + fix_ahead < c.count) __builtin_prefetch(c.array[i + fix_ahead]);
    c.array[i]->fix_pointers(c.array);
    // An attribute on a chain belongs to its owner.
    if ((entity_internals::flags(c.array[i]) & ENTITY_FLAG_ATTACHED) == 0 &&
        c.array[i]->owner() == nullptr)
      c.top_level[i / 64] |= std::uint64_t{1} << (i % 64);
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
    for (size_t w = 0; w < top_level_words(c.count); ++w) {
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
