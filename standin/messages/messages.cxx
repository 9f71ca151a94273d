// The message resource library: the texts of the kernel's numbered
// messages, for message initialisers that are handed its module handle.
#include "kernel/api.hxx"

namespace {

struct message_text {
  int code;
  const char* text;
};

const message_text texts[] = {
    {KERNEL_NO_MEMORY, "out of memory"},
    {KERNEL_NULL_ENTITY, "the entity is null"},
    {KERNEL_BAD_SAVE_FILE, "the save file is malformed"},
    {KERNEL_SAVE_FAILED, "the model cannot be saved"},
    {KERNEL_BAD_ARGUMENT, "an argument is out of range"},
    {KERNEL_NO_HISTORY, "there is nothing to undo or redo"},
    {KERNEL_PLATFORM_EXCEPTION, "a platform exception was raised"},
    {KERNEL_FILE_ERROR, "a file cannot be opened, read or written"},
    {KERNEL_API_FAILED, "the kernel API is not available"},
};

}  // namespace

#if defined(_WIN32)
#define MESSAGES_API __declspec(dllexport)
#else
#define MESSAGES_API __attribute__((visibility("default")))
#endif

// The text of message `code`, or null when the library has none.
extern "C" MESSAGES_API const char* kora_message_text(int code) {
  for (const message_text& m : texts) {
    if (m.code == code) return m.text;
  }
  return nullptr;
}
