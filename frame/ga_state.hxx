// The component's start-up state, shared by ga_init and ga_term.
#pragma once

// Starts not yet matched by a stop.
extern int ga_use_count;
// Logical result of starting the kernel; never set back to 1 once it is 0.
extern int ga_start_flag;
