#include "core/ga_name_index.hxx"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/ga_entity_events.hxx"
#include "core/ga_hash_table.hxx"
#include "core/ga_runtime.hxx"
#include "core/ga_text.hxx"
#include "kernel/api.hxx"
#include "kernel/entity.hxx"
#include "kernel/memory.hxx"

const ENTITY* ga_index_last_owner = nullptr;

namespace {

// ---------------------------------------------------------------------------
// The index of one owner.

// Node 0 is never used, so that 0 can stand for "none" in every link.
struct index_node {
  ATTRIB* attrib;  // null while the node is free
  std::uint64_t name_key;
  std::uint64_t order;  // increases along the chain
  std::uint32_t next_same, prev_same;
  std::uint32_t next_all, prev_all;  // within the node's family; the free chain
  int family;
  bool linked;  // in the lists; a node whose attribute left is kept unlinked
                // until the attribute is destroyed or the index rebuilds
};

// The nodes of one name in chain order. The first node's attribute and its
// name text as it was when the node was made are kept here too, so that the
// usual answer reads no node.
struct name_list {
  std::uint32_t first, last;
  ATTRIB* first_attrib;
  const char* first_name;  // only ever prefetched, never read through
};

struct chain_index {
  const ENTITY* owner;
  bool stale;
  // Per family: its finder has asked a find of the owner in the first form
  // (from the head of the chain), so the owner is not one of its attributes.
  bool first_form[2];
  index_node* nodes;
  std::uint32_t capacity;  // nodes allocated, node 0 included
  std::uint32_t used;      // nodes handed out so far, node 0 included
  std::uint32_t free_node;
  std::uint32_t live;
  std::uint32_t first_all[2], last_all[2];
  std::uint32_t tail;  // the node of the chain's last attribute taken up
  std::uint64_t next_order;
  ga_hash_table<std::uint64_t, name_list> names;  // by name key
};

// Where an attribute's node is.
struct node_place {
  chain_index* index;
  std::uint32_t node;
};

ga_hash_table<const ENTITY*, chain_index*> owners;
ga_hash_table<const ATTRIB*, node_place> attribs;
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

bool frozen_for(const chain_index* ix) {
  return error_mark.flag != 0 && (ix == nullptr || ix->live < ga_index_in_call_length);
}

// The hash `h` of a name made a key: the family is its lowest bit, and 0
// (the empty slot) is never one.
std::uint64_t finish_key(std::uint64_t h, int family) {
  std::uint64_t const key = (h << 1) | static_cast<std::uint64_t>(family);
  return key == 0 ? 2 : key;
}

// The hash of a name: its words folded one at a time into ga_hash_mix. A
// short name folds its two zero-padded words; a long one its length and
// eight bytes at a time (the last word overlaps the one before it when the
// length is not a multiple of eight); a null name has a key of its own.
// The family is the key's lowest bit. Different names may share a key:
// every answer compares the name itself.
constexpr std::uint64_t name_seed = 0x9e3779b97f4a7c15ULL;

std::uint64_t long_name_key(const ga_text_key& text, int family) {
  std::uint64_t h = name_seed;
  if (!text.is_null()) {
    const char* const name = text.text();
    size_t const length = std::strlen(name);
    h = ga_hash_mix(h ^ length);
    for (size_t at = 0; at + 8 < length; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, name + at, 8);
      h = ga_hash_mix(h ^ word);
    }
    std::uint64_t word;
    std::memcpy(&word, name + length - 8, 8);
    h = ga_hash_mix(h ^ word);
  }
  return finish_key(h, family);
}

// A short name's second word is left for the table's own mix of the key,
// which every bit of the key reaches. Inline for the short names that
// finds mostly ask for.
inline std::uint64_t name_key(const ga_text_key& text, int family) {
  if (!text.is_short()) return long_name_key(text, family);
  return finish_key(ga_hash_mix(name_seed ^ text.word(0)) ^ text.word(1), family);
}

// The families the indexes know, by slot: set by the first find of each.
const ga_name_family* families[2] = {nullptr, nullptr};

