// The kernel's API, error and message services.
//
// Kernel errors are raised with sys_error and travel by longjmp to the jump
// buffer of the current error_mark. Code that arms a mark keeps no object
// with a non-trivial destructor alive in the frames an error may jump over.
// The levels and the mark are process-wide and unlocked: one thread drives
// the kernel at a time.
#pragma once

#include <csetjmp>

#include "kernel_export.hxx"

// Result of an API call: an error number (0 for success) and a second word.
struct outcome {
  int error_number;
  int second_word;

  outcome() : error_number(0), second_word(0) {}
  explicit outcome(int err, int second = 0) : error_number(err), second_word(second) {}
  bool ok() const { return error_number == 0; }
  int error_num() const { return error_number; }
};

// The current return point for kernel errors.
struct error_save {
  int flag;                 // nonzero while a return point is armed
  jmp_buf buffer;
  const char* file;
  int line;
  // The kernel's own part.
  int kernel_depth;
  void* kernel_state;
};

extern KERNEL_API error_save error_mark;

KERNEL_API void error_begin();
KERNEL_API void error_end();
KERNEL_API void error_harden();
KERNEL_API void error_soften();

// Raises kernel error `err` (never 0): jumps to the current mark. With no
// mark armed, prints the error's text and aborts.
[[noreturn]] KERNEL_API void sys_error(int err);
// Text of a kernel error number, including the detail of the last raise of
// that number (such as the record a save file was refused at).
KERNEL_API const char* find_err_mess(int err);

// Error numbers of the kernel.
enum kernel_error {
  KERNEL_NO_MEMORY = 1001,      // an allocation failed
  KERNEL_NULL_ENTITY = 1002,    // an entity argument is null
  KERNEL_BAD_SAVE_FILE = 1003,  // a save file is malformed
  KERNEL_SAVE_FAILED = 1004,    // a model cannot be written
  KERNEL_BAD_ARGUMENT = 1005,   // an argument is out of range
  KERNEL_NO_HISTORY = 1006,     // nothing to undo or redo
  KERNEL_PLATFORM_EXCEPTION = 1007,  // a platform exception was raised
  KERNEL_FILE_ERROR = 1008,     // a file cannot be opened, read or written
  KERNEL_API_FAILED = 1009      // the kernel API is not started or failed
};

extern KERNEL_API long _api_nesting_level;
extern KERNEL_API long _global_api_level;
extern KERNEL_API unsigned long _stklim_stackbase;

// Bulletin-board scope of one API call. The outermost pair brackets the
// call: a failed outcome at api_bb_end rolls back and discards what the call
// changed. api_bb_end may change the outcome.
KERNEL_API void api_bb_begin(int flag);
KERNEL_API void api_bb_end(outcome& result, int flag);
// Tells the bulletin board that the body of the current call succeeded.
KERNEL_API void update_from_bb();

// Scope object of an API call.
class KERNEL_API venloApiMacroChecker {
 public:
  venloApiMacroChecker();
  ~venloApiMacroChecker();
  venloApiMacroChecker(const venloApiMacroChecker&) = delete;
  venloApiMacroChecker& operator=(const venloApiMacroChecker&) = delete;
};

KERNEL_API void KORAExceptionCheck(const char* where);

// What the kernel's translator throws for a platform exception.
struct KORA_C_Exception {
  unsigned int code;
  void* record;
};

// Translator of platform exceptions: throws a KORA_C_Exception.
KERNEL_API void kora_exception_translator(unsigned int code, void* record);
// Turns a platform exception's code into a kernel error.
KERNEL_API void processMSVCException(unsigned int code);

// A module of numbered messages.
class KERNEL_API message_module {
 public:
  message_module(const char* name, int first_code, int count)
      : name_(name), first_code_(first_code), count_(count) {}
  // The error number of message `index` of this module.
  int message_code(int index) const;
  const char* name() const { return name_; }

 private:
  const char* name_;
  int first_code_;
  int count_;
};

// The kernel API's messages; message 0: the kernel API is not available.
extern KERNEL_API message_module kernel_api_errmod;

// Start and stop the kernel. The lowest bit of the result is set on success.
KERNEL_API int initialize_kernel();
KERNEL_API int terminate_kernel();

// Tells the user that the message resource file is missing.
KERNEL_API void missingResourceFileMessageBox();

// An entry of a message-initialisation list.
struct koraMessageInit {
  koraMessageInit* next;
  void (*callback)(void* module_handle);
};
