// The component loader's internal state and the seams tests drive it by.
#pragma once

typedef int (*ga_hook)();
typedef void (*ga_error_hook)(int code);
typedef void* (*ga_library_loader)(const char* file_name);
typedef int (*ga_library_releaser)(void* handle);

// Error hook codes.
const int GA_ERROR_MESSAGES_NOT_LOADED = 1;
const int GA_ERROR_MESSAGES_NOT_RELEASED = 3;

struct ga_loader_state {
  ga_hook pre_attach;
  ga_hook post_attach;
  ga_hook pre_detach;
  ga_hook post_detach;
  ga_error_hook error_hook;
  int attach_pending;
  int detach_pending;
  int messages_initialised;
  // How the message library is loaded and released.
  ga_library_loader load_library;
  ga_library_releaser release_library;
};

extern ga_loader_state ga_loader;

// Puts every slot, flag and platform function back to its value at load.
void ga_loader_reset();

// The file name of the message library, as loaded: beside the component.
const char* ga_message_library_path();
