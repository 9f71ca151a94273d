// Writing the text save format: the writers of kernel/persist.hxx, the
// record framing (save_begin, save_end and the save_common of the kernel's
// own classes) and the save driver.
//
// One save runs at a time. While it runs, each record passes through three
// phases: between records, the identifier chain (save_begin up to the
// entity part), and the fields (from the entity part up to save_end). The
// writers check the phase; a call out of turn is a misuse by class code and
// aborts, while a value that cannot be written (a non-finite real, an entity
// outside the model) raises KERNEL_SAVE_FAILED.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/persist_internal.hxx"
#include "standin/standin.hxx"

int save_version_number = persist_version_current;

const char* enum_table::name_of(int value) const {
  if (entries_ == nullptr) return nullptr;
  for (const enum_entry* e = entries_; e->name != nullptr; ++e) {
    if (e->value == value) return e->name;
  }
  return nullptr;
}

void persist_misuse(const char* format, ...) {
  std::fputs("kernel: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

void* persist_grow(void* block, size_t bytes, const char* what) {
  kernel_count_allocation(bytes);
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) kernel_raise(KERNEL_NO_MEMORY, "cannot grow %s to %zu bytes", what, bytes);
  return grown;
}

namespace {

// Deepest identifier chain a record may have.
const int max_chain_depth = 32;

enum save_phase { between_records, in_chain, in_fields };

struct save_state {
  bool active;
  int previous_version;
  ENTITY_LIST* list;
  // The entity whose record is being written, and its index in `list`.
  const ENTITY* current;
  int record;
  bool record_expected;
  bool record_done;
  save_phase phase;
  // The identifier chain written so far, most derived first.
  const char* chain[max_chain_depth];
  int depth;
  int level;
  // The records, without the header and the closing line.
  char* text;
  size_t size;
  size_t capacity;
};

save_state state;

void append(const char* bytes, size_t count) {
  if (count == 0) return;
  if (state.capacity - state.size < count) {
    size_t wanted = state.capacity == 0 ? 4096 : state.capacity;
    while (wanted - state.size < count) wanted *= 2;
    state.text = static_cast<char*>(persist_grow(state.text, wanted, "the save text"));
    state.capacity = wanted;
  }
  std::memcpy(state.text + state.size, bytes, count);
  state.size += count;
}

void append(const char* text) { append(text, std::strlen(text)); }

void require_phase(save_phase wanted, const char* who) {
  if (!state.active) persist_misuse("%s called while no save is running", who);
  if (state.phase == wanted) return;
  static const char* const names[] = {"between records", "in the identifier chain",
                                      "in the fields"};
  persist_misuse("record %d: %s called %s; it belongs %s", state.record, who, names[state.phase],
                 names[wanted]);
}

// An identifier is written between '-' separators, so it is limited to
// letters, digits and '_'.
bool valid_identifier(const char* identifier) {
  if (identifier == nullptr || *identifier == '\0') return false;
  for (const char* c = identifier; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  }
  return true;
}

// Ends the identifier chain: it must reach level 1 and name a registered
// class that can be restored, so that every record written can be read.
void close_chain() {
  require_phase(in_chain, "ENTITY::save_common");
  const char* type = state.current->type_name();
  if (state.depth == 0)
    persist_misuse("record %d: the save of a %s wrote no identifier", state.record, type);
  if (state.level != 1)
    persist_misuse("record %d: the identifier chain of a %s ends at level %d; it must end at 1",
                   state.record, type, state.level);
  const restore_def* def = nullptr;
  for (int i = state.depth - 1; i >= 0; --i) {
    def = registry_find_child(def, state.chain[i]);
    if (def == nullptr)
      kernel_raise(KERNEL_SAVE_FAILED, "record %d: class \"%s\" of a %s is not registered",
                   state.record, state.chain[i], type);
  }
  if (def->restore_function() == nullptr)
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: class \"%s\" has no restore function",
                 state.record, def->identifier());
  state.phase = in_fields;
}

void write_counted(char prefix, const char* text, size_t length) {
  char head[32];
  std::snprintf(head, sizeof head, " %c%zu:", prefix, length);
  append(head);
  append(text, length);
}

// The enum name is written only when it is one token and reads back as the
// same value (the first entry of that name).
bool writable_enum_name(const char* name, int value, const enum_table& table) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isgraph(static_cast<unsigned char>(*c))) return false;
  }
  for (const enum_entry* e = table.entries(); e->name != nullptr; ++e) {
    if (std::strcmp(e->name, name) == 0) return e->value == value;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers.

void write_id_level(const char* identifier, int level) {
  require_phase(in_chain, "write_id_level");
  if (!valid_identifier(identifier))
    persist_misuse("record %d: identifier \"%s\" is not letters, digits and '_'", state.record,
                   identifier != nullptr ? identifier : "(null)");
  if (state.depth == 0) {
    if (level < 1 || level > max_chain_depth)
      persist_misuse("record %d: write_id_level(\"%s\", %d): the level must be 1 to %d",
                     state.record, identifier, level, max_chain_depth);
  } else if (level != state.level - 1) {
    persist_misuse(
        "record %d: write_id_level(\"%s\", %d) follows level %d; each level must be "
        "one less than the one before",
        state.record, identifier, level, state.level);
  }
  if (state.depth == 0) {
    append(" ");
    // A carried record's unknown identifiers go before the known chain.
    carried_view carried;
    if (carried_view_of(state.current, carried)) {
      append(carried.prefix);
      append("-");
    }
  } else {
    append("-");
  }
  append(identifier);
  state.chain[state.depth++] = identifier;
  state.level = level;
}

void write_int(int value) {
  require_phase(in_fields, "write_int");
  char token[24];
  std::snprintf(token, sizeof token, " i%d", value);
  append(token);
}

void write_real(double value) {
  require_phase(in_fields, "write_real");
  if (!std::isfinite(value))
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: a real that is not finite (%g) cannot be saved",
                 state.record, value);
  char token[40] = " r";
  std::to_chars_result end = std::to_chars(token + 2, token + sizeof token - 1, value);
  *end.ptr = '\0';
  append(token);
}

