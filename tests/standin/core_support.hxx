// Helpers of the kernel core tests: probes on an owner, a checked walk of
// an attribute chain, and a way to run code under an error mark of the
// test's own. The probe class and the live-block fixture are the shared
// ones of tests/support/.
#pragma once

#include <string>
#include <vector>

#include "generic/attrib_generic.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"
#include "tests/support/probe_attrib.hxx"

// Runs `body` with an error mark of its own armed; the kernel error it
// raised, or 0.
int run_catching(void (*body)(void* context), void* context);

// The attributes of an entity's chain, first to last, checking on the way
// that every link agrees with its neighbours and with the owner.
std::vector<ATTRIB*> chain_of(const ENTITY* owner);

// `n` new probes on `owner`, tagged 0 to n - 1, in chain order.
std::vector<ATTRIB*> add_probes(ENTITY* owner, int n);
