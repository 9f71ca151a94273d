// Kernel errors and messages, the API levels and bulletin-board scopes, the
// kernel's own API frame, start and stop, and the trace and counters that
// tests read.
#include "kernel/api.hxx"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

// Where a raised error lands: jump goes to the buffer when flag is nonzero and aborts the process
// when it is 0, as it is at start. kernel_api_call saves and restores the whole mark, which lets
// frames nest.
error_save error_mark = {};
long _api_nesting_level = 0;
long _global_api_level = 0;
unsigned long _stklim_stackbase = 0;

message_module kernel_api_errmod("kernel_api", 1100, 1);

namespace {

// ---------------------------------------------------------------------------
// Trace and counters of the frame-related services.

// Trace names of the services, in the order of kernel_service.
const char* const service_names[] = {
    "error_begin",   "error_end",          "error_harden",  "error_soften",
    "api_bb_begin",  "api_bb_end",         "update_from_bb", "KORAExceptionCheck",
    "checker_begin", "checker_end",        "set_translator", "processMSVCException",
};
// Catches a missing or surplus name but not two swapped ones; the order must be kept by hand,
// since the enum value is the index.
static_assert(sizeof(service_names) / sizeof(service_names[0]) == KERNEL_SERVICE_COUNT,
              "one trace name for every kernel service");
const int service_count = KERNEL_SERVICE_COUNT;
long service_counts[service_count] = {};

bool trace_running = false;
char* trace_text = nullptr;  // malloc'd; owned here for the whole process
size_t trace_length = 0;
size_t trace_capacity = 0;

void trace_append(const char* entry) {
  // Counts the separating space, which the first entry does not get. With "error_begin" (11) held,
  // "error_end" adds 1 + 9 = 10, and 11 + 10 + 1 = 22 bytes must fit, the last for the NUL.
  size_t add = std::strlen(entry) + (trace_length > 0 ? 1 : 0);
  if (trace_length + add + 1 > trace_capacity) {
    // Doubles from 256 until the text fits: a need of 600 bytes gives 1024.
    size_t capacity = trace_capacity == 0 ? 256 : trace_capacity;
    while (trace_length + add + 1 > capacity) capacity *= 2;
    char* grown = static_cast<char*>(std::realloc(trace_text, capacity));
    if (grown == nullptr) {
      std::fprintf(stderr, "kernel: out of memory growing the call trace\n");
      std::abort();
    }
    trace_text = grown;
    trace_capacity = capacity;
  }
  // The space overwrites the old NUL; the strcpy below writes a new one, which trace_length leaves
  // out.
  if (trace_length > 0) trace_text[trace_length++] = ' ';
  std::strcpy(trace_text + trace_length, entry);
  trace_length += std::strlen(entry);
}

// ---------------------------------------------------------------------------
// Error texts.

struct message_entry {
  int code;
  const char* text;
};
const message_entry messages[] = {
    {KERNEL_NO_MEMORY, "out of memory"},
    {KERNEL_NULL_ENTITY, "an entity argument is null"},
    {KERNEL_BAD_SAVE_FILE, "save file is malformed"},
    {KERNEL_SAVE_FAILED, "the model cannot be saved"},
    {KERNEL_BAD_ARGUMENT, "an argument is out of range"},
    {KERNEL_NO_HISTORY, "there is nothing to undo or redo"},
    {KERNEL_PLATFORM_EXCEPTION, "a platform exception was raised"},
    {KERNEL_FILE_ERROR, "a file cannot be opened, read or written"},
    {KERNEL_API_FAILED, "the kernel API is not started or has failed"},
    {1100, "the kernel API is not available"},  // kernel_api_errmod, message 0
};

// The detail text of the last raise that gave one, and its error number.
int detail_error = 0;
char detail_text[512];
// Holds a full detail plus 128 bytes for the fixed text and the separator. It is shared by all
// calls of find_err_mess, so a composed message lasts only until the next one is composed.
char message_text[sizeof(detail_text) + 128];

int error_depth = 0;
int harden_depth = 0;

// ---------------------------------------------------------------------------
// Start and stop, and the other seams.

int initialize_result = 1;
int terminate_result = 1;
int initialize_calls = 0;
int terminate_calls = 0;
bool platform_exception_returns = false;
int missing_resource_calls = 0;
char missing_resource_detail[512];

[[noreturn]] void jump(int err) {
  if (error_mark.flag == 0) {
    std::fprintf(stderr, "kernel: unhandled kernel error %d: %s\n", err, find_err_mess(err));
    std::abort();
  }
  // err must not be 0, because longjmp would deliver it to setjmp as 1. The frames left behind are
  // not unwound as by an exception, so code between the raise and the mark must not rely on
  // destructors.
  std::longjmp(error_mark.buffer, err);
}

}  // namespace