// The slot of an attribute's family, found with the type numbers the
// walking finders search for; -1 for any other attribute (and for one of a
// family no find has handed over yet: no index holds such attributes).
int family_of(const ATTRIB* a) {
  int const level2 = a->identity(2);
  for (const ga_name_family* f : families) {
    if (f != nullptr && level2 == *f->level2_type)
      return a->identity(3) == *f->level3_type ? f->slot : -1;
  }
  return -1;
}

const char* name_of(const ATTRIB* a, int family) { return families[family]->name_of(a); }

// The family's rule for a null name; otherwise names match byte for byte.
bool name_matches(const ATTRIB* a, int family, const ga_text_key& key) {
  if (key.is_null() && families[family]->null_matches_all) return true;
  return families[family]->has_name(a, key);
}

// The last owner asked about and its index: finds come in runs on one owner.
chain_index* cached_index = nullptr;

chain_index* index_of(const ENTITY* owner) {
  if (owner == ga_index_last_owner && cached_index != nullptr) return cached_index;
  auto* const e = owners.find(owner);
  if (e == nullptr) return nullptr;
  ga_index_last_owner = owner;
  cached_index = e->value;
  return cached_index;
}

// Takes node `n` out of its lists. The node keeps its attribute and its
// entry in the attribute table, so that the attribute's destruction still
// finds it.
void unlink_node(chain_index& ix, std::uint32_t n) {
  index_node& node = ix.nodes[n];
  if (!node.linked) return;
  node.linked = false;
  auto* const names_entry = ix.names.find(node.name_key);
  std::uint32_t first = names_entry->value.first;
  std::uint32_t last = names_entry->value.last;
  if (node.prev_same != 0)
    ix.nodes[node.prev_same].next_same = node.next_same;
  else
    first = node.next_same;
  if (node.next_same != 0)
    ix.nodes[node.next_same].prev_same = node.prev_same;
  else
    last = node.prev_same;
  if (first == 0) {
    ix.names.erase(names_entry);
  } else {
    ATTRIB* const first_attrib = ix.nodes[first].attrib;
    names_entry->value =
        name_list{first, last, first_attrib, name_of(first_attrib, ix.nodes[first].family)};
  }

  int const f = node.family;
  if (node.prev_all != 0)
    ix.nodes[node.prev_all].next_all = node.next_all;
  else
    ix.first_all[f] = node.next_all;
  if (node.next_all != 0)
    ix.nodes[node.next_all].prev_all = node.prev_all;
  else
    ix.last_all[f] = node.prev_all;
  node.next_same = node.prev_same = node.next_all = node.prev_all = 0;

  if (ix.tail == n) {
    std::uint32_t const a = ix.last_all[0], b = ix.last_all[1];
    if (a == 0)
      ix.tail = b;
    else if (b == 0)
      ix.tail = a;
    else
      ix.tail = ix.nodes[a].order > ix.nodes[b].order ? a : b;
  }
}

// Takes node `n` out of the index altogether.
void remove_node(chain_index& ix, std::uint32_t n) {
  unlink_node(ix, n);
  index_node& node = ix.nodes[n];
  auto* const attrib_entry = attribs.find(node.attrib);
  if (attrib_entry != nullptr && attrib_entry->value.node == n && attrib_entry->value.index == &ix)
    attribs.erase(attrib_entry);
  node = index_node{};
  node.next_all = ix.free_node;
  ix.free_node = n;
  --ix.live;
}

// Releases the index and its entry among the owners.
void drop_index(chain_index* ix) {
  if (cached_index == ix) {
    cached_index = nullptr;
    ga_index_last_owner = nullptr;
  }
  for (std::uint32_t n = 1; n < ix->used; ++n)
    if (ix->nodes[n].attrib != nullptr) remove_node(*ix, n);
  auto* const e = owners.find(ix->owner);
  if (e != nullptr && e->value == ix) owners.erase(e);
  ix->names.release();
  kora_delete(ix->nodes);
  kora_delete(ix);
  if (owners.count() == 0) {
    owners.release();
    attribs.release();
  }
}

