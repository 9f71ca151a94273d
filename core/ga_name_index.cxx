#include "core/ga_name_index.hxx"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/ga_class_units.hxx"
#include "core/ga_entity_events.hxx"
#include "core/ga_hash_table.hxx"
#include "core/ga_runtime.hxx"
#include "kernel/api.hxx"
#include "kernel/memory.hxx"

namespace {

// ---------------------------------------------------------------------------
// The index of one owner.
//
// The table of names holds one slot per name of each family: its hash, the
// name's first attribute in chain order, and in the second word either that
// attribute's name text (so that a find reads the slot and then the text,
// without reading the attribute) or, when the name repeats, its list. The
// second word's two low bits tell which (repeated_bit) and the family
// (family_bit). A name that repeats has a list of all its attributes in
// chain order, which holds the first one's name text in its place.
//
// A named attribute without a name has no slot: every find of the named
// family with a null name matches the first attribute it meets, and walks.

using name_slot = ga_ordered_table::slot;

constexpr std::uintptr_t repeated_bit = 1;
constexpr std::uintptr_t family_bit = 2;
constexpr std::uintptr_t flag_bits = repeated_bit | family_bit;

struct repeat_list {
  const char* first_name;  // the name text of items()[begin]
  std::uint32_t begin, end;  // the attributes in chain order: items()[begin, end)
  std::uint32_t capacity;
  std::uint32_t cursor;  // where the last continuation stood, so that handing each
                         // answer back in finds the next one at once
  repeat_list* next_spare;  // see chain_index::spare_lists
  ATTRIB** items() { return reinterpret_cast<ATTRIB**>(this + 1); }
  std::uint32_t size() const { return end - begin; }
};
static_assert(sizeof(repeat_list) % alignof(ATTRIB*) == 0, "the items follow the header");

// The attributes linked at the end of the chain since the index last
// looked, which the next find takes up, are the chain's tail from the first
// of them on. The index keeps the first few of them in the order they came;
// `pending_overflow` says that more came after those.
constexpr int pending_capacity = 4;

struct chain_index {
  const ENTITY* owner;
  ga_ordered_table names;
  std::size_t list_bytes;  // the blocks of the lists, for the counters
  // Lists no name needs any more. The kernel tells of an attribute leaving
  // the chain inside calls and while it rolls one back, when no block may be
  // released (see `frozen`): they are released by the next find that
  // brings the index up to its chain outside a call, or with the index.
  repeat_list* spare_lists;
  std::uint32_t live;      // attributes held, in slots and lists
  std::uint8_t pending_count;
  bool pending_overflow;
  bool stale;  // the next answer rebuilds the index from the chain
  // Per family: its finder has asked a find of the owner from the head of
  // its chain, so the owner is not one of the family's attributes.
  bool first_form[2];
  // Per family: first_form, and the index is up to its chain, so that a
  // find from the head is answered at once. Cleared by every change that
  // makes the index stale or leaves it attributes to take up.
  bool quick[2];
  ATTRIB* pending[pending_capacity];
};

ga_hash_table<const ENTITY*, chain_index*> owners;
// The owner asked about last and its index: finds come in runs on one owner.
const ENTITY* last_owner = nullptr;
chain_index* last_index = nullptr;
// The families the indexes know, by slot: set by the first find of each.
const ga_name_family* families[2] = {nullptr, nullptr};
long builds_done = 0;

// Set while a query on a small index runs inside an operation that has
// armed a return point (an API call of the component, of the kernel or of
// the application): such an operation may fail and be rolled back, and on
// chains of ordinary length its kernel allocations and the blocks it
// leaves must be those of the walk. The index then neither allocates nor
// releases a block: it answers from what it holds, takes up appended
// attributes while it has room, and otherwise lets the finder walk.
// Chains of ga_index_in_call_length attributes and more, where walking
// would make a loop of finds quadratic, get and grow their index inside
// calls too; a call that fails then leaves the index it built, which goes
// with its attributes like any other.
bool frozen = false;
constexpr long ga_index_in_call_length =
    ga_name_index_threshold > 4096 ? ga_name_index_threshold : 4096;

// The index is no longer known to be up to its chain.
void not_quick(chain_index& ix) { ix.quick[0] = ix.quick[1] = false; }

void set_stale(chain_index& ix) {
  ix.stale = true;
  not_quick(ix);
}

bool frozen_for(const chain_index* ix) {
  return error_mark.flag != 0 && (ix == nullptr || ix->live < ga_index_in_call_length);
}

// ---------------------------------------------------------------------------
// Hashes of names.
//
// A short name's two zero-padded words go through ga_hash_pair, the second
// with a seed of the family; a long name folds its length and eight bytes
// at a time into ga_hash_mix (the last word overlapping the one before when
// the length is not a multiple of eight); a null name has a hash of its own
// per family. The table keeps the upper half. Different names may share a
// hash: every answer compares the name itself.

constexpr std::uint64_t name_seed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t family_seed[2] = {0x2545f4914f6cdd1dULL, 0xd6e8feb86659fd93ULL};

std::uint32_t upper_half(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

[[gnu::noinline]] std::uint32_t long_name_hash(const ga_text_key& key, int family) {
  std::uint64_t h = name_seed ^ family_seed[family];
  if (key.is_null()) return upper_half(ga_hash_mix(h));
  const char* const name = key.text();
  size_t const length = std::strlen(name);
  h = ga_hash_mix(h ^ length);
  for (size_t at = 0; at + 8 < length; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name + at, 8);
    h = ga_hash_mix(h ^ word);
  }
  std::uint64_t word;
  std::memcpy(&word, name + length - 8, 8);
  return upper_half(ga_hash_mix(h ^ word));
}

inline std::uint32_t short_name_hash(const ga_text_key& key, int family) {
  return upper_half(ga_hash_pair(key.word(0), key.word(1) ^ family_seed[family]));
}

inline std::uint32_t name_hash(const ga_text_key& key, int family) {
  return key.is_short() ? short_name_hash(key, family) : long_name_hash(key, family);
}

// ---------------------------------------------------------------------------
// Slots.

ATTRIB* first_of(const name_slot& s) { return reinterpret_cast<ATTRIB*>(s.first()); }
bool is_repeated(const name_slot& s) { return (s.second() & repeated_bit) != 0; }
repeat_list* list_of(const name_slot& s) {
  return reinterpret_cast<repeat_list*>(s.second() & ~flag_bits);
}
std::uintptr_t family_flag(int family) { return family != 0 ? family_bit : 0; }
std::uintptr_t plain_word(const char* name, int family) {
  return reinterpret_cast<std::uintptr_t>(name) | family_flag(family);
}
std::uintptr_t list_word(const repeat_list* list, int family) {
  return reinterpret_cast<std::uintptr_t>(list) | family_flag(family) | repeated_bit;
}

// The slot of `key` in `family` (its hash `h`), or null.
[[gnu::always_inline]] inline name_slot* slot_of(const chain_index& ix, std::uint32_t h,
                                                 int family, const ga_text_key& key) {
  std::uintptr_t const wanted = family_flag(family);
  for (name_slot* s = ix.names.lower_bound(h); !s->empty() && s->hash() == h; ++s) {
    std::uintptr_t const word = s->second();
    if ((word & family_bit) != wanted) continue;
    const char* const text = (word & repeated_bit) == 0
                                 ? reinterpret_cast<const char*>(word & ~flag_bits)
                                 : list_of(*s)->first_name;
    if (ga_text_matches(text, key)) return s;
  }
  return nullptr;
}

repeat_list* new_list(chain_index& ix, std::uint32_t capacity) {
  std::size_t const bytes = sizeof(repeat_list) + sizeof(ATTRIB*) * capacity;
  auto* const list = static_cast<repeat_list*>(kora_new(bytes));
  list->capacity = capacity;
  ix.list_bytes += bytes;
  return list;
}

void delete_list(chain_index& ix, repeat_list* list) {
  ix.list_bytes -= sizeof(repeat_list) + sizeof(ATTRIB*) * list->capacity;
  kora_delete(list);
}

void delete_spare_lists(chain_index& ix) {
  while (repeat_list* const list = ix.spare_lists) {
    ix.spare_lists = list->next_spare;
    delete_list(ix, list);
  }
}

void delete_lists(chain_index& ix) {
  ix.names.for_each([&ix](name_slot& s) {
    if (is_repeated(s)) delete_list(ix, list_of(s));
  });
  delete_spare_lists(ix);
}

// ---------------------------------------------------------------------------
// Taking attributes up and out.

// The slot of an attribute's family, found with the type numbers the
// walking finders search for; -1 for any other attribute (and for one of a
// family no find has handed over yet: no index holds such attributes).
int family_of(const ATTRIB* a) {
  int const level2 = a->identity(2);
  for (const ga_name_family* f : families) {
    if (f != nullptr && level2 == f->level2_type())
      return a->identity(3) == f->level3_type() ? f->slot : -1;
  }
  return -1;
}

// Whether an index holds attributes of `family` with this name.
bool held(int family, const char* name) {
  return name != nullptr || !families[family]->null_matches_all;
}

enum class take_up_result {
  taken,
  cannot,   // frozen, and taking the attribute up would allocate
  unusable  // the chain cannot be described: an attribute met twice, or a
            // pointer the table cannot hold
};

// Takes up `a`, an attribute of ix's chain after every attribute it holds.
// May raise a kernel error (an allocation) while frozen is false.
take_up_result take_up(chain_index& ix, ATTRIB* a) {
  int const family = family_of(a);
  if (family < 0) return take_up_result::taken;
  const char* const name = families[family]->name_of(a);
  if (!held(family, name)) return take_up_result::taken;
  auto const attrib_word = reinterpret_cast<std::uintptr_t>(a);
  auto const name_word = reinterpret_cast<std::uintptr_t>(name);
  if (!ga_ordered_table::fits_first(attrib_word) || !ga_ordered_table::fits_second(name_word) ||
      (name_word & flag_bits) != 0)
    return take_up_result::unusable;
  ga_text_key const key(name);
  std::uint32_t const h = name_hash(key, family);
  name_slot* const s = slot_of(ix, h, family, key);
  if (s == nullptr) {
    while (ix.names.insert(h, attrib_word, plain_word(name, family)) == nullptr) {
      if (frozen) return take_up_result::cannot;
      ix.names.reserve(ix.names.limit() + 1);
    }
  } else if (!is_repeated(*s)) {
    ATTRIB* const first = first_of(*s);
    if (first == a) return take_up_result::unusable;
    if (frozen) return take_up_result::cannot;
    repeat_list* const list = new_list(ix, 4);
    if (!ga_ordered_table::fits_second(reinterpret_cast<std::uintptr_t>(list))) {
      delete_list(ix, list);
      return take_up_result::unusable;
    }
    list->first_name = reinterpret_cast<const char*>(s->second() & ~flag_bits);
    list->begin = 0;
    list->end = 2;
    list->cursor = 0;
    list->items()[0] = first;
    list->items()[1] = a;
    s->set_second(list_word(list, family));
  } else {
    repeat_list* list = list_of(*s);
    if (list->end == list->capacity) {
      if (list->begin > list->capacity / 2) {
        std::memmove(list->items(), list->items() + list->begin, sizeof(ATTRIB*) * list->size());
        list->cursor = list->cursor >= list->begin ? list->cursor - list->begin : 0;
        list->end -= list->begin;
        list->begin = 0;
      } else {
        if (frozen) return take_up_result::cannot;
        repeat_list* const grown = new_list(ix, list->capacity * 2);
        if (!ga_ordered_table::fits_second(reinterpret_cast<std::uintptr_t>(grown))) {
          delete_list(ix, grown);
          return take_up_result::unusable;
        }
        grown->first_name = list->first_name;
        grown->begin = 0;
        grown->end = list->size();
        grown->cursor = list->cursor >= list->begin ? list->cursor - list->begin : 0;
        std::memcpy(grown->items(), list->items() + list->begin, sizeof(ATTRIB*) * list->size());
        delete_list(ix, list);
        list = grown;
        s->set_second(list_word(list, family));
      }
    }
    list->items()[list->end++] = a;
  }
  ++ix.live;
  return take_up_result::taken;
}

enum class take_out_result {
  taken,     // the index held `a` and lets go of it
  not_held,  // no index holds such an attribute
  missing    // the index should hold it and does not
};

// Takes `a`, which has just left ix's chain, out of the index. Allocates
// and releases nothing.
take_out_result take_out(chain_index& ix, ATTRIB* a) {
  int const family = family_of(a);
  if (family < 0) return take_out_result::not_held;
  const char* const name = families[family]->name_of(a);
  if (!held(family, name)) return take_out_result::not_held;
  ga_text_key const key(name);
  name_slot* const s = slot_of(ix, name_hash(key, family), family, key);
  if (s == nullptr) return take_out_result::missing;
  if (!is_repeated(*s)) {
    if (first_of(*s) != a) return take_out_result::missing;
    ix.names.erase(s);
    --ix.live;
    return take_out_result::taken;
  }
  repeat_list& list = *list_of(*s);
  ATTRIB** const items = list.items();
  std::uint32_t at = list.begin;
  if (items[at] != a) {
    if (items[list.end - 1] == a) {
      at = list.end - 1;
    } else if (list.cursor >= list.begin && list.cursor < list.end && items[list.cursor] == a) {
      at = list.cursor;
    } else {
      while (at < list.end && items[at] != a) ++at;
      if (at == list.end) return take_out_result::missing;
    }
  }
  if (at == list.begin) {
    ++list.begin;
    if (list.cursor < list.begin) list.cursor = list.begin;
  } else {
    std::memmove(items + at, items + at + 1, sizeof(ATTRIB*) * (list.end - at - 1));
    --list.end;
    if (list.cursor > at) --list.cursor;
  }
  --ix.live;
  ATTRIB* const first = items[list.begin];
  if (list.size() == 1) {
    s->set_first(reinterpret_cast<std::uintptr_t>(first));
    s->set_second(plain_word(families[family]->name_of(first), family));
    // Kept until the next find outside a call (see spare_lists).
    list.next_spare = ix.spare_lists;
    ix.spare_lists = &list;
  } else if (at == list.begin - 1) {
    s->set_first(reinterpret_cast<std::uintptr_t>(first));
    list.first_name = families[family]->name_of(first);
  }
  return take_out_result::taken;
}

// ---------------------------------------------------------------------------
// Owners and their indexes.

chain_index* index_of(const ENTITY* owner) {
  if (owner == last_owner && last_index != nullptr) return last_index;
  auto* const e = owners.find(owner);
  if (e == nullptr) return nullptr;
  last_owner = owner;
  last_index = e->value;
  return last_index;
}

// Releases the index and its entry among the owners.
void drop_index(chain_index* ix) {
  if (last_index == ix) {
    last_index = nullptr;
    last_owner = nullptr;
  }
  auto* const e = owners.find(ix->owner);
  if (e != nullptr && e->value == ix) owners.erase(e);
  delete_lists(*ix);
  ix->names.release();
  kora_delete(ix);
  if (owners.count() == 0) owners.release();
}

// REQUIRES: not frozen. Makes the index anew from the chain; stale
// afterwards when the chain cannot be described.
void rebuild(chain_index& ix) {
  delete_lists(ix);
  ix.names.clear();
  ix.live = 0;
  ix.pending_count = 0;
  ix.pending_overflow = false;
  ix.stale = false;
  ++builds_done;
  std::uint32_t length = 0;
  for (ATTRIB* a = ix.owner->attrib(); a != nullptr; a = a->next()) ++length;
  ix.names.reserve(length);
  for (ATTRIB* a = ix.owner->attrib(); a != nullptr; a = a->next()) {
    if (take_up(ix, a) != take_up_result::taken) {
      ix.stale = true;
      return;
    }
  }
}

// Brings the index up to its chain: takes up the attributes linked at the
// end since it last looked. False when it cannot answer for the chain as it
// stands.
bool catch_up(chain_index& ix) {
  if (ix.stale) {
    if (frozen) return false;
    rebuild(ix);
    return !ix.stale;
  }
  if (ix.pending_count == 0) return true;
  for (ATTRIB* a = ix.pending[0]; a != nullptr; a = a->next()) {
    switch (take_up(ix, a)) {
      case take_up_result::taken:
        continue;
      case take_up_result::cannot:
        // What follows `a` is still to be taken up.
        ix.pending[0] = a;
        ix.pending_count = 1;
        ix.pending_overflow = a->next() != nullptr;
        return false;
      case take_up_result::unusable:
        ix.stale = true;
        if (frozen) return false;
        rebuild(ix);
        return !ix.stale;
    }
  }
  ix.pending_count = 0;
  ix.pending_overflow = false;
  return true;
}

// `a` has left the chain: when the index had not taken it up yet, it leaves
// the pending ones. False when it was not one of them.
bool forget_pending(chain_index& ix, const ATTRIB* a) {
  for (int i = 0; i < ix.pending_count; ++i) {
    if (ix.pending[i] != a) continue;
    for (int j = i + 1; j < ix.pending_count; ++j) ix.pending[j - 1] = ix.pending[j];
    --ix.pending_count;
    // Those that came after the ones kept cannot be found any more.
    if (ix.pending_count == 0 && ix.pending_overflow) set_stale(ix);
    return true;
  }
  return false;
}

// What the kernel tells of an owner with an index. Called from inside
// kernel operations: it allocates nothing and raises nothing; dropping an
// index only releases blocks. An attribute being linked may still be under
// construction, so a link is judged by its place alone.
void heard(int event, ENTITY* entity, ATTRIB* attrib) {
  if (owners.count() == 0) return;
  auto* const e = owners.find(entity);
  if (e == nullptr) return;
  chain_index* const ix = e->value;
  switch (event) {
    case ENTITY_ATTRIB_LINKED:
      not_quick(*ix);
      if (attrib->next() != nullptr) {
        ix->stale = true;
      } else if (ix->pending_count < pending_capacity) {
        ix->pending[ix->pending_count++] = attrib;
      } else {
        ix->pending_overflow = true;
      }
      return;
    case ENTITY_ATTRIB_UNLINKED:
      // One linked since the index last looked, as when a failed call that
      // added it is rolled back: nothing the index holds changes.
      if (forget_pending(*ix, attrib)) return;
      // An index goes with its last attribute; inside a call that may still
      // be rolled back, a small index releases nothing (see `frozen`) and
      // goes with its owner. A stale index cannot tell what it holds (its
      // names may have changed): it goes once the chain is empty.
      if (ix->stale) {
        if (!frozen_for(ix) && entity->attrib() == nullptr) drop_index(ix);
        return;
      }
      switch (take_out(*ix, attrib)) {
        case take_out_result::taken:
          if (ix->live == 0 && !frozen_for(ix)) drop_index(ix);
          return;
        case take_out_result::not_held:
          return;
        case take_out_result::missing:
          set_stale(*ix);
          return;
      }
      return;
    case ENTITY_DESTROYED:
      drop_index(ix);
      return;
    default:
      return;
  }
}

// REQUIRES: not frozen. The owner is observed before its chain is read, so
// that no change after the read goes unheard.
void build_index(const ENTITY* owner) {
  if (index_of(owner) != nullptr) return;
  ga_events_listen(ga_listener_name_index, heard, "ATTRIB_GEN_NAME");
  ga_events_observe(const_cast<ENTITY*>(owner));
  owners.reserve_one();
  auto* const ix = new (kora_new(sizeof(chain_index))) chain_index();
  ix->owner = owner;
  owners.insert(owner)->value = ix;
  rebuild(*ix);
}

// Runs `work(owner)` under a return point of its own: a kernel error raised
// while an index grows (an allocation failure) comes back here. False when
// one came back; the caller's return point is armed again either way. The
// work keeps nothing that needs destruction.
bool run_guarded(bool (*work)(const ENTITY*), const ENTITY* owner) {
  error_save const saved = error_mark;
  error_mark.flag = 1;
  volatile bool ok = false;
  if (setjmp(error_mark.buffer) == 0) ok = work(owner);
  error_mark = saved;
  return ok;
}

// After work on `owner`'s index: an index whose attributes are all gone is
// released, and one that failed to grow or cannot describe its chain is
// dropped.
void settle(const ENTITY* owner, bool ok) {
  if (frozen) return;
  chain_index* const ix = index_of(owner);
  if (ix != nullptr && (!ok || ix->live == 0 || ix->stale))
    drop_index(ix);
  else if (ix != nullptr)
    delete_spare_lists(*ix);
  // The table may have been made for an index that was never built.
  if (owners.count() == 0) owners.release();
}

bool catch_up_work(const ENTITY* owner) {
  chain_index* const ix = index_of(owner);
  return ix != nullptr && catch_up(*ix);
}

bool build_work(const ENTITY* owner) {
  build_index(owner);
  return true;
}

// Records a family the first time a find hands it over. Every index built
// before holds none of its attributes: each rebuilds.
void learn(const ga_name_family& family) {
  families[family.slot] = &family;
  owners.for_each([](auto& e) { set_stale(*e.value); });
}

// ---------------------------------------------------------------------------
// Answers.

bool ready(const chain_index& ix) { return !ix.stale && ix.pending_count == 0; }

// The first attribute of `family` named `key` in ix's chain. REQUIRES:
// ready(ix).
ATTRIB* first_answer(const chain_index& ix, int family, const ga_text_key& key) {
  const name_slot* const s = slot_of(ix, name_hash(key, family), family, key);
  return s == nullptr ? nullptr : first_of(*s);
}

// The first attribute of `family` named `key` after `after` in ix's chain;
// false when the walk is to tell. REQUIRES: ready(ix).
bool next_answer(chain_index& ix, const ga_name_family& family, const ATTRIB* after,
                 const ga_text_key& key, ATTRIB*& result) {
  name_slot* const s = slot_of(ix, name_hash(key, family.slot), family.slot, key);
  if (s == nullptr) {
    result = nullptr;  // no attribute of the chain has that name
    return true;
  }
  // Which of the name's attributes come after one of another name, only
  // the chain's order tells: the walk answers.
  if (!ga_text_matches(family.name_of(after), key)) return false;
  if (!is_repeated(*s)) {
    if (first_of(*s) != after) return false;  // unsure: `after` should be the one
    result = nullptr;
    return true;
  }
  repeat_list& list = *list_of(*s);
  ATTRIB** const items = list.items();
  std::uint32_t at = list.cursor;
  if (at < list.begin || at >= list.end || items[at] != after) {
    at = list.begin;
    while (at < list.end && items[at] != after) ++at;
    if (at == list.end) return false;
  }
  ++at;
  result = at < list.end ? items[at] : nullptr;
  if (at < list.end) list.cursor = at;
  return true;
}

// Every query that is not a find from the head on the owner asked about
// last, whose index is up to its chain.
[[gnu::noinline]] bool answer_slowly(const ga_name_family& family, ga_name_query& q,
                                     ATTRIB*& result) {
  if (families[family.slot] != &family) learn(family);
  if (owners.count() == 0) return false;
  chain_index* ix = nullptr;
  if (q.from == ga_find_from::either) {
    ix = index_of(q.entity);
    bool const head = ix != nullptr ? ix->first_form[family.slot] || !family.is_member(q.entity)
                                    : !family.is_member(q.entity);
    q.from = head ? ga_find_from::head : ga_find_from::after;
  }
  const ENTITY* owner = q.entity;
  const ATTRIB* after = nullptr;
  if (q.from == ga_find_from::head) {
    if (ix == nullptr) ix = index_of(owner);
    if (ix == nullptr) return false;
    ix->first_form[family.slot] = true;
  } else {
    after = static_cast<const ATTRIB*>(q.entity);
    owner = after->entity();
    if (owner == nullptr) return false;
    ix = index_of(owner);
    if (ix == nullptr) return false;
  }
  if (q.key.is_null() && family.null_matches_all) return false;
  if (!ready(*ix)) {
    frozen = frozen_for(ix);
    bool const ok = run_guarded(catch_up_work, owner);
    settle(owner, ok);
    if (!ok) return false;
    ix = index_of(owner);
    if (ix == nullptr) return false;
  }
  if (after == nullptr) {
    result = first_answer(*ix, family.slot, q.key);
    ix->quick[family.slot] = true;
    return true;
  }
  return next_answer(*ix, family, after, q.key, result);
}

}  // namespace