namespace {

// The trace is off in all but a few tests: its entry is kept out of the
// services' own code, so that a service that is counted and not traced
// needs no frame.
[[gnu::cold, gnu::noinline]] void trace_service(kernel_service service) {
  trace_append(service_names[service]);
}

}  // namespace

void kernel_service_note(kernel_service service) {
  ++service_counts[service];
  if (__builtin_expect(trace_running, false)) trace_service(service);
}

// Empties the text but keeps its buffer for reuse. The service counts are not reset, so a test has
// to compare them before and after.
void kernel_trace_start() {
  trace_length = 0;
  if (trace_text != nullptr) trace_text[0] = '\0';
  trace_running = true;
}

void kernel_trace_stop() { trace_running = false; }

// The pointer is into the live buffer: a later append may move it, and a new start empties it.
const char* kernel_trace_text() { return trace_text != nullptr ? trace_text : ""; }

void kernel_trace_note(const char* entry) {
  if (trace_running && entry != nullptr) trace_append(entry);
}

// An unknown name gives 0, the same as a service that was not called yet.
long kernel_service_calls(const char* service) {
  if (service == nullptr) return 0;
  for (int i = 0; i < service_count; ++i) {
    if (std::strcmp(service_names[i], service) == 0) return service_counts[i];
  }
  return 0;
}

// ---------------------------------------------------------------------------

// Each of these services counts itself last, so that its trace entry, when
// the trace runs, is a tail call.
void error_begin() {
  ++error_depth;
  kernel_service_note(SERVICE_ERROR_BEGIN);
}

void error_end() {
  if (error_depth > 0) --error_depth;
  kernel_service_note(SERVICE_ERROR_END);
}

void error_harden() {
  ++harden_depth;
  kernel_service_note(SERVICE_ERROR_HARDEN);
}

void error_soften() {
  if (harden_depth > 0) --harden_depth;
  kernel_service_note(SERVICE_ERROR_SOFTEN);
}

void sys_error(int err) {
  if (err == 0) {
    std::fprintf(stderr, "kernel: sys_error called with error number 0\n");
    std::abort();
  }
  // This raise has no detail of its own. Without the reset, the text of an earlier raise with the
  // same number would be appended to this error's message.
  if (detail_error == err) detail_error = 0;
  jump(err);
}

namespace {

void set_detail(int err, const char* format, std::va_list args) {
  std::vsnprintf(detail_text, sizeof detail_text, format, args);
  detail_error = err;
}

}  // namespace

// Stores the detail without raising. To keep it, raise with kernel_raise_again, since sys_error
// discards a detail for the same number.
void kernel_note_detail(int err, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  set_detail(err, format, args);
  va_end(args);
}

void kernel_raise(int err, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  set_detail(err, format, args);
  va_end(args);
  jump(err);
}

void kernel_raise_again(int err) { jump(err); }

const char* find_err_mess(int err) {
  const char* text = nullptr;
  for (const message_entry& m : messages) {
    if (m.code == err) text = m.text;
  }
  if (text == nullptr) {
    std::snprintf(message_text, sizeof message_text, "unknown kernel error %d", err);
    return message_text;
  }
  // A detail is used only when it belongs to this number. After processMSVCException(0x15), the
  // message reads "a platform exception was raised: exception code 0x00000015".
  if (detail_error != err || detail_text[0] == '\0') return text;
  std::snprintf(message_text, sizeof message_text, "%s: %s", text, detail_text);
  return message_text;
}

int message_module::message_code(int index) const { return first_code_ + index; }

// ---------------------------------------------------------------------------

void api_bb_begin(int) {
  kernel_service_note(SERVICE_API_BB_BEGIN);
  history_scope_begin();
}

void api_bb_end(outcome& result, int) {
  bool const failed = !result.ok();
  kernel_service_note(SERVICE_API_BB_END);
  history_scope_end(failed);
}

void update_from_bb() { kernel_service_note(SERVICE_UPDATE_FROM_BB); }

venloApiMacroChecker::venloApiMacroChecker() { kernel_service_note(SERVICE_CHECKER_BEGIN); }
venloApiMacroChecker::~venloApiMacroChecker() { kernel_service_note(SERVICE_CHECKER_END); }

void KORAExceptionCheck(const char*) { kernel_service_note(SERVICE_KORA_EXCEPTION_CHECK); }

// Turns a platform exception into a C++ one, so that the catch in kernel_escape::run can hold it.
void kora_exception_translator(unsigned int code, void* record) {
  throw KORA_C_Exception{code, record};
}

void processMSVCException(unsigned int code) {
  kernel_service_note(SERVICE_PROCESS_MSVC_EXCEPTION);
  // Only the test seam makes this function return; otherwise it raises and control goes to the
  // current error mark.
  if (platform_exception_returns) return;
  kernel_raise(KERNEL_PLATFORM_EXCEPTION, "exception code 0x%08x", code);
}

