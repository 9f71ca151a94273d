// Finds by name, for both attribute families: one function answers every
// query, from the owner's name index when its chain has one, by walking the
// chain otherwise. Private to the component.
//
// A family describes itself with a traits class (see ga_find_by_name) and
// tells the index when the names or the order of a chain may have changed
// in a way the kernel's entity observer does not report
// (ga_index_note_changed). Everything else the index learns by itself:
//
// An owner gets an index once walks of its chain have visited at least
// ga_name_index_threshold attributes of one family; short chains keep the
// walk. The index is a table of the names of the chain's attributes of both
// families, each name with its first attribute in chain order (and, for a
// name that repeats, a list of all its attributes in chain order). It lives
// in kora_new blocks, and is released with its last attribute, with its
// owner and at unload.
//
// An owner with an index is observed (kernel/entity.hxx): an attribute
// taken out of the chain leaves the index at once; one linked at the end is
// taken up by the next find; one linked anywhere else, a rename or a step
// of the history makes the next find rebuild the index from the chain. An
// attribute destroyed has left its chain before, so no index holds it. An
// allocation that fails while the index grows drops the owner's index and
// the find walks instead: a find never fails for lack of memory.
#pragma once

#include <cstddef>

#include "core/ga_text.hxx"
#include "kernel/entity.hxx"

// Chains on which a walk visits fewer attributes of one family than this
// keep the walk. A build with GA_NAME_INDEX_THRESHOLD=0 indexes every chain.
#ifndef GA_NAME_INDEX_THRESHOLD
#define GA_NAME_INDEX_THRESHOLD 24
#endif
constexpr long ga_name_index_threshold = GA_NAME_INDEX_THRESHOLD;

// A family of named attributes as the index sees it: the generic family
// (ATTRIB_GEN_NAME and below; a null name matches only an unnamed
// attribute) and the named family (NAMED_ATTRIB and below; a null name
// matches every attribute). Each family defines one, constant from load to
// unload. The index calls its functions only off the usual path of a find:
// to take attributes up and to tell whether an entity handed in is one of
// the family's attributes.
struct ga_name_family {
  int slot;              // 0 or 1: the family's place in every index
  int (*level2_type)();  // the type numbers at levels 2 and 3 that the
  int (*level3_type)();  // family's walk searches for
  bool null_matches_all;
  const char* (*name_of)(const ATTRIB* attrib);
  bool (*is_member)(const ENTITY* entity);
};

// Where a find starts.
enum class ga_find_from {
  head,   // the head of the entity's own chain
  after,  // after the entity, an attribute of the family, in its owner's chain
  either  // after the entity when it is an attribute of the family, else the head
};

// One find: what is asked, and once the index has looked, where the answer
// is to be walked for when it could not give it.
struct ga_name_query {
  const ENTITY* entity;
  ga_find_from from;
  ga_text_key key;
};

// The index's side of a find: true with the answer in `result` (null: none)
// when the owner's index can give it; false when the finder walks. Then
// `q.from` is head or after when the index found out which. Out of line.
bool ga_index_answer(const ga_name_family& family, ga_name_query& q, ATTRIB*& result);

// Told by a finder that walked: it visited `visited` attributes of `family`
// in `owner`'s chain, from its head or (`continuing`) after an attribute.
// Builds the owner's index when the walks reach the threshold. Out of line.
void ga_index_note_walk(const ga_name_family& family, const ENTITY* owner, long visited,
                        bool continuing);

// The traits of a family, for ga_find_by_name, from its root class X (with
// the accessor name() and the test has_name(const ga_text_key&)), `Types`
// (whose level2() and level3() give the type numbers its walk searches for:
// a kernel's numbers are read where they are, as an address of the kernel's
// data is no constant on every platform), its slot, its rule for a null
// name, and its class test is_X.
template <class X, class Types, int Slot, bool NullMatchesAll, int (*IsX)(const ENTITY*)>
struct ga_name_family_of {
  static const char* name_of(const ATTRIB* a) { return static_cast<const X*>(a)->name(); }
  static bool is_member(const ENTITY* e) { return IsX(e) != 0; }
  static bool has_name(const ATTRIB* a, const ga_text_key& key) {
    return static_cast<const X*>(a)->has_name(key);
  }
  static constexpr ga_name_family family = {Slot,           &Types::level2, &Types::level3,
                                            NullMatchesAll, &name_of,       &is_member};
};

// The walk of a find the index could not answer: the kernel's find_attrib
// and find_next_attrib with the family's type numbers, the family's name
// test inlined. Tells the index how far it went. Out of line, so that the
// find that the index answers stays short.
template <class Family>
[[gnu::noinline]] ATTRIB* ga_walk_by_name(const ga_name_query& q) {
  constexpr const ga_name_family& family = Family::family;
  bool const continuing =
      q.from == ga_find_from::after ||
      (q.from == ga_find_from::either && family.is_member(q.entity));
  int const level2 = family.level2_type(), level3 = family.level3_type();
  const ENTITY* const owner =
      continuing ? static_cast<const ATTRIB*>(q.entity)->entity() : q.entity;
  ATTRIB* a = continuing
                  ? find_next_attrib(static_cast<const ATTRIB*>(q.entity), level2, level3, -1, -1)
                  : find_attrib(q.entity, level2, level3, -1, -1);
  // A copy of the key that no other code can reach stays in registers
  // across the kernel's calls.
  ga_text_key const key = q.key;
  bool const any = family.null_matches_all && key.is_null();
  long visited = 0;
  for (; a != nullptr; a = find_next_attrib(a, level2, level3, -1, -1)) {
    ++visited;
    if (any || Family::has_name(a, key)) break;
  }
  ga_index_note_walk(family, owner, visited, continuing);
  return a;
}

// The find by name of a family: the first attribute of the family whose name
// matches `name` under the family's rule, from where `from` says, or null
// (also for a null entity). `Family` supplies
//   static constexpr ga_name_family family;  its description, as above;
//   static bool has_name(const ATTRIB*, const ga_text_key&);  its name test.
// The name's key is made once, for the index and the walk alike.
template <class Family>
[[gnu::always_inline]] inline ATTRIB* ga_find_by_name(const ENTITY* entity, const char* name,
                                                      ga_find_from from) {
  if (entity == nullptr) return nullptr;
  ga_name_query q{entity, from, ga_text_key(name)};
  ATTRIB* found = nullptr;
  if (ga_index_answer(Family::family, q, found)) return found;
  return ga_walk_by_name<Family>(q);
}

// The order or the names of `owner`'s attributes may have changed in a way
// the index cannot follow: its next answer rebuilds it first.
void ga_index_note_changed(const ENTITY* owner);

// For tests: how many owners have an index, how many attributes they hold
// in all, the bytes of their blocks, and how often an index was built or
// rebuilt from its chain. Not exported: the tests that read it link the
// component's static copy.
struct ga_index_counters {
  long indexes;
  long attributes;
  long bytes;
  long builds;
};
ga_index_counters ga_index_counters_now();
