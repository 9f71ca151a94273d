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

NAMED_ATTRIB::~NAMED_ATTRIB() {
  check_destroy();
  ga_index_forget(this);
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

const char* named_name_of(const ATTRIB* a) { return static_cast<const NAMED_ATTRIB*>(a)->name(); }

bool named_has_name(const ATTRIB* a, const ga_text_key& key) {
  return static_cast<const NAMED_ATTRIB*>(a)->has_name(key);
}

const ga_name_family named_names = {1, &ATTRIB_NUV_TYPE, &NAMED_ATTRIB_TYPE, named_name_of,
                                    named_has_name, true};

}  // namespace

// Long chains answer from their name index; the walk answers the others and
// tells the index how long it was. An owner whose index has answered a find
// from the head before is answered at once, without the class test. Only
// the entity handed in needs the class test: every candidate after it comes
// from a search for NAMED_ATTRIB_TYPE at level 3, so it is a named attribute
// and the search goes on after it in the same chain.
NAMED_ATTRIB* find_named_attribute(const ENTITY* entity, const char* name) {
  if (entity == nullptr) return nullptr;
  ATTRIB* indexed = nullptr;
  if (ga_index_quick_first(entity, named_names, name, indexed))
    return static_cast<NAMED_ATTRIB*>(indexed);
  bool const continues = is_NAMED_ATTRIB(entity);
  ga_index_answer const answer =
      continues ? ga_index_find_next(static_cast<const NAMED_ATTRIB*>(entity), named_names,
                                     name, indexed)
                : ga_index_find_first(entity, named_names, name, indexed);
  if (answer == ga_index_answer::found) return static_cast<NAMED_ATTRIB*>(indexed);
  ATTRIB* candidate = continues
                          ? find_next_attrib(static_cast<const NAMED_ATTRIB*>(entity),
                                             ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1)
                          : find_attrib(entity, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1);
  long visited = 0;
  NAMED_ATTRIB* found = nullptr;
  ga_text_key const key(name);
  while (candidate != nullptr) {
    ++visited;
    NAMED_ATTRIB* named = static_cast<NAMED_ATTRIB*>(candidate);
    if (name == nullptr || named->has_name(key)) {
      found = named;
      break;
    }
    candidate = find_next_attrib(named, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1);
  }
  ga_index_note_walk(continues ? static_cast<const NAMED_ATTRIB*>(entity)->entity() : entity,
                     visited, continues);
  return found;
}

outcome add_named_attribute(ENTITY* entity, const char* name) {
  return GA_API_FRAME([&](outcome&) {
    ga_require_owner(entity);
    new NAMED_ATTRIB(entity, name);
  });
}

// The search starts again from `entity` after each loss: the attribute just
// lost has left the chain and cannot be a cursor.
outcome remove_named_attribute(ENTITY* entity, const char* name) {
  return GA_API_FRAME([&](outcome&) {
    for (NAMED_ATTRIB* found = find_named_attribute(entity, name); found != nullptr;
         found = find_named_attribute(entity, name)) {
      found->lose();
    }
  });
}
