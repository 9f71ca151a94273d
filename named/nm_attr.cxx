#include "named/nm_attr.hxx"

#include <cassert>

#include "core/ga_api_frame.hxx"
#include "core/ga_name_index.hxx"
#include "core/ga_text.hxx"
#include "kernel/memory.hxx"
#include "named/nm_search.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_ATTRIB, "named_attribute")

NAMED_ATTRIB::NAMED_ATTRIB() : ATTRIB_NUV(nullptr), name_(nullptr) {}

// name_ is null before set_name runs, so that a kernel error raised while
// the text is allocated leaves nothing for the destructor to release.
// The storage of a named attribute of any class starts with its
// NAMED_ATTRIB part: `this` is the block its operator new gave.
NAMED_ATTRIB::NAMED_ATTRIB(ENTITY* owner, const char* name)
    : ATTRIB_NUV(owner), name_(nullptr) {
  set_name(name);
}

GA_DESTRUCTOR NAMED_ATTRIB::~NAMED_ATTRIB() {
  check_destroy();
  kora_delete(name_);
}

void NAMED_ATTRIB::set_name(const char* name) {
  assert(name_ == nullptr && "set_name on an attribute that owns a name");
  name_ = ga_copy_text(name);
}

int NAMED_ATTRIB::is_named(const char* name) const {
  if (name == nullptr) return 1;
  return ga_names_equal(name_, name) ? 1 : 0;
}

// make_copy copied this attribute's name pointer to the copy; the text is
// still the source's, so the copy drops the pointer and gets a text of its
// own. It is dropped before anything that may raise: a copy cut short by a
// kernel error is destroyed, and must not release this attribute's name.
void NAMED_ATTRIB::fixup_copy(NAMED_ATTRIB* copy) const {
  copy->name_ = nullptr;
  ATTRIB_NUV::fixup_copy(copy);
  copy->set_name(name());
}

void NAMED_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_ATTRIB* from) {
  ATTRIB_NUV::copy_common(list, from);
  set_name(from->name());
}

// A null name is written as the integer 0 where the text would stand, so
// that it reads back as null rather than as an empty name.
void NAMED_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_NUV::save_common(list);
  if (name() == nullptr) {
    write_int(0);
    return;
  }
  write_string(name());
}

void NAMED_ATTRIB::restore_common() {
  ATTRIB_NUV::restore_common();
  int length = 0;
  ga_adopt_text(name_, read_string(length));
  ga_index_note_changed(entity());
}

// A step of the history may bring the attribute back into a chain or move
// it: the owner's index cannot follow that.
void NAMED_ATTRIB::roll_notify(int event, ENTITY* other) {
  ATTRIB_NUV::roll_notify(event, other);
  ga_index_note_changed(entity());
}

void NAMED_ATTRIB::debug_ent(FILE* fp) const {
  ATTRIB_NUV::debug_ent(fp);
  debug_string("name", name(), fp);
}

namespace {

// The named family as the finds see it: NAMED_ATTRIB and below, found by the
// kernel's searches for ATTRIB_NUV_TYPE at level 2 and NAMED_ATTRIB_TYPE at
// level 3; a null name matches every attribute.
struct named_types {
  static int level2() { return ATTRIB_NUV_TYPE; }
  static int level3() { return NAMED_ATTRIB_TYPE; }
};
using named_names = ga_name_family_of<NAMED_ATTRIB, named_types, 1, true, is_NAMED_ATTRIB>;

}  // namespace

// Handed a named attribute, the search goes on after it in its owner's
// chain; handed any other entity, it starts at the head of that entity's
// chain. Only the entity handed in needs the class test: every candidate
// after it comes from a search for NAMED_ATTRIB_TYPE at level 3.
NAMED_ATTRIB* find_named_attribute(const ENTITY* entity, const char* name) {
  return static_cast<NAMED_ATTRIB*>(
      ga_find_by_name<named_names>(entity, name, ga_find_from::either));
}

outcome add_named_attribute(ENTITY* entity, const char* name) {
  return GA_API_FRAME_HERE([&](outcome&) { ga_add_new<NAMED_ATTRIB>(entity, name); });
}

// The search starts again from `entity` after each loss: the attribute just
// lost has left the chain and cannot be a cursor.
outcome remove_named_attribute(ENTITY* entity, const char* name) {
  return GA_API_FRAME_HERE([&](outcome&) {
    for (NAMED_ATTRIB* found = find_named_attribute(entity, name); found != nullptr;
         found = find_named_attribute(entity, name)) {
      found->lose();
    }
  });
}
