// Loading and unloading the component, and the message initialisation.
//
// The platform's loader calls GADllEntryPoint with reason 1 when the
// component is attached to a process and 0 when it is detached. Attach runs
// the runtime start-up (every class unit's static objects, in unit order)
// and then GAinitialize_err_mess, which loads the message resource library
// "msgzub2.dll" for a moment and hands its module handle to every entry of
// GAmessageInitList. Detach destroys the static objects in reverse order.
#pragma once

#include "core/ga_export.hxx"
#include "kernel/api.hxx"

// Reasons the loader passes.
enum ga_load_reason {
  GA_PROCESS_DETACH = 0,
  GA_PROCESS_ATTACH = 1,
  GA_THREAD_ATTACH = 2,
  GA_THREAD_DETACH = 3
};

// Nonzero on success. Each of attach and detach runs at most once to its
// end; a repeated notification, or a thread notification, returns 1. An
// attach that fails after the runtime start-up shuts it down again, so that
// it can be retried.
extern "C" GA_API int GADllEntryPoint(void* module, unsigned long reason, void* reserved);

// Loads the message library, gives its handle to each entry's callback (in
// list order, clearing each entry's callback), and releases it. 1 when the
// messages are initialised (then and on every later call), 0 on failure.
extern "C" GA_API int GAinitialize_err_mess();

// Head of the list of message initialisers. Entries come from outside the
// component; each callback runs at most once, while the library is loaded.
extern "C" GA_API koraMessageInit* GAmessageInitList;