// The usual find, a short name from the head of the owner asked about last
// whose index is up to its chain, reads one slot, and for a hit the name
// text it points at, and nothing else: no attribute, no node. Everything
// else, and the rare slot that is not a plain one of the family (a name
// that repeats, one of the other family, or another name of the same
// hash), goes the slow way.
bool ga_index_answer(const ga_name_family& family, ga_name_query& q, ATTRIB*& result) {
  chain_index* const ix = last_index;
  int const f = family.slot;
  if (q.entity != last_owner || ix == nullptr || !ix->quick[f] ||
      q.from == ga_find_from::after || !q.key.is_short()) {
    // No index anywhere: the finder walks (and tells of its walk, which
    // teaches the index the family).
    if (owners.count() == 0) return false;
    return answer_slowly(family, q, result);
  }
  std::uint32_t const h = short_name_hash(q.key, f);
  const name_slot* const s = ix->names.lower_bound(h);
  if (s->hash() != h) {
    result = nullptr;
    return true;
  }
  if (s->empty()) return answer_slowly(family, q, result);
  std::uintptr_t const word = s->second();
  const char* const text = reinterpret_cast<const char*>(word & ~flag_bits);
  if ((word & flag_bits) != family_flag(f) || text == nullptr ||
      std::strcmp(text, q.key.text()) != 0)
    return answer_slowly(family, q, result);
  result = first_of(*s);
  return true;
}