// Adds a node for `a` (of `family`) at the end of the index. May raise a
// kernel error before anything changes.
void append_node(chain_index& ix, ATTRIB* a, int family) {
  std::uint64_t const key = name_key(ga_text_key(name_of(a, family)), family);
  ix.names.reserve_one();
  attribs.reserve_one();
  if (ix.free_node == 0 && ix.used == ix.capacity) {
    std::uint32_t const capacity = ix.capacity == 0 ? 32 : ix.capacity * 2;
    auto* nodes = static_cast<index_node*>(kora_new(sizeof(index_node) * capacity));
    if (ix.used != 0) std::memcpy(nodes, ix.nodes, sizeof(index_node) * ix.used);
    kora_delete(ix.nodes);
    ix.nodes = nodes;
    ix.capacity = capacity;
    if (ix.used == 0) ix.used = 1;
  }
  std::uint32_t n;
  if (ix.free_node != 0) {
    n = ix.free_node;
    ix.free_node = ix.nodes[n].next_all;
  } else {
    n = ix.used++;
  }
  index_node& node = ix.nodes[n];
  node = index_node{};
  node.attrib = a;
  node.name_key = key;
  node.order = ix.next_order++;
  node.family = family;
  node.linked = true;

  node.prev_all = ix.last_all[family];
  if (node.prev_all != 0)
    ix.nodes[node.prev_all].next_all = n;
  else
    ix.first_all[family] = n;
  ix.last_all[family] = n;
  ix.tail = n;

  auto* const names_entry = ix.names.find(key);
  if (names_entry == nullptr) {
    ix.names.insert(key)->value = name_list{n, n, a, name_of(a, family)};
  } else {
    std::uint32_t const last = names_entry->value.last;
    node.prev_same = last;
    ix.nodes[last].next_same = n;
    names_entry->value.last = n;
  }

  attribs.insert(a)->value = node_place{&ix, n};
  ++ix.live;
}

// Room for one more node without an allocation.
bool has_room(const chain_index& ix) {
  return (ix.free_node != 0 || (ix.used != 0 && ix.used < ix.capacity)) && ix.names.has_room() &&
         attribs.has_room();
}

enum class take_up_result { taken, rebuild, cannot };

// Takes up `a`, an attribute of `family` in ix's chain: an attribute that
// another owner's index still holds left that chain, so that node goes; one
// this index holds already means the order changed behind its back.
take_up_result take_up(chain_index& ix, ATTRIB* a, int family) {
  auto* const e = attribs.find(a);
  if (e != nullptr) {
    chain_index* const other = e->value.index;
    if (other == &ix) return take_up_result::rebuild;
    if (frozen) return take_up_result::cannot;
    remove_node(*other, e->value.node);
    if (other->live == 0) drop_index(other);
  }
  if (frozen && !has_room(ix)) return take_up_result::cannot;
  append_node(ix, a, family);
  return take_up_result::taken;
}

// REQUIRES: not frozen.
void rebuild(chain_index& ix) {
  for (std::uint32_t n = 1; n < ix.used; ++n)
    if (ix.nodes[n].attrib != nullptr) remove_node(ix, n);
  ix.used = ix.capacity == 0 ? 0 : 1;
  ix.free_node = 0;
  ix.next_order = 0;
  ix.tail = 0;
  ix.stale = false;
  ++builds_done;
  for (ATTRIB* a = ix.owner->attrib(); a != nullptr; a = a->next()) {
    int const family = family_of(a);
    if (family < 0) continue;
    if (take_up(ix, a, family) != take_up_result::taken) {
      // An attribute twice in one chain: no index can describe it.
      ix.stale = true;
      return;
    }
  }
}

// Brings the index up to the chain: unlinks the nodes at its end whose
// attributes have left, then takes up what follows its last attribute.
// False when the index cannot answer for the chain as it stands.
bool catch_up(chain_index& ix) {
  if (ix.stale) {
    if (frozen) return false;
    rebuild(ix);
    return !ix.stale;
  }
  while (ix.tail != 0 && ix.nodes[ix.tail].attrib->entity() != ix.owner) unlink_node(ix, ix.tail);
  ATTRIB* a = ix.tail != 0 ? ix.nodes[ix.tail].attrib->next() : ix.owner->attrib();
  for (; a != nullptr; a = a->next()) {
    int const family = family_of(a);
    if (family < 0) continue;
    take_up_result const r = take_up(ix, a, family);
    if (r == take_up_result::cannot) return false;
    if (r == take_up_result::rebuild) {
      if (frozen) {
        ix.stale = true;
        return false;
      }
      rebuild(ix);
      return !ix.stale;
    }
  }
  return true;
}

