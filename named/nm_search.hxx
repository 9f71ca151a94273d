// Shared parts of the named family's add, remove and find functions. Private
// to the component; not part of its interface.
#pragma once

#include <cassert>

#include "core/ga_api_frame.hxx"
#include "kernel/api.hxx"
#include "named/nm_attr.hxx"

// Raises KERNEL_NULL_ENTITY when an add is handed no owner, so that it
// creates nothing instead of an attribute that nothing can reach, and
// KERNEL_BAD_ARGUMENT when the owner, or an entity it hangs on, has left
// the model (the kernel would leave the new attribute unattached), before
// anything is allocated.
inline void ga_require_owner(const ENTITY* entity) {
  if (entity == nullptr) sys_error(KERNEL_NULL_ENTITY);
  for (const ENTITY* e = entity; e != nullptr; e = e->owner()) {
    if (!e->is_alive()) sys_error(KERNEL_BAD_ARGUMENT);
  }
}

// The first attribute of that name, searching from `entity` as
// find_named_attribute does, for which `matches(attribute)` holds; null
// when there is none. `matches` is the class test and value test of one
// value class. Each attribute that fails becomes the cursor of the next
// search, so the work is linear in the chain.
template <class Match>
NAMED_ATTRIB* ga_find_matching(ENTITY* entity, const char* name, const Match& matches) {
  for (NAMED_ATTRIB* found = find_named_attribute(entity, name); found != nullptr;
       found = find_named_attribute(found, name)) {
    if (matches(found)) return found;
  }
  return nullptr;
}

// Loses every attribute that ga_find_matching would find one after the
// other. A lost attribute is never a cursor: the search resumes after the
// last attribute kept, or from `entity` while none has been kept.
// REQUIRES: runs inside the API entry frame (lose() may raise); it holds
// nothing that needs destruction.
template <class Match>
void ga_remove_matching(ENTITY* entity, const char* name, const Match& matches) {
  assert(_api_nesting_level > 0);
  const ENTITY* cursor = entity;
  NAMED_ATTRIB* found = find_named_attribute(cursor, name);
  while (found != nullptr) {
    if (matches(found)) {
      found->lose();
    } else {
      cursor = found;
    }
    found = find_named_attribute(cursor, name);
  }
}

// The find, add and remove functions of one value class, written once. Each
// exported function forwards to one of them in a line; `holds(attribute,
// value)` is the class's value test (class test included). The find takes
// it as a template argument, so that the test is inlined into the find. The
// add and the remove are macros, so that the API entry frame opens in the
// exported function itself and records that function's unit and line.
template <auto holds, class Value>
NAMED_ATTRIB* ga_find_valued(ENTITY* entity, const char* name, const Value& value) {
  return ga_find_matching(entity, name,
                          [&value](const NAMED_ATTRIB* a) { return holds(a, value); });
}

// The body of an add: the owner's check, then the attribute X made by its
// constructor, which attaches it.
template <class X, class... Values>
void ga_add_new(ENTITY* entity, const char* name, const Values&... values) {
  ga_require_owner(entity);
  new X(entity, name, values...);
}

#define GA_ADD_VALUED(X, entity, name, value) \
  GA_API_FRAME_HERE([&](outcome&) { ga_add_new<X>(entity, name, value); })
#define GA_REMOVE_VALUED(entity, name, value, holds)                                   \
  GA_API_FRAME_HERE([&](outcome&) {                                                         \
    ga_remove_matching(entity, name, [&](const NAMED_ATTRIB* a) { return holds(a, value); }); \
  })