void write_string(const char* text) {
  require_phase(in_fields, "write_string");
  if (text == nullptr) text = "";
  write_counted('s', text, std::strlen(text));
}

void write_enum(int value, const enum_table& table) {
  require_phase(in_fields, "write_enum");
  const char* name = table.name_of(value);
  if (save_version_number < 200 || !writable_enum_name(name, value, table)) {
    write_int(value);
    return;
  }
  append(" @");
  append(name);
}

void write_ptr(const ENTITY* entity, ENTITY_LIST& list) {
  require_phase(in_fields, "write_ptr");
  if (&list != state.list)
    persist_misuse("record %d: write_ptr was given a list other than the save's", state.record);
  if (entity == nullptr) {
    append(" $-1");
    return;
  }
  if (!entity->is_alive())
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: refers to a %s that is no longer in the model",
                 state.record, entity->type_name());
  int index = list.add(const_cast<ENTITY*>(entity));
  char token[24];
  std::snprintf(token, sizeof token, " $%d", index);
  append(token);
}

void write_position(const position& value) {
  for (int i = 0; i < 3; ++i) write_real(value.coordinate(i));
}

void write_vector(const vector& value) {
  for (int i = 0; i < 3; ++i) write_real(value.component(i));
}

// ---------------------------------------------------------------------------
// Record framing.

void ENTITY::save_begin(int flags) {
  require_phase(between_records, "save_begin");
  if (!state.record_expected)
    persist_misuse("record %d: save_begin called twice in one save()", state.record);
  if (flags != 0)
    persist_misuse("record %d: save_begin(%d): no flags are defined", state.record, flags);
  state.record_expected = false;
  char index[16];
  std::snprintf(index, sizeof index, "%d", state.record);
  append(index);
  state.phase = in_chain;
  state.depth = 0;
  state.level = 0;
}

