// The save and restore API: text or binary data in memory and files.
//
// Each function runs its work in the kernel's API frame. What the work
// holds that a kernel error could strand (the entity list of the saved set,
// the open file, the text read from it) lives in this frame, outside the
// body, and is released here after the frame has returned.
#include <sys/stat.h>

#if defined(_WIN32)
// windows.h declares a POINT of its own, which would clash with the kernel's class of that name.
// The macro renames the Windows one for the length of that include, and it has to be undefined
// before the kernel's headers are read, or their POINT would be renamed too.
#define POINT windows_POINT
#include <windows.h>
#undef POINT
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/persist_internal.hxx"
#include "standin/standin.hxx"

int save_version_oldest() { return persist_version_oldest; }
int save_version_current() { return persist_version_current; }

namespace {

void save_text_body(void* context) { persist_save_body(*static_cast<save_job*>(context)); }

void bad_format_body(void*) {
  kernel_raise(KERNEL_BAD_ARGUMENT, "the save format is neither text nor binary");
}

void restore_text_body(void* context) { persist_restore_body(*static_cast<restore_job*>(context)); }

// The two pointers tell api_save_entity_list what is left to clean up: a non-null `file` is still
// open, and a non-null `partial` names a file still to be removed. The body clears each one as
// soon as it has dealt with it itself.
struct file_save_job {
  save_job save;
  const char* path;
  // The text is written to `partial` and renamed to `path` once complete,
  // so that a failed save leaves an existing file as it was.
  char* partial;
  FILE* file;
};

// The whole text is built in memory before a file is created, so a model that cannot be saved
// never touches the disk.
void save_file_body(void* context) {
  file_save_job& job = *static_cast<file_save_job*>(context);
  if (job.path == nullptr) kernel_raise(KERNEL_BAD_ARGUMENT, "the file name is null");
  persist_save_body(job.save);
  size_t path_length = std::strlen(job.path);
  // sizeof counts the terminating null as well: a path of 5 characters gets 5 + 9 = 14 bytes, and
  // the second memcpy brings the terminator along.
  job.partial =
      static_cast<char*>(persist_grow(nullptr, path_length + sizeof ".partial", "a file name"));
  std::memcpy(job.partial, job.path, path_length);
  std::memcpy(job.partial + path_length, ".partial", sizeof ".partial");
  job.file = std::fopen(job.partial, "wb");
  if (job.file == nullptr)
    kernel_raise(KERNEL_FILE_ERROR, "cannot create \"%s\": %s", job.path, std::strerror(errno));
  if (std::fwrite(job.save.text, 1, job.save.length, job.file) != job.save.length)
    kernel_raise(KERNEL_FILE_ERROR, "cannot write \"%s\": %s", job.path, std::strerror(errno));
  FILE* file = job.file;
  // Cleared before the close, because fclose gives up the stream even when it fails; the caller
  // would otherwise close it a second time.
  job.file = nullptr;
  // Buffered bytes may reach the disk only here, so a failing close counts as a failed write and
  // the rename is not reached.
  if (std::fclose(file) != 0)
    kernel_raise(KERNEL_FILE_ERROR, "cannot write \"%s\": %s", job.path, std::strerror(errno));
#if defined(_WIN32)
  // The C runtime's rename does not replace an existing file on Windows.
  if (MoveFileExA(job.partial, job.path, MOVEFILE_REPLACE_EXISTING) == 0)
    kernel_raise(KERNEL_FILE_ERROR, "cannot replace \"%s\": system error %lu", job.path,
                 static_cast<unsigned long>(GetLastError()));
#else
  if (std::rename(job.partial, job.path) != 0)
    kernel_raise(KERNEL_FILE_ERROR, "cannot replace \"%s\": %s", job.path, std::strerror(errno));
#endif
  std::free(job.partial);
  // After the rename the partial name is no longer this job's, and null keeps the caller from
  // removing it.
  job.partial = nullptr;
}

struct file_restore_job {
  restore_job restore;
  const char* path;
  FILE* file;
  char* data;
  size_t size;
};

void restore_file_body(void* context) {
  file_restore_job& job = *static_cast<file_restore_job*>(context);
  if (job.path == nullptr) kernel_raise(KERNEL_BAD_ARGUMENT, "the file name is null");
  job.file = std::fopen(job.path, "rb");
  struct stat info;
  // Windows refuses to open a directory at all; say what it is there too.
  if (job.file == nullptr && stat(job.path, &info) == 0 && S_ISDIR(info.st_mode))
    kernel_raise(KERNEL_FILE_ERROR, "cannot read \"%s\": it is a directory", job.path);
  if (job.file == nullptr)
    kernel_raise(KERNEL_FILE_ERROR, "cannot open \"%s\": %s", job.path, std::strerror(errno));
  // On POSIX systems a directory can be opened for reading, and only the reads fail, so the open
  // stream is asked what it is.
  if (fstat(fileno(job.file), &info) != 0)
    kernel_raise(KERNEL_FILE_ERROR, "cannot read \"%s\": %s", job.path, std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    kernel_raise(KERNEL_FILE_ERROR, "cannot read \"%s\": it is a directory", job.path);
  size_t capacity = 0;
  for (;;) {
    // Growing a full buffer first keeps the request above zero bytes; a request for none would
    // return 0 and pass for the end of the file. A file of 100 KiB fills 64 KiB, grows the buffer
    // to 128 KiB, reads the other 36 KiB, and ends on the next read, which gets nothing.
    if (job.size == capacity) {
      capacity = capacity == 0 ? 64 * 1024 : capacity * 2;
      job.data = static_cast<char*>(persist_grow(job.data, capacity, "the file's text"));
    }
    size_t got = std::fread(job.data + job.size, 1, capacity - job.size, job.file);
    job.size += got;
    if (got > 0) continue;
    // A read of nothing means either the end or an error, and only ferror tells them apart.
    if (std::ferror(job.file))
      kernel_raise(KERNEL_FILE_ERROR, "cannot read \"%s\": %s", job.path, std::strerror(errno));
    break;
  }
  FILE* file = job.file;
  job.file = nullptr;
  std::fclose(file);
  if (job.size == 0) kernel_raise(KERNEL_BAD_SAVE_FILE, "%s: header: the file is empty", job.path);
  // The restore job only borrows the buffer, which api_restore_entity_list frees after the API
  // frame has returned.
  job.restore.text = job.data;
  job.restore.length = job.size;
  job.restore.source = job.path;
  persist_restore_body(job.restore);
}

}  // namespace

outcome api_save_entity_list_data(const ENTITY_LIST& entities, int version, save_format format,
                                  char*& data, size_t& length) {
  data = nullptr;
  length = 0;
  ENTITY_LIST list;
  save_job job = {&entities, version, format == SAVE_FORMAT_BINARY, &list, nullptr, 0, false};
  // An unknown format is raised inside an API frame too, so it comes back as an outcome like other
  // errors. Without the test it would be saved as text, since the job only records whether the
  // format is binary.
  outcome result = format == SAVE_FORMAT_TEXT || format == SAVE_FORMAT_BINARY
                       ? kernel_api_call(save_text_body, &job)
                       : kernel_api_call(bad_format_body, &job);
  persist_save_finish(job);
  if (!result.ok()) {
    kora_delete(job.text);
    return result;
  }
  // On success the buffer passes to the caller; on failure it is released above, and the caller is
  // left with null and 0.
  data = job.text;
  length = job.length;
  return result;
}

outcome api_save_entity_list_text(const ENTITY_LIST& entities, int version, char*& text,
                                  size_t& length) {
  return api_save_entity_list_data(entities, version, SAVE_FORMAT_TEXT, text, length);
}

outcome api_restore_entity_list_data(const char* data, size_t length, ENTITY_LIST& restored) {
  restore_job job = {data, length, nullptr, &restored};
  return kernel_api_call(restore_text_body, &job);
}

outcome api_restore_entity_list_text(const char* text, size_t length, ENTITY_LIST& restored) {
  return api_restore_entity_list_data(text, length, restored);
}

outcome api_save_entity_list(const char* path, const ENTITY_LIST& entities, int version,
                             save_format format) {
  ENTITY_LIST list;
  file_save_job job = {{&entities, version, format == SAVE_FORMAT_BINARY, &list, nullptr, 0, false},
                       path,
                       nullptr,
                       nullptr};
  outcome result = format == SAVE_FORMAT_TEXT || format == SAVE_FORMAT_BINARY
                       ? kernel_api_call(save_file_body, &job)
                       : kernel_api_call(bad_format_body, &job);
  // The file is closed before it is removed, as Windows does not delete a file that the C runtime
  // holds open.
  if (job.file != nullptr) std::fclose(job.file);
  if (job.partial != nullptr) {
    std::remove(job.partial);
    std::free(job.partial);
  }
  persist_save_finish(job.save);
  kora_delete(job.save.text);
  return result;
}

outcome api_restore_entity_list(const char* path, ENTITY_LIST& restored) {
  file_restore_job job = {{nullptr, 0, nullptr, &restored}, path, nullptr, nullptr, 0};
  outcome result = kernel_api_call(restore_file_body, &job);
  if (job.file != nullptr) std::fclose(job.file);
  std::free(job.data);
  return result;
}