// The first node from `n` on (following next_same, or next_all when
// `all`) whose attribute is still in the chain and matches; nodes whose
// attribute has left are dropped on the way.
ATTRIB* first_live_match(chain_index& ix, std::uint32_t n, bool all, int family,
                         const ga_text_key& key) {
  while (n != 0) {
    index_node& node = ix.nodes[n];
    std::uint32_t const next = all ? node.next_all : node.next_same;
    ATTRIB* a = node.attrib;
    if (a->entity() != ix.owner) {
      unlink_node(ix, n);
    } else if (all || name_matches(a, family, key)) {
      return a;
    }
    n = next;
  }
  return nullptr;
}

std::uint32_t list_head(const chain_index& ix, int family, const ga_text_key& key) {
  auto* const e = ix.names.find(name_key(key, family));
  return e == nullptr ? 0 : e->value.first;
}

// ---------------------------------------------------------------------------
// Queries run under an error mark of their own: a kernel error raised while
// the index grows (an allocation failure) comes back here, the owner's
// index is dropped and the caller walks. The work in between keeps nothing
// that needs destruction.

struct query {
  const ENTITY* owner;
  const ATTRIB* after;  // null: from the head of the chain
  int family;
  ga_text_key key;
  bool answered;
  ATTRIB* result;
};

// The name table's entry for `name` in `ix` (null: no attribute of the
// chain has it), and in `first` its first attribute when that one is still
// in the chain and has the name, so that it is the answer (else null).
// Inlined: both callers are the hot path of a find.
__attribute__((always_inline)) inline const name_list* first_of_name(const chain_index& ix,
                                                                     int family,
                                                                     const ga_text_key& key,
                                                                     ATTRIB*& first) {
  first = nullptr;
  auto* const e = ix.names.find(name_key(key, family));
  if (e == nullptr) return nullptr;
  const name_list& list = e->value;
  // The first attribute's name text as it was when the node was made:
  // fetched at the same time as the attribute rather than after it. The
  // comparison reads the attribute's own pointer.
  __builtin_prefetch(list.first_name);
  ATTRIB* const candidate = list.first_attrib;
  if (candidate->entity() == ix.owner && name_matches(candidate, family, key)) first = candidate;
  return &list;
}

// Answers `q` from `ix`, which is up to the chain. Allocates nothing.
void answer_from(chain_index* ix, query& q) {
  bool const all = q.key.is_null() && families[q.family]->null_matches_all;
  if (q.after == nullptr) {
    std::uint32_t head = ix->first_all[q.family];
    if (!all) {
      ATTRIB* first = nullptr;
      const name_list* const e = first_of_name(*ix, q.family, q.key, first);
      if (e == nullptr || first != nullptr) {
        q.result = first;
        q.answered = true;
        return;
      }
      head = e->first;
    }
    q.result = first_live_match(*ix, head, all, q.family, q.key);
    q.answered = true;
    return;
  }
  auto* const e = attribs.find(q.after);
  if (e == nullptr || e->value.index != ix) {
    // `after` is in the chain before the last attribute taken up, yet the
    // index has no node for it: the order changed unseen.
    ix->stale = true;
    return;
  }
  index_node const& from = ix->nodes[e->value.node];
  if (all) {
    q.result = first_live_match(*ix, from.next_all, true, q.family, q.key);
  } else if (from.name_key == name_key(q.key, q.family)) {
    q.result = first_live_match(*ix, from.next_same, false, q.family, q.key);
  } else {
    // Another name: its first node past `after` in chain order.
    std::uint64_t const order = from.order;
    std::uint32_t n = list_head(*ix, q.family, q.key);
    while (n != 0 && ix->nodes[n].order < order) n = ix->nodes[n].next_same;
    q.result = first_live_match(*ix, n, false, q.family, q.key);
  }
  q.answered = true;
}

void run_query(query& q) {
  chain_index* ix = index_of(q.owner);
  if (ix == nullptr) return;
  if (!catch_up(*ix)) return;
  answer_from(ix, q);
}

