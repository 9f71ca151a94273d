// The class units of the component in their fixed order of static
// initialisation.
#pragma once

// Runs every unit's static initialisation, in unit order.
void ga_run_unit_initialisers();
