// Counted start-up and shut-down of the component.
//
// Start the component before using it and stop it once per start. The first
// start also starts the kernel; the last stop stops it. Several users in one
// process may each start and stop it. Calls come from one thread at a time.
#pragma once

#include "core/ga_export.hxx"
#include "kernel/api.hxx"

// Starts the component. Nonzero when the kernel started; once a kernel
// start has failed, every later start returns 0 for the life of the process.
GA_API int initialize_generic_attributes();
// Stops the component. 0 when there was no start to match, or when the
// last stop could not stop the kernel.
GA_API int terminate_generic_attributes();

// The same, inside the API entry frame: a failure is reported as the error
// number of message 0 of kernel_api_errmod.
GA_API outcome api_initialize_generic_attributes();
GA_API outcome api_terminate_generic_attributes();
