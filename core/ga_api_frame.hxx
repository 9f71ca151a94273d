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
// Use it through GA_API_FRAME, which records the name of the source file
// that holds the calling function (the base name of __FILE__, "nmi_attr.cxx"
// for a function in named/nmi_attr.cxx, taken at compile time) and the line
// where the macro is written:
//
//   outcome api_do_something(ENTITY* e) {
//     return GA_API_FRAME([&](outcome& result) { ... });
//   }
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

// Runs `body` (callable as body(outcome&)) in the API entry frame and returns
// the outcome. Variadic so that commas in a lambda body need no parentheses.
#define GA_API_FRAME(...) ga_api_frame(GA_SOURCE_FILE_NAME, __LINE__, __VA_ARGS__)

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

// The frame itself. `source_file` and `line` are stored in error_mark for
// the kernel while the body runs; the pointer must stay valid for the call
// (a string literal does). Use GA_API_FRAME rather than calling it directly.
//
// The return point is armed here and not in a helper, because a longjmp may
// only come back to a frame that is still active. Between arming and exit
// the frame keeps no object with a non-trivial destructor of its own: the
// checker and the caught foreign exception live in slots. The locals that
// change after arming and are read after a jump back are volatile.
template <class Body>
outcome ga_api_frame(const char* source_file, int line, Body&& body) {
  error_begin();
  api_bb_begin(1);
  outcome result;

  long const nesting_read = _api_nesting_level;
  _api_nesting_level = nesting_read + 1;
  // The stack base is an unsigned long, as the kernel declares it; where a
  // long is narrower than a pointer (64-bit Windows) it keeps the low bits.
  if (nesting_read == 0) {
    _stklim_stackbase = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&result));
  }

  error_harden();
  error_begin();

  error_save const saved_mark = error_mark;
  error_mark.flag = 1;
  error_mark.file = source_file;
  error_mark.line = line;

  ga_slot<venloApiMacroChecker> checker;
  checker.construct();
  ++_global_api_level;

  // Set once the kernel's translator is installed, so that the exit after a
  // kernel error knows there is a kept translator to reinstate.
  volatile bool translator_installed = false;
  platform_translator volatile kept_translator = nullptr;
  // Set when an exception of another type left the body; it is thrown on
  // once the exit has run.
  volatile bool foreign_pending = false;
  ga_slot<std::exception_ptr> foreign;

  int const jump_value = setjmp(error_mark.buffer);
  error_soften();

  if (jump_value != 0) {
    // A kernel error came back: the body steps were abandoned where they
    // stood. The kernel's translator may still be installed; put the kept
    // one back as a normal end of the body would.
    result = outcome(jump_value, 0);
    if (translator_installed) platform_set_translator(kept_translator);
  } else {
    KORAExceptionCheck("API");
    kept_translator = platform_set_translator(kora_exception_translator);
    translator_installed = true;

    unsigned int code = 0;
    ga_call_end const end = ga_run_guarded([&] { body(result); }, code, foreign);
    if (end == ga_call_end::platform_exception) {
      // Out of the handler now: processMSVCException may raise a kernel
      // error, which comes back to the return point above.
      foreign.destroy();
      platform_set_translator(kept_translator);
      processMSVCException(code);
    }
    platform_set_translator(kept_translator);

    if (end == ga_call_end::foreign_exception) {
      foreign_pending = true;
      if (result.error_number == 0) result = outcome(KERNEL_API_FAILED, 0);
    } else if (result.error_number == 0) {
      update_from_bb();
    }
  }

  --_global_api_level;
  checker.destroy();
  error_mark = saved_mark;
  error_end();
  if (--_api_nesting_level == 0) _stklim_stackbase = 0;
  api_bb_end(result, 1);
  error_end();

  if (foreign_pending) {
    std::exception_ptr pending = std::move(foreign.get());
    foreign.destroy();
    std::rethrow_exception(std::move(pending));
  }
  return result;
}