namespace {

// The carried fields of a record, with every reference numbered afresh in
// this save; a reference to an entity that is gone or out of the model is
// written as no entity.
void write_carried_fields(const carried_view& carried, ENTITY_LIST& list) {
  int k = 0;
  size_t start = 0;
  for (size_t end = carried_next_token(carried.fields, 0, start); end != start;
       end = carried_next_token(carried.fields, end, start)) {
    if (carried.fields[start] != '$') {
      append(" ");
      append(carried.fields + start, end - start);
      continue;
    }
    const ENTITY* target = k < carried.ref_count ? carried.refs[k] : nullptr;
    ++k;
    write_ptr(target != nullptr && target->is_alive() ? target : nullptr, list);
  }
}

}  // namespace

void ENTITY::save_end(ENTITY_LIST& list) {
  require_phase(in_fields, "save_end");
  carried_view carried;
  if (carried_view_of(state.current, carried)) {
    write_carried_fields(carried, list);
  } else {
    const char* unknown = entity_internals::unknown(state.current).text();
    if (unknown != nullptr) write_counted('u', unknown, std::strlen(unknown));
  }
  append(" ;\n");
  state.phase = between_records;
  state.record_done = true;
}

// The entity part: the live attributes of the chain, in chain order.
void ENTITY::save_common(ENTITY_LIST& list) const {
  close_chain();
  int count = 0;
  for (const ATTRIB* a = attrib_head_; a != nullptr; a = a->next()) {
    if (a->is_alive()) ++count;
  }
  write_int(count);
  for (const ATTRIB* a = attrib_head_; a != nullptr; a = a->next()) {
    if (a->is_alive()) write_ptr(a, list);
  }
}

void ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level("attrib", 1);
  if (owner_ == nullptr)
    kernel_raise(KERNEL_SAVE_FAILED, "record %d: a %s without an owner cannot be saved",
                 state.record, type_name());
  ENTITY::save_common(list);
  write_ptr(owner_, list);
}

void ATTRIB_NUV::save_common(ENTITY_LIST& list) const {
  write_id_level("attrib_nuv", 2);
  ATTRIB::save_common(list);
}

void POINT::save(ENTITY_LIST& list) const {
  save_begin(0);
  write_id_level("point", 1);
  ENTITY::save_common(list);
  write_position(where_);
  save_end(list);
}

// ---------------------------------------------------------------------------
// The save driver.

void persist_save_body(save_job& job) {
  if (state.active) kernel_raise(KERNEL_BAD_ARGUMENT, "a save is already running");
  if (!persist_version_supported(job.version))
    kernel_raise(KERNEL_BAD_ARGUMENT, "save format version %d is not supported (%d to %d)",
                 job.version, persist_version_oldest, persist_version_current);
  state = save_state();
  state.active = true;
  state.previous_version = save_version_number;
  state.list = job.list;
  state.phase = between_records;
  job.started = true;
  save_version_number = job.version;

  ENTITY_LIST& list = *job.list;
  for (int i = 0; i < job.entities->count(); ++i) list.add((*job.entities)[i]);
  // The list grows while it is walked: write_ptr adds what a record refers to.
  for (int i = 0; i < list.count(); ++i) {
    const ENTITY* e = list[i];
    state.record = i;
    if (!e->is_alive())
      kernel_raise(KERNEL_SAVE_FAILED, "record %d: the %s is no longer in the model", i,
                   e->type_name());
    state.current = e;
    state.record_expected = true;
    state.record_done = false;
    e->save(list);
    if (!state.record_done || state.phase != between_records)
      persist_misuse("record %d: the save of a %s did not write one whole record", i,
                     e->type_name());
  }

  char header[64];
  int header_size =
      std::snprintf(header, sizeof header, "GATTR %d %d\n", job.version, list.count());
  static const char closing[] = "end\n";
  size_t length = static_cast<size_t>(header_size) + state.size + sizeof closing - 1;
  char* text = static_cast<char*>(kora_new(length + 1));
  std::memcpy(text, header, static_cast<size_t>(header_size));
  if (state.size > 0) std::memcpy(text + header_size, state.text, state.size);
  std::memcpy(text + header_size + state.size, closing, sizeof closing);
  job.text = text;
  job.length = length;
}

void persist_save_finish(save_job& job) {
  if (!job.started) return;
  std::free(state.text);
  save_version_number = state.previous_version;
  state = save_state();
  job.started = false;
}
