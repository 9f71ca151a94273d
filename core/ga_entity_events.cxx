/*
 * Fans kernel entity events out to a fixed array of slots, hooking in at the first non-null
 * listener and chaining to the observer it displaced.
 */
#include "core/ga_entity_events.hxx"

#include "core/ga_runtime.hxx"

namespace {

entity_observer_fn listeners[ga_listener_count] = {};
entity_observer_fn observer_before = nullptr;
bool installed = false;

void dispatch(int event, ENTITY* entity, ATTRIB* attrib) {
  for (entity_observer_fn fn : listeners) {
    if (fn != nullptr) fn(event, entity, attrib);
  }
  // A host application may observe entities too.
  if (observer_before != nullptr) observer_before(event, entity, attrib);
}

void uninstall() {
  set_entity_observer(observer_before);
  observer_before = nullptr;
  for (entity_observer_fn& fn : listeners) fn = nullptr;
  // Lets a later listener hook in and register the teardown again.
  installed = false;
}

}  // namespace

void ga_events_listen(ga_event_listener slot, entity_observer_fn fn, const char* unit) {
  listeners[slot] = fn;
  // Installing twice would save dispatch as its own predecessor, and it would then call itself
  // without end.
  if (installed || fn == nullptr) return;
  observer_before = set_entity_observer(dispatch);
  installed = true;
  ga_atexit_add(uninstall, unit, "entity observer");
}