// A search that hands each result back in walks in short steps: the steps
// of one owner add up from its last find from the head.
void ga_index_note_walk(const ga_name_family& family, const ENTITY* owner, long visited,
                        bool continuing) {
  static const ENTITY* walked_owner = nullptr;
  static long walked = 0;
  if (owner == nullptr) return;
  if (families[family.slot] != &family) learn(family);
  if (owner != walked_owner || !continuing) {
    walked_owner = owner;
    walked = 0;
  }
  walked += visited;
  if (walked < ga_name_index_threshold) return;
  if (error_mark.flag != 0 && walked < ga_index_in_call_length) return;
  if (index_of(owner) != nullptr) return;
  frozen = false;
  bool const ok = run_guarded(build_work, owner);
  settle(owner, ok);
  walked = 0;
}

void ga_index_note_changed(const ENTITY* owner) {
  if (owner == nullptr || owners.count() == 0) return;
  chain_index* const ix = index_of(owner);
  if (ix != nullptr) set_stale(*ix);
}

namespace {

// Releases every index (at unload).
void release_all() {
  while (auto* const e = owners.any()) drop_index(e->value);
  owners.release();
  builds_done = 0;
  families[0] = families[1] = nullptr;
}

}  // namespace

// The index's start-up at load: it starts empty, and its release is added
// to the at-exit list.
void ga_name_index_unit_init() {
  release_all();
  ga_atexit_add(release_all, "name index", "indexes");
}

ga_index_counters ga_index_counters_now() {
  ga_index_counters c{0, 0, 0, builds_done};
  owners.for_each([&c](auto& e) {
    const chain_index& ix = *e.value;
    ++c.indexes;
    c.attributes += ix.live;
    c.bytes += static_cast<long>(sizeof(chain_index) + ix.names.bytes() + ix.list_bytes);
  });
  return c;
}