static_assert(sizeof(std::exception_ptr) <= sizeof(void*) &&
                  alignof(std::exception_ptr) <= alignof(void*),
              "a kernel_escape holds one exception_ptr");

// Returns false after storing an exception, and the caller must then call rethrow once. A kernel
// error in body leaves by longjmp, so run does not return at all.
bool kernel_escape::run(void (*body)(void* context), void* context) {
  try {
    body(context);
  } catch (...) {
    new (storage_) std::exception_ptr(std::current_exception());
#ifndef NDEBUG
    kept_ = true;
#endif
    return false;
  }
  return true;
}

void kernel_escape::rethrow() {
#ifndef NDEBUG
  assert(kept_);
  kept_ = false;
#endif
  // storage_ is raw memory in which run built the object, hence the launder.
  std::exception_ptr* kept = std::launder(reinterpret_cast<std::exception_ptr*>(storage_));
  std::exception_ptr escaped = std::move(*kept);
  // The stored pointer is destroyed by hand before the throw, because rethrow_exception does not
  // return and nothing else would release it.
  kept->~exception_ptr();
  std::rethrow_exception(std::move(escaped));
}

namespace {

// A body run with the kernel's translator installed: a platform exception
// that reaches here (a fault in code the body ran, or one raised through
// platform_raise_exception, that nothing nearer handed on) is kept and the
// handler left, so that processMSVCException can raise outside it.
struct translated_body {
  void (*body)(void* context);
  void* context;
  bool faulted;
  unsigned int code;
};

void run_translated(void* context) {
  translated_body& t = *static_cast<translated_body*>(context);
  try {
    t.body(t.context);
  } catch (KORA_C_Exception caught) {
    t.faulted = true;
    t.code = caught.code;
  }
}

}  // namespace

// Every api_ function of the kernel runs here, so each of them translates
// platform exceptions for the time of its body, whatever the application
// installed: the thread's translator is the kernel's until the call ends.
outcome kernel_api_call(void (*body)(void* context), void* context) {
  api_bb_begin(1);
  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  platform_translator const kept_translator = kernel_swap_translator(kora_exception_translator);
  translated_body translated = {body, context, false, 0};
  // Read after a jump back: kept in memory.
  volatile bool finished = true;
  int err = setjmp(error_mark.buffer);
  if (err == 0) {
    finished = escape.run(run_translated, &translated);
    // Its kernel error comes back to the return point above; when it
    // returns, the body ends as a success, as in the component's frame.
    if (finished && translated.faulted) processMSVCException(translated.code);
  }
  kernel_swap_translator(kept_translator);
  error_mark = saved;
  // An exception fails the call like a kernel error: what it changed is
  // rolled back before the exception goes on.
  outcome result = err != 0 ? outcome(err) : finished ? outcome() : outcome(KERNEL_API_FAILED);
  api_bb_end(result, 1);
  if (!finished) escape.rethrow();
  return result;
}

outcome api_application_call(void (*body)(void* context), void* context) {
  return kernel_api_call(body, context);
}

// ---------------------------------------------------------------------------

int initialize_kernel() {
  ++initialize_calls;
  return initialize_result;
}

int terminate_kernel() {
  ++terminate_calls;
  return terminate_result;
}

void kernel_set_initialize_result(int result) { initialize_result = result; }
void kernel_set_terminate_result(int result) { terminate_result = result; }
int kernel_initialize_calls() { return initialize_calls; }
int kernel_terminate_calls() { return terminate_calls; }

// Covers the start and stop seams only; the platform exception switch and the missing resource
// state keep their values.
void kernel_reset_start_seams() {
  initialize_result = 1;
  terminate_result = 1;
  initialize_calls = 0;
  terminate_calls = 0;
}

void kernel_set_platform_exception_returns(bool returns) {
  platform_exception_returns = returns;
}

void missingResourceFileMessageBox() {
  ++missing_resource_calls;
  const char* where =
      missing_resource_detail[0] != '\0' ? missing_resource_detail : "the library search path";
  std::fprintf(stderr,
               "kernel: the message resource library msgzub2 could not be loaded "
               "(looked for as %s), so the component that needs it is not loaded\n",
               where);
}

int kernel_missing_resource_calls() { return missing_resource_calls; }

// Null or an empty text brings back the general wording in the message; a text over 511 characters
// is cut.
void kernel_set_missing_resource_detail(const char* where) {
  if (where == nullptr) {
    missing_resource_detail[0] = '\0';
    return;
  }
  std::snprintf(missing_resource_detail, sizeof missing_resource_detail, "%s", where);
}
