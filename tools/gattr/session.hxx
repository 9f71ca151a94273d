// The component and the model for the time of one subcommand.
//
// A session starts the component (api_initialize_generic_attributes) and
// holds the model as a list of the entities it works on: the entities
// restored from a save file in record order, or those a subcommand adds.
// The kernel owns every entity; the list holds plain pointers. finish()
// deletes each entity of the list that is still alive and belongs to no
// owner (its attributes go with it), clears the history so that the kernel
// destroys what was lost, and stops the component: nothing of the model
// is left in use afterwards.
//
// Errors are reported as one line on standard error, prefixed with the
// subcommand's name. One session at a time; not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"
#include "tools/gattr/file_text.hxx"
#include "tools/gattr/progress.hxx"

class gattr_session {
 public:
  explicit gattr_session(const char* command) : command_(command) {}
  // Finishes the session if finish() was not called.
  ~gattr_session();
  gattr_session(const gattr_session&) = delete;
  gattr_session& operator=(const gattr_session&) = delete;

  const char* command() const { return command_; }

  // Starts the component; false (the error printed) when it cannot start.
  bool start();
  // Restores the save file at `path` ("-": standard input), adding the
  // entities to model() in record order. False, with the error printed,
  // when the file cannot be read or is refused (a file cut short is named
  // so); the model is then as it was. The file's bytes stay available in
  // text() until the session finishes.
  bool restore(const char* path);
  const gattr_file_text& text() const { return text_; }
  // The format of the file restored.
  save_format format() const {
    return gattr_is_binary(text_.data(), text_.size()) ? SAVE_FORMAT_BINARY : SAVE_FORMAT_TEXT;
  }
  // Whether progress lines may be shown (off with --quiet).
  void set_quiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }
  // A large file's progress line shows the reading of the file into memory
  // and the restore, and is cleared when restore() returns, unless the
  // subcommand writes its output entity by entity: then, with this set
  // before restore(), writing() goes on with it.
  void set_progress_kept(bool kept) { progress_kept_ = kept; }
  // The step of writing `entities` entities; wrote() tells how many are
  // written. Shown only while standard output is not the terminal that the
  // line is on (the output would break it); cleared by finish().
  void writing(size_t entities);
  void wrote(size_t entities) {
    if (progress_) progress_->advance(entities);
  }

  ENTITY_LIST& model() { return model_; }

  // Prints the kernel's text for a failed outcome (it names the file and
  // the record where the kernel gives them; `path` is added when it does
  // not) and returns gattr_exit_error.
  int fail(const outcome& result, const char* path) const;

  // Deletes the model, clears the history and stops the component.
  // Returns `code`, or gattr_exit_error when the model cannot be deleted or
  // the component does not stop.
  int finish(int code);

 private:
  const char* command_;
  ENTITY_LIST model_;
  gattr_file_text text_;
  bool started_ = false;
  bool quiet_ = false;
  bool progress_kept_ = false;
  std::unique_ptr<gattr_progress> progress_;
};

// A record of a class this version of the component does not know,
// restored as its nearest known base.
struct gattr_unknown_record {
  int record;
  std::string chain;  // the record's identifier chain, as in the file
};

// The records of `text` whose most derived identifier is not the one the
// restored entity of that index is saved with: the entity was restored as a
// base of its class.
std::vector<gattr_unknown_record> gattr_unknown_records(const gattr_file_text& text,
                                                         ENTITY_LIST& model);

// Reads the whole file into `text` ("-": standard input). False when it
// cannot be read.
bool gattr_read_file(const char* path, std::string& text);

// The format version in the header of a save file, text ("GATTR <version>
// ...") or binary, or -1 when the bytes do not start with one.
int gattr_header_version(const char* text, size_t length);
inline int gattr_header_version(const std::string& text) {
  return gattr_header_version(text.data(), text.size());
}
