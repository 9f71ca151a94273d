// The name index: finds by name on long attribute chains in constant average
// time, with the answers of the plain chain walk. Private to the component.
//
// An owner gets an index once a walk of its chain has visited at least
// ga_name_index_threshold attributes of one family; short chains keep the
// walk. The index of an owner holds one node for each attribute of the two
// name families in its chain: per name a list in chain order, per family a
// list of all its attributes in chain order, and a table from attribute to
// node for continuation. Everything lives in kora_new blocks and is released
// when the last node goes and at unload.
//
// An owner with an index is observed (kernel/entity.hxx), and the index
// hears of every change of its chain: an attribute taken out of the chain
// loses its node at once; one linked anywhere but at the end (the kernel
// does not promise the end, and the history links an attribute back at its
// old place) makes the next answer rebuild the index from the chain; the
// destruction of the owner releases its index, so that no index outlives
// its owner and none is inherited by an entity made at the same address.
// Before it answers, the index takes up the attributes linked at the end
// of the chain since it last looked; an attribute met twice, a rename or a
// step of the history makes it rebuild from the chain. An allocation that fails while the index
// grows drops the owner's index and the finder walks instead: a find never fails for lack of
// memory.
#pragma once

#include <cstddef>

class ENTITY;
class ATTRIB;
class ga_text_key;

// A family of named attributes as its finders see it: the generic family
// (ATTRIB_GEN_NAME and below; a null name matches only an unnamed
// attribute) and the named family (NAMED_ATTRIB and below; a null name
// matches every attribute). Each family defines one, constant from load to
// unload; an index learns a family from the first find that hands it over.
struct ga_name_family {
  int slot;               // 0 or 1: the family's place in every index
  const int* level2_type;  // the type numbers at levels 2 and 3 that the
  const int* level3_type;  // family's walk searches for
  const char* (*name_of)(const ATTRIB* attrib);
  // True when the attribute's name is the key's text (both null included).
  bool (*has_name)(const ATTRIB* attrib, const ga_text_key& key);
  bool null_matches_all;
};

// Chains on which a walk visits fewer attributes of one family than this
// keep the walk. A build with GA_NAME_INDEX_THRESHOLD=0 indexes every chain.
#ifndef GA_NAME_INDEX_THRESHOLD
#define GA_NAME_INDEX_THRESHOLD 24
#endif
constexpr long ga_name_index_threshold = GA_NAME_INDEX_THRESHOLD;

// The answer of an indexed find.
enum class ga_index_answer {
  walk,   // the owner has no usable index: the caller walks
  found,  // `result` is the answer (null when there is none)
};

// The first attribute of `family` in `owner`'s chain whose name matches
// `name` under the family's rule.
ga_index_answer ga_index_find_first(const ENTITY* owner, const ga_name_family& family,
                                    const char* name, ATTRIB*& result);

// The owner whose index was looked up last (null: none).
extern const ENTITY* ga_index_last_owner;

bool ga_index_quick_first_of_last(const ENTITY* owner, const ga_name_family& family,
                                  const char* name, ATTRIB*& result);

// The answer of ga_index_find_first when it can be given at once: `owner`
// is the owner asked about last, the family's finder has asked it in the
// first form before (so a finder whose form depends on the owner's class
// may skip that test), and its index holds the answer without work. False:
// the finder goes its usual way. Inline, so that a find on a chain without
// an index pays one comparison for it.
inline bool ga_index_quick_first(const ENTITY* owner, const ga_name_family& family,
                                 const char* name, ATTRIB*& result) {
  return owner == ga_index_last_owner && owner != nullptr &&
         ga_index_quick_first_of_last(owner, family, name, result);
}

// The first such attribute after `after` in its owner's chain. `after` is an
// attribute of `family`.
ga_index_answer ga_index_find_next(const ATTRIB* after, const ga_name_family& family,
                                   const char* name, ATTRIB*& result);

// Told by a finder that walked: it visited `visited` attributes of one family
// in `owner`'s chain, from its head or (`continuing`) after an attribute.
// Builds the owner's index when the walk from the head and the
// continuations after it reach the threshold.
void ga_index_note_walk(const ENTITY* owner, long visited, bool continuing);

// The order or the names of `owner`'s attributes may have changed in a way
// the index cannot follow: its next answer rebuilds it first.
void ga_index_note_changed(const ENTITY* owner);

// `attrib` is being destroyed: the index lets go of it.
void ga_index_forget(const ATTRIB* attrib);

// Releases every index (at unload).
void ga_index_release_all();

// The index's start-up at load: it starts empty, and its release is added
// to the at-exit list.
void ga_name_index_unit_init();

// For tests: how many owners have an index, how many nodes they hold in
// all, and how often an index was built or rebuilt from its chain. Not
// exported: the tests that read it link the component's static copy.
struct ga_index_counters {
  long indexes;
  long nodes;
  long builds;
};
ga_index_counters ga_index_counters_now();
