// The side-by-side benchmark of the component and Open CASCADE's
// application framework (OCAF): both sides save and copy one object that
// carries n named integers, in one process and one run, so that the ratios
// of the report compare like with like on the same machine.
//
// The two sides live in separate translation units: OCAF's headers and the
// kernel's headers both declare many global names, and neither side needs
// the other's.
#pragma once

// Registration of each side's benchmarks; main calls both before it runs any.
void register_component_peer_benchmarks();
void register_ocaf_peer_benchmarks();
