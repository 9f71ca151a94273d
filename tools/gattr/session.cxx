#include "tools/gattr/session.hxx"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/gattr/gattr.hxx"

gattr_session::~gattr_session() {
  if (started_) finish(gattr_exit_ok);
}

bool gattr_session::start() {
  outcome result = api_initialize_generic_attributes();
  if (!result.ok()) {
    fail(result, nullptr);
    return false;
  }
  started_ = true;
  return true;
}

bool gattr_session::restore(const char* path) {
  outcome result = api_restore_entity_list(path, model_);
  if (result.ok()) return true;
  fail(result, path);
  return false;
}

int gattr_session::fail(const outcome& result, const char* path) const {
  std::string message = find_err_mess(result.error_number);
  if (path != nullptr && message.find(path) == std::string::npos)
    message = std::string(path) + ": " + message;
  return gattr_fail(command_, message);
}

int gattr_session::finish(int code) {
  if (!started_) return code;
  started_ = false;
  // Pick the entities first: a deletion may destroy others of the list (the
  // attributes it loses, when the history is off; what could have been
  // redone), which must not be read after it.
  ENTITY_LIST doomed;
  for (int i = 0; i < model_.count(); ++i) {
    ENTITY* entity = model_[i];
    if (entity->is_alive() && entity->owner() == nullptr) doomed.add(entity);
  }
  model_.clear();
  for (int i = 0; i < doomed.count(); ++i) {
    outcome result = api_delete_entity(doomed[i]);
    if (!result.ok()) code = fail(result, nullptr);
  }
  api_clear_history();
  outcome result = api_terminate_generic_attributes();
  if (!result.ok()) code = fail(result, nullptr);
  return code;
}

bool gattr_read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int gattr_header_version(const std::string& text) {
  const char magic[] = "GATTR ";
  if (text.compare(0, sizeof magic - 1, magic) != 0) return -1;
  const char* digits = text.c_str() + sizeof magic - 1;
  char* end = nullptr;
  long version = std::strtol(digits, &end, 10);
  if (end == digits || version < 0 || version > 1000000) return -1;
  return static_cast<int>(version);
}
