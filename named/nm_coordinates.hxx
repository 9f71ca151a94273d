// What NAMED_POS_ATTRIB and NAMED_VEC_ATTRIB have alike, written once: the
// members of a named value of three doubles of type T (position or vector),
// saved with WRITE and read with READ, which a transform of the owner moves
// with T's own operator, and its valued find, add and remove. Private to
// the component; a unit expands it once, after its class's protocol.
#pragma once

#include "named/nm_search.hxx"
#include "named/nm_values.hxx"

// The kernel's own trans_owner is not called: moving the value is all a
// transform does to such an attribute.
#define GA_DEFINE_NAMED_COORDINATES(X, T, WRITE, READ)                                   \
  X::X() : value_(0.0, 0.0, 0.0) {}                                                      \
                                                                                         \
  X::X(ENTITY* owner, const char* name, const T& value)                                  \
      : NAMED_ATTRIB(owner, name), value_(value) {}                                      \
                                                                                         \
  GA_DESTRUCTOR X::~X() { check_destroy(); }                                             \
                                                                                         \
  void X::trans_owner(const transf& t) {                                                 \
    backup();                                                                            \
    value_ *= t;                                                                         \
  }                                                                                      \
                                                                                         \
  void X::save_common(ENTITY_LIST& list) const {                                         \
    write_id_level(save_identifier, identity_level);                                     \
    NAMED_ATTRIB::save_common(list);                                                     \
    WRITE(value_);                                                                       \
  }                                                                                      \
                                                                                         \
  void X::restore_common() {                                                             \
    NAMED_ATTRIB::restore_common();                                                      \
    value_ = READ();                                                                     \
  }                                                                                      \
                                                                                         \
  void X::copy_common(ENTITY_LIST& list, const X* from) {                                \
    NAMED_ATTRIB::copy_common(list, from);                                               \
    value_ = from->value_;                                                               \
  }                                                                                      \
                                                                                         \
  void X::debug_ent(FILE* fp) const {                                                    \
    NAMED_ATTRIB::debug_ent(fp);                                                         \
    debug_title("value", fp);                                                            \
    if (fp == nullptr) return;                                                           \
    value_.debug(fp);                                                                    \
    debug_newline(fp);                                                                   \
  }                                                                                      \
                                                                                         \
  namespace {                                                                            \
  bool X##_holds(const NAMED_ATTRIB* attribute, const T& value) {                        \
    return is_##X(attribute) &&                                                          \
           ga_triples_match(value, static_cast<const X*>(attribute)->value());           \
  }                                                                                      \
  }                                                                                      \
                                                                                         \
  NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const T& value) { \
    return ga_find_valued<X##_holds>(entity, name, value);                               \
  }                                                                                      \
                                                                                         \
  outcome add_named_attribute(ENTITY* entity, const char* name, const T& value) {        \
    return GA_ADD_VALUED(X, entity, name, value);                                        \
  }                                                                                      \
                                                                                         \
  outcome remove_named_attribute(ENTITY* entity, const char* name, const T& value) {     \
    return GA_REMOVE_VALUED(entity, name, value, X##_holds);                             \
  }
