// The API entry frame: the one frame in which every component function that
// returns an outcome runs its body.
//
// The frame enrols a call in the kernel's bulletin board and error
// machinery. It counts the call in _api_nesting_level and _global_api_level
// (the outermost call also records the stack base), saves the caller's
// error_mark and arms its own return point there, installs the kernel's
// translator of platform exceptions for the time of the body, tells the
// bulletin board when the body succeeded, and hands back the outcome. A
// kernel error raised by the body, or by anything it calls, ends the body
// and becomes the outcome's error number; a platform exception reaches the
// frame as KORA_C_Exception and is handed to processMSVCException. When the
// frame returns, the levels, the stack base and error_mark are the caller's
// again, and api_bb_end has rolled back what a failed call changed.
//
// The component's outcome functions use it through GA_API_FRAME_HERE, which
// opens the frame in the function itself and records the name of the source
// file that holds the function (the base name of __FILE__, "nmi_attr.cxx"
// for a function in named/nmi_attr.cxx, taken at compile time) and the line
// where the macro is written:
//
//   outcome api_do_something(ENTITY* e) {
//     return GA_API_FRAME_HERE([&](outcome& result) { ... });
//   }
//
// GA_API_FRAME records the same and runs the same frame in a function of
// its own, for callers whose own locals must not depend on the return point.
//
// Obligations of a body:
// - It may replace `result`; the frame starts it as success. A body that
//   leaves a non-zero error number in it fails the call without raising.
// - A kernel error leaves the body by longjmp: while anything the body calls
//   may raise one, the body keeps no object with a non-trivial destructor
//   alive (such objects would be jumped over, not destroyed).
// - An exception of any other type that leaves the body is not swallowed:
//   the frame first puts the kernel's state back as on any exit, closes the
//   bulletin board with a failed outcome (so the call's changes are rolled
//   back), and then lets the exception continue to the caller.
//
// Process-wide kernel state is used unlocked: calls come from one thread at
// a time. The translator of platform exceptions is the current thread's.
#pragma once

#include <cassert>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "core/ga_slot.hxx"
#include "kernel/api.hxx"
#include "kernel/platform.hxx"

// Offset of the base name within a path (the part after the last '/' or
// '\\').
constexpr std::size_t ga_base_name_offset(const char* path) {
  std::size_t offset = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') offset = i + 1;
  }
  return offset;
}

// The base name of the source file being compiled, fixed at compile time.
#define GA_SOURCE_FILE_NAME \
  (__FILE__ + std::integral_constant<std::size_t, ga_base_name_offset(__FILE__)>::value)

// How a guarded call ended.
enum class ga_call_end { normal, platform_exception, foreign_exception };

// Runs call() inside a region that catches every exception, and tells how
// it ended: a platform exception (KORA_C_Exception, which the kernel's
// translator throws for a fault) gives its code in `code`; an exception of
// either kind is kept in `caught` (constructed then only), so that the
// caller can throw it on. The handlers only record and return, so whatever
// the caller does next, which may raise a kernel error, runs after the
// handler has been left. The API frame and the custom actions both sort
// what leaves application code this way.
template <class Call>
ga_call_end ga_run_guarded(const Call& call, unsigned int& code,
                           ga_slot<std::exception_ptr>& caught) {
  try {
    call();
  } catch (KORA_C_Exception platform) {
    code = platform.code;
    caught.construct(std::current_exception());
    return ga_call_end::platform_exception;
  } catch (...) {
    caught.construct(std::current_exception());
    return ga_call_end::foreign_exception;
  }
  return ga_call_end::normal;
}

// The frame's own state, a local of the function that runs the frame. It
// has no destructor of its own: the checker and a caught foreign exception
// live in slots, so a kernel error's jump back skips nothing. The members
// that change after the return point is armed and are read after a jump
// back are volatile.
struct ga_frame_state {
  outcome result;
  error_save saved_mark;
  ga_slot<venloApiMacroChecker> checker;
  // Set once the kernel's translator is installed, so that the exit after a
  // kernel error knows there is a kept translator to reinstate.
  volatile bool translator_installed;
  platform_translator volatile kept_translator;
  // Set when an exception of another type left the body; it is thrown on
  // once the exit has run.
  volatile bool foreign_pending;
  ga_slot<std::exception_ptr> foreign;
};

