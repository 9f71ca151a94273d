// The members that ATTRIB_GEN_POSITION and ATTRIB_GEN_VECTOR have alike,
// written once: the value is three doubles of type T (position or vector),
// saved with WRITE and read with READ, and a transform of the owner with
// TRANS_APPLY moves it with T's own operator. Private to the component; a
// unit expands it once, after its class's protocol.
#pragma once

#include "generic/attrib_gen_name.hxx"

// `t` in do_transform is a reference and therefore always a transform:
// there is no "no transform" case to test for.
#define GA_DEFINE_GEN_COORDINATES(X, T, WRITE, READ)                          \
  X::X() : value_(0.0, 0.0, 0.0) {}                                           \
                                                                              \
  X::X(ENTITY* owner, const char* name, const T& value, ::split_action split, \
       ::merge_action merge, ::trans_action trans)                            \
      : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}   \
                                                                              \
  GA_DESTRUCTOR X::~X() { check_destroy(); }                                  \
                                                                              \
  void X::set_value(const T& value) {                                         \
    backup();                                                                 \
    value_ = value;                                                           \
  }                                                                           \
                                                                              \
  ATTRIB_GEN_NAME* X::duplicate(ENTITY* new_owner) const {                    \
    return new X(new_owner, name(), value_, split_act, merge_act, trans_act); \
  }                                                                           \
                                                                              \
  void X::do_transform(const transf& t) {                                     \
    backup();                                                                 \
    value_ *= t;                                                              \
  }                                                                           \
                                                                              \
  void X::save_common(ENTITY_LIST& list) const {                              \
    write_id_level(save_identifier, identity_level);                          \
    ATTRIB_GEN_NAME::save_common(list);                                       \
    WRITE(value_);                                                            \
  }                                                                           \
                                                                              \
  void X::restore_common() {                                                  \
    ATTRIB_GEN_NAME::restore_common();                                        \
    value_ = READ();                                                          \
  }                                                                           \
                                                                              \
  void X::copy_common(ENTITY_LIST& list, const X* from) {                     \
    ATTRIB_GEN_NAME::copy_common(list, from);                                 \
    value_ = from->value_;                                                    \
  }                                                                           \
                                                                              \
  void X::debug_ent(FILE* fp) const {                                         \
    ATTRIB_GEN_NAME::debug_ent(fp);                                           \
    debug_title("value", fp);                                                 \
    value_.debug(fp);                                                         \
    debug_newline(fp);                                                        \
  }
