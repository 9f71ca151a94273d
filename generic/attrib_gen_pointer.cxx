#include "generic/attrib_gen_pointer.hxx"

namespace {

// Whether the values of ATTRIB_GEN_POINTERs awaiting fix_pointers are saved
// indices (after a restore) or entities already (after a copy).
bool pointer_value_needs_fix = false;

void gen_pointer_unit_prologue() { pointer_value_needs_fix = false; }

}  // namespace

GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(ATTRIB_GEN_POINTER, "pointer_attrib",
                                        gen_pointer_unit_prologue)

ATTRIB_GEN_POINTER::ATTRIB_GEN_POINTER() {}

ATTRIB_GEN_POINTER::ATTRIB_GEN_POINTER(ENTITY* owner, const char* name, ENTITY* value,
                                       ::split_action split, ::merge_action merge,
                                       ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans) {
  ref_.set(value);
}

GA_DESTRUCTOR ATTRIB_GEN_POINTER::~ATTRIB_GEN_POINTER() {
  check_destroy();
  ref_.release();
}

bool ATTRIB_GEN_POINTER::value_needs_fix() { return pointer_value_needs_fix; }

void ATTRIB_GEN_POINTER::set_value(ENTITY* value) {
  backup();
  ref_.set(value);
}

// The member-wise copy holds this attribute's entity; it is registered as
// a holder of its own.
void ATTRIB_GEN_POINTER::fixup_copy(ATTRIB_GEN_POINTER* copy) const {
  ATTRIB_GEN_NAME::fixup_copy(copy);
  copy->ref_.register_copy();
}

void ATTRIB_GEN_POINTER::roll_notify(int event, ENTITY* other) {
  ATTRIB_GEN_NAME::roll_notify(event, other);
  if (event == ROLL_STATE_EXCHANGED && other != nullptr)
    ga_reference::exchanged(ref_, static_cast<ATTRIB_GEN_POINTER*>(other)->ref_);
}

ATTRIB_GEN_NAME* ATTRIB_GEN_POINTER::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_POINTER(new_owner, name(), ref_.get(), split_act, merge_act, trans_act);
}

void ATTRIB_GEN_POINTER::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_ptr(ref_.get(), list);
}

void ATTRIB_GEN_POINTER::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  ref_.store_index(read_ptr());
  pointer_value_needs_fix = true;
}

void ATTRIB_GEN_POINTER::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_POINTER* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  ref_.set(from->ref_.get());
  pointer_value_needs_fix = false;
}

// After a copy the field holds the entity itself, registered already; after
// a restore it holds a saved index, which is mapped and registered now.
// Which of the two it holds is told by the field itself, so that a restore
// and a copy that interleave cannot make an index pass for an entity.
void ATTRIB_GEN_POINTER::fix_common(ENTITY** array) {
  ATTRIB_GEN_NAME::fix_common(array);
  if (ref_.registered() || ref_.stored() == nullptr) return;
  ENTITY* value = read_array(array, ref_.stored());
  ref_.store_index(nullptr);
  ref_.set(value);
}

void ATTRIB_GEN_POINTER::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_new_pointer("value", ref_.get(), fp);
}