// True when nothing can have been added to the chain since the index last
// looked: its last attribute is still there and still the chain's last.
bool up_to_date(const chain_index& ix) {
  if (ix.stale || ix.tail == 0) return false;
  const ATTRIB* last = ix.nodes[ix.tail].attrib;
  return last->entity() == ix.owner && last->next() == nullptr;
}

// What the kernel tells of an owner with an index: the index follows every
// change of its chain it cannot see for itself. An attribute taken out
// loses its node at once; one linked anywhere but at the end (at the head,
// or back at its old place by a step of the history) makes the next answer
// rebuild; one linked at the end is taken up by the next answer as usual.
// A destroyed owner's index goes with it, before its address can be
// reused. Called from inside kernel operations: it allocates nothing and
// raises nothing; dropping an index only releases blocks.
void heard(int event, ENTITY* entity, ATTRIB* attrib) {
  if (owners.count() == 0) return;
  auto* const e = owners.find(entity);
  if (e == nullptr) return;
  chain_index* const ix = e->value;
  switch (event) {
    case ENTITY_ATTRIB_LINKED:
      if (attrib->next() != nullptr) ix->stale = true;
      return;
    case ENTITY_ATTRIB_UNLINKED: {
      auto* const place = attribs.find(attrib);
      if (place == nullptr || place->value.index != ix) return;
      remove_node(*ix, place->value.node);
      // An index goes with its last node, as when that node's attribute is
      // destroyed; inside a call that may still be rolled back, a small
      // index releases nothing (see `frozen`) and goes with its owner.
      if (ix->live == 0 && !frozen_for(ix)) drop_index(ix);
      return;
    }
    case ENTITY_DESTROYED:
      drop_index(ix);
      return;
    default:
      return;
  }
}

// REQUIRES: not frozen. The owner is observed before its chain is read, so
// that no change after the read goes unheard.
void build_index(query& q) {
  if (index_of(q.owner) != nullptr) return;
  ga_events_listen(ga_listener_name_index, heard, "ATTRIB_GEN_NAME");
  ga_events_observe(const_cast<ENTITY*>(q.owner));
  owners.reserve_one();
  auto* const ix = new (kora_new(sizeof(chain_index))) chain_index();
  ix->owner = q.owner;
  owners.insert(q.owner)->value = ix;
  rebuild(*ix);
}

// Runs `work` under a return point of its own. False when a kernel error
// came back; the caller's return point is armed again either way.
bool run_guarded(void (*work)(query&), query& q) {
  error_save const saved = error_mark;
  error_mark.flag = 1;
  volatile bool ok = false;
  if (setjmp(error_mark.buffer) == 0) {
    work(q);
    ok = true;
  }
  error_mark = saved;
  return ok;
}

// After a query: an index whose attributes are all gone is released, and
// one that failed to grow is dropped.
void settle(const query& q, bool ok) {
  if (frozen) return;
  chain_index* ix = index_of(q.owner);
  if (ix != nullptr && (!ok || ix->live == 0 || ix->stale)) drop_index(ix);
  if (owners.count() == 0) {
    // The tables may have been made for an index that was never built.
    owners.release();
    attribs.release();
  }
}

ga_index_answer answer(query& q) {
  if (owners.count() == 0) return ga_index_answer::walk;
  chain_index* ix = index_of(q.owner);
  if (ix == nullptr) return ga_index_answer::walk;
  if (up_to_date(*ix)) {
    // Nothing to take up: the answer needs no allocation and no return
    // point of its own.
    answer_from(ix, q);
    return q.answered ? ga_index_answer::found : ga_index_answer::walk;
  }
  frozen = frozen_for(ix);
  bool const ok = run_guarded(run_query, q);
  settle(q, ok);
  if (!ok || !q.answered) return ga_index_answer::walk;
  return ga_index_answer::found;
}

// Records a family the first time a find hands it over. Every index built
// before holds no node for its attributes: each rebuilds.
void learn(const ga_name_family& family) {
  if (families[family.slot] == &family) return;
  families[family.slot] = &family;
  owners.for_each([](auto& e) { e.value->stale = true; });
}

