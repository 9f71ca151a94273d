// The platform layer: one translator of platform exceptions per thread, and
// dynamic libraries loaded by file name.
//
// On Windows a real platform exception (an access violation, a division by
// zero, any fault of the processor) raised on a thread that has a
// translator installed is handed to that translator, as the exception
// code and its record. A vectored exception handler sees the fault first;
// it does not run the translator itself, because a C++ exception cannot be
// thrown out of the system's exception dispatch. Instead it resumes the
// thread at a small entry, built below, whose unwind information describes
// the faulting instruction as its caller: the translator runs there, and
// what it throws unwinds from the faulting function outwards like any C++
// exception. The faulting function and its callers must be compiled with
// -fnon-call-exceptions for their cleanups and handlers to see it; the
// project builds all its code so.
#include "kernel/platform.hxx"

#if defined(_WIN32)
// windows.h has a POINT of its own; the kernel's point entity keeps the name.
#define POINT windows_POINT
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#undef POINT
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

#if defined(_WIN64) && defined(__GNUC__)

namespace {

// Each thread's translator lives in a slot of the system's thread-local
// storage, because the fault handler reads it on whatever thread faults:
// the compiler's thread-local variables are allocated on a thread's first
// use, which a fault handler (perhaps on a thread that faulted inside the
// allocator) must not do. Reading the slot keeps the thread's last error.
DWORD translator_slot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

platform_translator thread_translator() {
  DWORD const last_error = GetLastError();
  void* const translator = TlsGetValue(translator_slot());
  SetLastError(last_error);
  return reinterpret_cast<platform_translator>(translator);
}

void set_thread_translator(platform_translator translator) {
  TlsSetValue(translator_slot(), reinterpret_cast<void*>(translator));
}

// The record of the last fault translated on this thread: the translator
// receives its address, valid until the next fault on the thread. Touched
// when a translator is installed, so that the handler never allocates it.
thread_local EXCEPTION_RECORD last_fault_record;

// The faults of the processor that become platform exceptions. A stack
// overflow is not among them: no code can run on the exhausted stack.
bool is_translated_fault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Runs the thread's translator for a fault; entered from kernel_fault_entry
// with the code in the first argument register. The translator is expected
// to throw; one that returns cannot resume the faulting instruction.
extern "C" [[noreturn]] void kernel_fault_raise(unsigned int code) {
  platform_translator translator = thread_translator();
  if (translator != nullptr) translator(code, &last_fault_record);
  std::fprintf(stderr, "kernel: the translator returned from platform exception 0x%08x\n", code);
  std::abort();
}

extern "C" void kernel_fault_entry();

// kernel_fault_entry is entered with the faulting instruction's address in
// rdx and the stack pointer at the fault in r8 (rsp is still that value).
// It builds a machine frame (rip, cs, rflags, rsp, ss) on a 16-byte boundary
// below the fault's stack and goes on in kernel_fault_frame, whose unwind
// information pops that frame: an unwinder sees the faulting instruction,
// with the stack and every callee-saved register as they were at the
// fault, as the caller of kernel_fault_raise. Only volatile registers are
// changed, and the faulting function never resumes.
asm(R"(
    .text
    .p2align 4
    .globl kernel_fault_entry
    .def kernel_fault_entry; .scl 2; .type 32; .endef
kernel_fault_entry:
    andq $-16, %rsp
    pushq $0
    pushq $0
    pushq %r8
    pushfq
    pushq $0
    pushq %rdx
    jmp kernel_fault_frame

    .p2align 4
    .def kernel_fault_frame; .scl 3; .type 32; .endef
    .seh_proc kernel_fault_frame
kernel_fault_frame:
    .seh_pushframe
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    call kernel_fault_raise
    int3
    .seh_endproc
)");

namespace {

LONG CALLBACK translate_fault(EXCEPTION_POINTERS* pointers) {
  EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!is_translated_fault(record->ExceptionCode) || thread_translator() == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // A fault that is not continuable (raised while dispatching another) is
  // left to the system.
  if ((record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0) return EXCEPTION_CONTINUE_SEARCH;
  last_fault_record = *record;
  last_fault_record.ExceptionRecord = nullptr;
  CONTEXT* context = pointers->ContextRecord;
  context->Rcx = record->ExceptionCode;
  context->Rdx = context->Rip;
  context->R8 = context->Rsp;
  context->Rip = reinterpret_cast<DWORD64>(&kernel_fault_entry);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The vectored handler, registered while the kernel is loaded: added the
// first time a translator is installed, removed when the kernel unloads.
class fault_handler_registration {
 public:
  fault_handler_registration() : handle_(AddVectoredExceptionHandler(1, translate_fault)) {}
  ~fault_handler_registration() {
    if (handle_ != nullptr) RemoveVectoredExceptionHandler(handle_);
  }
  fault_handler_registration(const fault_handler_registration&) = delete;
  fault_handler_registration& operator=(const fault_handler_registration&) = delete;

 private:
  void* handle_;
};

void prepare_fault_handling() {
  static fault_handler_registration registration;
  last_fault_record.ExceptionCode = 0;
}

}  // namespace

#else

namespace {

// The initial-exec model makes each read and write of the slot one access
// relative to the thread pointer, where the general model of a shared
// library asks the dynamic linker for the variable's address every time.
// The kernel is loaded with the program or dlopened early, and the C
// library keeps room in every thread's static block for the few bytes of
// such late libraries.
thread_local platform_translator current_translator
    __attribute__((tls_model("initial-exec"))) = nullptr;

platform_translator thread_translator() { return current_translator; }
void set_thread_translator(platform_translator translator) { current_translator = translator; }
void prepare_fault_handling() {}

}  // namespace

#endif

// Installing the translator that is already the thread's changes nothing,
// so it is only compared: an API call that installs the kernel's translator
// and puts the caller's back pays for the slot's write (and, on Windows,
// for the fault handler's preparation) only when they differ.
platform_translator kernel_swap_translator(platform_translator translator) {
  platform_translator const previous = thread_translator();
  if (previous != translator) {
    if (translator != nullptr) prepare_fault_handling();
    set_thread_translator(translator);
  }
  return previous;
}

// Counted after the swap, which calls nothing that is traced, so that the
// translator need not be kept aside for the trace's entry.
platform_translator platform_set_translator(platform_translator translator) {
  platform_translator const previous = kernel_swap_translator(translator);
  kernel_service_note(SERVICE_SET_TRANSLATOR);
  return previous;
}

platform_translator platform_current_translator() { return thread_translator(); }

void platform_raise_exception(unsigned int code) {
  platform_translator translator = thread_translator();
  if (translator == nullptr) {
    std::fprintf(stderr, "kernel: platform exception 0x%08x raised with no translator installed\n",
                 code);
    std::abort();
  }
  translator(code, nullptr);
}

void* platform_load_library(const char* file_name) {
  if (file_name == nullptr) return nullptr;
#if defined(_WIN32)
  void* handle = reinterpret_cast<void*>(LoadLibraryA(file_name));
#else
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
#endif
  // The kernel's message about a missing resource file says where it was
  // looked for: the last library that could not be loaded.
  if (handle == nullptr) kernel_set_missing_resource_detail(file_name);
  return handle;
}

FILE* kernel_text_stream_open() {
#if defined(_WIN32)
  // The C runtime's tmpfile creates its file in the root of the drive,
  // which is not writable everywhere: make it in the user's temporary
  // folder, deleted when it is closed.
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  DWORD const length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > sizeof folder || GetTempFileNameA(folder, "kts", 0, path) == 0) {
    return nullptr;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "w+b");
  if (stream == nullptr) _close(descriptor);
  return stream;
#else
  return std::tmpfile();
#endif
}

char* kernel_text_stream_close(FILE* stream, size_t* length) {
  if (length != nullptr) *length = 0;
  if (stream == nullptr) return nullptr;
  char* text = nullptr;
  long size = -1;
  if (std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
  if (size >= 0 && std::fseek(stream, 0, SEEK_SET) == 0) {
    text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (text != nullptr) {
      size_t const read = std::fread(text, 1, static_cast<size_t>(size), stream);
      text[read] = '\0';
      if (length != nullptr) *length = read;
    }
  }
  std::fclose(stream);
  return text;
}

int platform_free_library(void* handle) {
  if (handle == nullptr) return 0;
#if defined(_WIN32)
  return FreeLibrary(static_cast<HMODULE>(handle)) != 0 ? 1 : 0;
#else
  return dlclose(handle) == 0 ? 1 : 0;
#endif
}
