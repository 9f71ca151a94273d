// The debug printers: aligned "label value" lines, and the printing of an
// entity with its whole attribute tree.
#include "kernel/debug.hxx"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

// Labels are left-justified and padded to this width, then one space follows, so values start in
// the same column. A longer label is not cut; it pushes its value to the right.
const int label_width = 20;

void print_label(const char* label, FILE* fp) {
  std::fprintf(fp, "%-*s ", label_width, label != nullptr ? label : "");
}

// Serial numbers of the entities printed so far: an open-addressing table
// from entity address to number. An entity keeps its number until it is
// destroyed, so a new entity at the same address gets a new one.
struct serial_slot {
  const ENTITY* entity;  // null: empty; tombstone: removed
  long serial;
};
serial_slot* serial_slots = nullptr;
size_t serial_capacity = 0;  // a power of two
long last_serial = 0;
// Address 1 cannot belong to an aligned object, so it never equals a real entity.
const ENTITY* const tombstone = reinterpret_cast<const ENTITY*>(uintptr_t{1});

// The mask works only while the capacity is a nonzero power of two, so callers make sure the table
// exists first. The mixing brings higher address bits down into the masked ones, since aligned
// addresses all end in zeros.
size_t slot_of(const ENTITY* e) {
  uint64_t bits = reinterpret_cast<uintptr_t>(e);
  bits ^= bits >> 29;
  bits *= 0xbf58476d1ce4e5b9ull;
  bits ^= bits >> 32;
  return static_cast<size_t>(bits) & (serial_capacity - 1);
}

// Rebuilds the table from its live entries alone, which drops the tombstones, so the capacity may
// stay the same. From 64 slots with 32 in use, 32 live entries give 128 slots, while 10 live ones
// give 64 again.
void grow_serials() {
  serial_slot* old = serial_slots;
  size_t old_capacity = serial_capacity;
  size_t live = 0;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].entity != nullptr && old[i].entity != tombstone) ++live;
  }
  serial_capacity = 64;
  while (serial_capacity < live * 4) serial_capacity *= 2;
  // Zeroed memory makes every slot read as empty.
  serial_slots = static_cast<serial_slot*>(std::calloc(serial_capacity, sizeof(serial_slot)));
  if (serial_slots == nullptr) {
    std::fprintf(stderr, "kernel: out of memory numbering entities for printing\n");
    std::abort();
  }
  debug_serials_in_use = 0;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].entity == nullptr || old[i].entity == tombstone) continue;
    size_t slot = slot_of(old[i].entity);
    while (serial_slots[slot].entity != nullptr) slot = (slot + 1) & (serial_capacity - 1);
    serial_slots[slot] = old[i];
    ++debug_serials_in_use;
  }
  std::free(old);
}

// Growing first keeps at least half the slots empty, so the probe always reaches an empty one. It
// also creates the table on the first call, when the capacity is 0.
long serial_of(const ENTITY* e) {
  if ((debug_serials_in_use + 1) * 2 > serial_capacity) grow_serials();
  size_t slot = slot_of(e);
  // Tombstones are stepped over, not reused, because the entity may sit further along the same
  // run.
  while (serial_slots[slot].entity != nullptr) {
    if (serial_slots[slot].entity == e) return serial_slots[slot].serial;
    slot = (slot + 1) & (serial_capacity - 1);
  }
  serial_slots[slot] = serial_slot{e, ++last_serial};
  ++debug_serials_in_use;
  return last_serial;
}

// Prints what `print` writes, each line indented by `indent` spaces.
void print_indented(const ENTITY* e, int indent, FILE* fp) {
  if (indent == 0) {
    e->debug_ent(fp);
    return;
  }
  FILE* buffer = kernel_text_stream_open();
  if (buffer == nullptr) {
    e->debug_ent(fp);
    return;
  }
  e->debug_ent(buffer);
  char* text = kernel_text_stream_close(buffer, nullptr);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    size_t n = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    // Each line gets its own newline here, so a last line that lacked one gains it.
    std::fprintf(fp, "%*s%.*s\n", indent, "", static_cast<int>(n), line);
    line = end != nullptr ? end + 1 : nullptr;
  }
  std::free(text);
}

// Attributes can carry attributes themselves; each level is printed two spaces deeper, right after
// its owner.
void print_tree(const ENTITY* e, int indent, FILE* fp) {
  print_indented(e, indent, fp);
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) print_tree(a, indent + 2, fp);
}

}  // namespace

// Entries of the serial table in use: live ones and tombstones.
size_t debug_serials_in_use = 0;

void debug_forget_serial(const ENTITY* e) {
  // Also keeps slot_of from running before the table has been allocated.
  if (debug_serials_in_use == 0) return;
  size_t slot = slot_of(e);
  while (serial_slots[slot].entity != nullptr) {
    if (serial_slots[slot].entity == e) {
      // Emptying the slot would cut the probe run and hide entries behind it. The count stays as
      // it is, since a tombstone still lengthens probes until the next rebuild.
      serial_slots[slot].entity = tombstone;
      return;
    }
    slot = (slot + 1) & (serial_capacity - 1);
  }
}

void debug_title(const char* label, FILE* fp) {
  if (fp == nullptr) return;
  print_label(label, fp);
}

void debug_int(const char* label, int value, FILE* fp) {
  if (fp == nullptr) return;
  print_label(label, fp);
  std::fprintf(fp, "%d\n", value);
}

void debug_real(const char* label, double value, FILE* fp) {
  if (fp == nullptr) return;
  char text[32];
  format_real(value, text, sizeof text);
  print_label(label, fp);
  std::fprintf(fp, "%s\n", text);
}

void debug_string(const char* label, const char* text, FILE* fp) {
  if (fp == nullptr) return;
  print_label(label, fp);
  std::fprintf(fp, "%s\n", text != nullptr ? text : "(null)");
}

// The first printing of an entity, even as a mere reference, gives it its number.
void debug_new_pointer(const char* label, const ENTITY* entity, FILE* fp) {
  if (fp == nullptr) return;
  print_label(label, fp);
  if (entity == nullptr) {
    std::fprintf(fp, "(null)\n");
    return;
  }
  std::fprintf(fp, "%s #%ld\n", entity->type_name(), serial_of(entity));
}

void debug_newline(FILE* fp) {
  if (fp == nullptr) return;
  std::fputc('\n', fp);
}

void debug_entity(const ENTITY* entity, FILE* fp) {
  if (fp == nullptr) return;
  if (entity == nullptr) {
    debug_new_pointer("entity", nullptr, fp);
    return;
  }
  print_tree(entity, 0, fp);
}
