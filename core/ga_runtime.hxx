// The component's runtime start-up and shut-down: its own at-exit list, onto
// which the units' static initialisation adds the destruction of what it
// builds, and which shut-down runs last first.
#pragma once

// Adds a destruction to the at-exit list; `unit` and `what` label it for
// the teardown log.
void ga_atexit_add(void (*destroy)(), const char* unit, const char* what);

// Creates the at-exit list and runs `run_units` (the units' static
// initialisation, in unit order). False when the list cannot be created.
// After a completed start-up that has not been shut down, does nothing and
// returns true.
bool ga_runtime_startup(void (*run_units)());

// Runs the at-exit list from the last entry added to the first and releases
// it. False when no start-up has completed.
bool ga_runtime_shutdown();

// Labels of the destructions run by the last shut-down, in the order they
// ran ("unit what"), for tests; null past the end.
const char* ga_teardown_log_entry(int index);
