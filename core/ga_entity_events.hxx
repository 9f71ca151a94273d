// The component's side of the kernel's entity observer: one observer for
// the whole component, which hands every event to the listeners that the
// component's side structures (the name index, the references) put in
// their slots. Private to the component. Not thread-safe.
#pragma once

#include "kernel/kernel.hxx"

enum ga_event_listener {
  ga_listener_name_index = 0,
  ga_listener_references = 1,
  ga_listener_count
};

// Puts `fn` in `slot` (null: empties it). The first listener installs the
// component's observer with the kernel; the teardown added to the at-exit
// list then (labelled with `unit`) puts the observer before it back.
void ga_events_listen(ga_event_listener slot, entity_observer_fn fn, const char* unit);

// Marks `entity` as observed, so that its listeners hear of it.
inline void ga_events_observe(ENTITY* entity) { observe_entity(entity); }