// The frame's entry up to the arming of the return point. `source_file` and
// `line` are stored in error_mark for the kernel while the body runs; the
// pointer must stay valid for the call (a string literal does).
[[gnu::always_inline]] inline void ga_frame_enter(ga_frame_state& frame, const char* source_file,
                                                  int line) {
  error_begin();
  api_bb_begin(1);
  frame.result = outcome();

  long const nesting_read = _api_nesting_level;
  _api_nesting_level = nesting_read + 1;
  // The stack base is an unsigned long, as the kernel declares it; where a
  // long is narrower than a pointer (64-bit Windows) it keeps the low bits.
  if (nesting_read == 0) {
    _stklim_stackbase = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&frame));
  }

  error_harden();
  error_begin();

  frame.saved_mark = error_mark;
  error_mark.flag = 1;
  error_mark.file = source_file;
  error_mark.line = line;

  frame.checker.construct();
  ++_global_api_level;

  frame.translator_installed = false;
  frame.kept_translator = nullptr;
  frame.foreign_pending = false;
}

// The rest of the frame, from the return point on (`jump_value` is what
// arming it gave: 0 on the first pass, a kernel error's number after a jump
// back): the body on the first pass, then the exit, on both.
template <class Body>
[[gnu::always_inline]] inline outcome ga_frame_finish(ga_frame_state& frame, int jump_value,
                                                      Body&& body) {
  error_soften();

  if (jump_value != 0) {
    // A kernel error came back: the body steps were abandoned where they
    // stood. The kernel's translator may still be installed; put the kept
    // one back as a normal end of the body would.
    frame.result = outcome(jump_value, 0);
    if (frame.translator_installed) platform_set_translator(frame.kept_translator);
  } else {
    KORAExceptionCheck("API");
    frame.kept_translator = platform_set_translator(kora_exception_translator);
    frame.translator_installed = true;

    unsigned int code = 0;
    outcome& result = frame.result;
    ga_call_end const end = ga_run_guarded([&] { body(result); }, code, frame.foreign);
    if (end == ga_call_end::platform_exception) {
      // Out of the handler now: processMSVCException may raise a kernel
      // error, which comes back to the return point.
      frame.foreign.destroy();
      platform_set_translator(frame.kept_translator);
      processMSVCException(code);
    }
    platform_set_translator(frame.kept_translator);

    if (end == ga_call_end::foreign_exception) {
      frame.foreign_pending = true;
      if (frame.result.error_number == 0) frame.result = outcome(KERNEL_API_FAILED, 0);
    } else if (frame.result.error_number == 0) {
      update_from_bb();
    }
  }

  --_global_api_level;
  frame.checker.destroy();
  error_mark = frame.saved_mark;
  error_end();
  if (--_api_nesting_level == 0) _stklim_stackbase = 0;
  api_bb_end(frame.result, 1);
  error_end();

  if (frame.foreign_pending) {
    std::exception_ptr pending = std::move(frame.foreign.get());
    frame.foreign.destroy();
    std::rethrow_exception(std::move(pending));
  }
  return frame.result;
}

// The frame itself, as an expression whose value is the outcome: runs `body`
// (callable as body(outcome&)) in the API entry frame. The return point is
// armed in the function where the expression is written, because a longjmp
// may only come back to a frame that is still active, and a function that
// arms one cannot be inlined: written in place, the frame adds no call of
// its own. The function that holds it must keep nothing in registers across
// the frame that the body changes: its body reaches the function's locals
// by reference only, and the function does little else. Variadic so that
// commas in a lambda body need no parentheses.
#define GA_API_FRAME_AT(source_file, line, ...)               \
  __extension__({                                             \
    ga_frame_state ga_frame_;                                 \
    ga_frame_enter(ga_frame_, source_file, line);             \
    int const ga_jump_value_ = setjmp(error_mark.buffer);     \
    ga_frame_finish(ga_frame_, ga_jump_value_, __VA_ARGS__);  \
  })

// The component's functions that return an outcome open the frame in place,
// with the name of the source file that holds the function and the line
// where the macro is written.
#define GA_API_FRAME_HERE(...) GA_API_FRAME_AT(GA_SOURCE_FILE_NAME, __LINE__, __VA_ARGS__)

// The same frame as a function of its own, for callers that do more around
// it (their locals then need no care across the return point).
template <class Body>
outcome ga_api_frame(const char* source_file, int line, Body&& body) {
  return GA_API_FRAME_AT(source_file, line, body);
}

#define GA_API_FRAME(...) ga_api_frame(GA_SOURCE_FILE_NAME, __LINE__, __VA_ARGS__)