// The usual find, answered without a query: a name asked of the owner asked
// about last, whose index is up to its chain, when the name is missing or
// its first attribute is still in the chain. False: the query answers.
bool quick_first(const ENTITY* owner, int family, const ga_text_key& key, ATTRIB*& result) {
  chain_index* const ix = cached_index;
  if (owner != ga_index_last_owner || ix == nullptr || key.is_null() || !up_to_date(*ix))
    return false;
  ATTRIB* first = nullptr;
  if (first_of_name(*ix, family, key, first) != nullptr && first == nullptr) return false;
  result = first;
  return true;
}

}  // namespace

ga_index_answer ga_index_find_first(const ENTITY* owner, const ga_name_family& family,
                                    const char* name, ATTRIB*& result) {
  if (owner == nullptr) return ga_index_answer::walk;
  learn(family);
  // A chain without an index walks: nothing more to make ready for it.
  chain_index* const ix = index_of(owner);
  if (ix == nullptr) return ga_index_answer::walk;
  // The family's finder asks this owner from the head: see ga_index_quick_first.
  ix->first_form[family.slot] = true;
  ga_text_key const key(name);
  if (quick_first(owner, family.slot, key, result)) return ga_index_answer::found;
  query q{owner, nullptr, family.slot, key, false, nullptr};
  ga_index_answer const a = answer(q);
  result = q.result;
  return a;
}

bool ga_index_quick_first_of_last(const ENTITY* owner, const ga_name_family& family,
                                  const char* name, ATTRIB*& result) {
  chain_index* const ix = cached_index;
  if (owner != ga_index_last_owner || ix == nullptr || !ix->first_form[family.slot] ||
      families[family.slot] != &family)
    return false;
  return quick_first(owner, family.slot, ga_text_key(name), result);
}

ga_index_answer ga_index_find_next(const ATTRIB* after, const ga_name_family& family,
                                   const char* name, ATTRIB*& result) {
  if (after == nullptr || after->entity() == nullptr) return ga_index_answer::walk;
  learn(family);
  if (index_of(after->entity()) == nullptr) return ga_index_answer::walk;
  query q{after->entity(), after, family.slot, ga_text_key(name), false, nullptr};
  ga_index_answer const a = answer(q);
  result = q.result;
  return a;
}

// A search that hands each result back in walks in short steps: the steps
// of one owner add up from its last first-form find.
void ga_index_note_walk(const ENTITY* owner, long visited, bool continuing) {
  static const ENTITY* last_owner = nullptr;
  static long walked = 0;
  if (owner == nullptr) return;
  if (owner != last_owner || !continuing) {
    last_owner = owner;
    walked = 0;
  }
  walked += visited;
  if (walked < ga_name_index_threshold) return;
  if (error_mark.flag != 0 && walked < ga_index_in_call_length) return;
  if (index_of(owner) != nullptr) return;
  frozen = false;
  query q{owner, nullptr, 0, ga_text_key(nullptr), false, nullptr};
  bool const ok = run_guarded(build_index, q);
  settle(q, ok);
  walked = 0;
}

void ga_index_note_changed(const ENTITY* owner) {
  if (owner == nullptr || owners.count() == 0) return;
  chain_index* ix = index_of(owner);
  if (ix != nullptr) ix->stale = true;
}

namespace {

// Out of line, so that destroying an attribute while no chain has an index
// costs the destructor one test and no frame.
[[gnu::noinline]] void forget_indexed(const ATTRIB* attrib) {
  auto* const e = attribs.find(attrib);
  if (e == nullptr) return;
  chain_index* const ix = e->value.index;
  remove_node(*ix, e->value.node);
  if (ix->live == 0) drop_index(ix);
}

}  // namespace

void ga_index_forget(const ATTRIB* attrib) {
  if (attribs.count() != 0) forget_indexed(attrib);
}

void ga_name_index_unit_init() {
  ga_index_release_all();
  ga_atexit_add(ga_index_release_all, "name index", "indexes");
}

void ga_index_release_all() {
  while (auto* const e = owners.any()) drop_index(e->value);
  owners.release();
  attribs.release();
  builds_done = 0;
  families[0] = families[1] = nullptr;
}

ga_index_counters ga_index_counters_now() {
  ga_index_counters c{0, 0, builds_done};
  c.indexes = owners.count();
  c.nodes = attribs.count();
  return c;
}
