// The attribute class protocol, defined once for every class of the
// component.
//
// A class X with base B declares GA_ATTRIB_PROTOCOL(X, B) in its body,
// which names B once for the whole protocol (X::ga_base), its header
// GA_DECLARE_ATTRIB_EXPORTS(X) after it, and its unit says
// GA_DEFINE_ATTRIB_PROTOCOL(X, "identifier"). X's level is B's plus one.
// The unit does not compile unless B is an attribute class (the kernel's
// ATTRIB or ATTRIB_NUV, or a class of the component) and X derives from B
// with no attribute class between them; X registers in B's subclass list.
// The exported names carry GA_API; a class private to the component uses
// the _TAGGED forms with an empty tag. Together they supply what is the same in every
// class: the class's type number, subclass list head, restore_def, method
// table and free list (built by X_unit_init, torn down at unload), identity,
// is_X, type_name, size, make_copy, save, the restore function, copy_data,
// fix_pointers, add_method, call_method, lose, operator new and delete, and
// X_FORCE_LINK.
//
// The class itself writes only what is its own: its constructors and
// destructor (GA_DESTRUCTOR X::~X(), check_destroy first), save_common
// (write_id_level with save_identifier and identity_level, then B's, then
// its fields), and, where it has fields, restore_common, copy_common,
// fix_common, fixup_copy, copy_scan and debug_ent, each calling B's first. A member it does not
// write is B's, which is right for a class without fields of that kind.
#pragma once

#include <cstddef>
#include <type_traits>
#include <typeinfo>

#include "core/ga_export.hxx"
#include "core/ga_slot.hxx"
#include "kernel/kernel.hxx"

// Marks the definition of a class's destructor: the destructors of the
// component's classes below it run inline in it (and what they call that
// is the component's own), so that destroying an attribute makes one call
// into the kernel's destructor and none between the component's levels.
#define GA_DESTRUCTOR [[gnu::flatten]]

// The static objects of one class, built at load and destroyed at unload.
struct ga_class_statics {
  ga_slot<restore_def> registration;
  ga_slot<METHOD_TABLE> method_table;
  ga_slot<free_list_desc> free_list;

  METHOD_TABLE* methods() { return &method_table.get(); }
  free_list_desc* blocks() { return &free_list.get(); }
};

// Builds the three objects of a class in order (registration, method table,
// free list), adding each one's destruction to the component's at-exit list
// right after it is built. `name` labels the at-exit entries.
void ga_build_class_statics(ga_class_statics& statics, const char* name,
                            restore_def*& base_subclasses, const char* identifier, int& type_number,
                            restore_fn restore, restore_def*& own_subclasses, int instance_size,
                            void (*destroy_registration)(), void (*destroy_methods)(),
                            void (*destroy_free_list)());
void ga_destroy_registration(ga_class_statics& statics);
void ga_destroy_methods(ga_class_statics& statics);
void ga_destroy_free_list(ga_class_statics& statics);

// The first step of call_method: the argument pack must be of the type the
// method id names (one text comparison). Gives false for a mismatch;
// otherwise `fn` is the method found in `table`, or null.
bool ga_find_method(ga_class_statics& statics, const METHOD_ID& id, const METHOD_ARGS& args,
                    METHOD_FN& fn);

#define GA_ATTRIB_PROTOCOL(X, B)                                           \
 public:                                                                   \
  using ga_base = B;                                                       \
  static const char* const save_identifier;                                \
  static const int identity_level;                                         \
  static void* operator new(size_t size);                                  \
  static void operator delete(void* block, size_t size);                   \
  static METHOD_FN add_method(const METHOD_ID& id, METHOD_FN fn);          \
  int call_method(const METHOD_ID& id, const METHOD_ARGS& args) override;  \
  int identity(int level = 0) const override;                              \
  const char* type_name() const override;                                  \
  unsigned size() const override;                                          \
  void save(ENTITY_LIST& list) const override;                             \
  ENTITY* copy_data(ENTITY_LIST& list) const override;                     \
  void fix_pointers(ENTITY** array) override;                              \
  void lose() override;                                                    \
                                                                           \
 protected:                                                                \
  /* Member-wise copy, for make_copy alone: the copy still shares owned */ \
  /* texts until fixup_copy gives it its own. */                           \
  X& operator=(const X&) = default;                                        \
                                                                           \
 private:                                                                  \
  ENTITY* make_copy() const override;                                      \
  friend ENTITY* X##_restore();                                            \
                                                                           \
 public:

// What the protocol knows of an attribute class that others may derive
// from: its identity level and the head of its subclass list. Defined for
// the kernel's two bases here and for every class of the component by
// GA_DECLARE_ATTRIB_EXPORTS; a class without it is no attribute class.
template <class C>
struct ga_attrib_base;

template <>
struct ga_attrib_base<ATTRIB> {
  static constexpr int level = 1;
  static restore_def*& subclasses() { return ATTRIB_subclasses; }
};

template <>
struct ga_attrib_base<ATTRIB_NUV> {
  static constexpr int level = 2;
  static restore_def*& subclasses() { return ATTRIB_NUV_subclasses; }
};

template <class C, class = void>
struct ga_is_attrib_base : std::false_type {};
template <class C>
struct ga_is_attrib_base<C, std::void_t<decltype(ga_attrib_base<C>::level)>> : std::true_type {};

// C's level, or -1 when C is no attribute class.
template <class C>
constexpr int ga_attrib_level() {
  if constexpr (ga_is_attrib_base<C>::value) {
    return ga_attrib_base<C>::level;
  } else {
    return -1;
  }
}

template <class C>
struct ga_type_tag {
  using type = C;
};

// One overload for each attribute class C, viable for a pointer to any
// class T derived from C other than C itself. Overload resolution prefers
// the most derived C, so for a class X the call
// ga_nearest_attrib_base(x, x) names the attribute class X derives from
// directly (through ga_type_tag). Declared only, for decltype.
template <class T, std::enable_if_t<!std::is_same_v<T, ATTRIB>, int> = 0>
ga_type_tag<ATTRIB> ga_nearest_attrib_base(const ATTRIB*, const T*);
template <class T, std::enable_if_t<!std::is_same_v<T, ATTRIB_NUV>, int> = 0>
ga_type_tag<ATTRIB_NUV> ga_nearest_attrib_base(const ATTRIB_NUV*, const T*);

#define GA_NEAREST_ATTRIB_BASE(X)                                 \
  decltype(ga_nearest_attrib_base(static_cast<const X*>(nullptr), \
                                  static_cast<const X*>(nullptr)))::type

// Declarations of a class's protocol names, exported with TAG, for its
// header, and what the protocol knows of the class as a base.
#define GA_DECLARE_ATTRIB_EXPORTS(X) GA_DECLARE_ATTRIB_EXPORTS_TAGGED(X, GA_API)
#define GA_DECLARE_ATTRIB_EXPORTS_TAGGED(X, TAG)                       \
  extern TAG int X##_TYPE;                                             \
  extern TAG restore_def* X##_subclasses;                              \
  TAG int is_##X(const ENTITY* entity);                                \
  TAG void X##_FORCE_LINK();                                           \
  void X##_unit_init();                                                \
  template <>                                                          \
  struct ga_attrib_base<X> {                                           \
    static constexpr int level = ga_attrib_level<X::ga_base>() + 1;    \
    static restore_def*& subclasses() { return X##_subclasses; }       \
  };                                                                   \
  template <class T, std::enable_if_t<!std::is_same_v<T, X>, int> = 0> \
  ga_type_tag<X> ga_nearest_attrib_base(const X*, const T*);

// The compile-time checks of a class's definition: the base its protocol
// names is an attribute class, and the one X derives from directly.
#define GA_CHECK_ATTRIB_BASE(X)                                                          \
  static_assert(ga_is_attrib_base<X::ga_base>::value,                                    \
                "the base that the protocol of " #X " names is not an attribute class"); \
  static_assert(std::is_base_of_v<X::ga_base, X>,                                        \
                "the base that the protocol of " #X " names is not a base of it");       \
  static_assert(std::is_same_v<X::ga_base, GA_NEAREST_ATTRIB_BASE(X)>,                   \
                "the base that the protocol of " #X                                      \
                " names is not the attribute class it derives from directly");

// The usual form: the unit's static initialisation only builds the class's
// static objects.
#define GA_DEFINE_ATTRIB_PROTOCOL(X, IDENTIFIER) \
  GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(X, IDENTIFIER, ga_no_unit_prologue)

inline void ga_no_unit_prologue() {}

// The same for a unit that must set up state of its own first: X_unit_init
// runs PROLOGUE() and then builds the class's static objects.
#define GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(X, IDENTIFIER, PROLOGUE) \
  GA_DEFINE_ATTRIB_PROTOCOL_TAGGED(X, IDENTIFIER, PROLOGUE, GA_API)

// The protocol's definitions with the exported names tagged with TAG.
#define GA_DEFINE_ATTRIB_PROTOCOL_TAGGED(X, IDENTIFIER, PROLOGUE, TAG)                            \
  GA_CHECK_ATTRIB_BASE(X)                                                                         \
  TAG int X##_TYPE = 0;                                                                           \
  TAG restore_def* X##_subclasses = nullptr;                                                      \
  const char* const X::save_identifier = IDENTIFIER;                                              \
  const int X::identity_level = ga_attrib_base<X>::level;                                         \
  static ga_class_statics X##_statics;                                                            \
                                                                                                  \
  ENTITY* X##_restore() {                                                                         \
    X* restored = new X;                                                                          \
    restored->restore_common();                                                                   \
    return restored;                                                                              \
  }                                                                                               \
  static void X##_destroy_registration() { ga_destroy_registration(X##_statics); }                \
  static void X##_destroy_methods() { ga_destroy_methods(X##_statics); }                          \
  static void X##_destroy_free_list() { ga_destroy_free_list(X##_statics); }                      \
  void X##_unit_init() {                                                                          \
    PROLOGUE();                                                                                   \
    ga_build_class_statics(X##_statics, #X, ga_attrib_base<X::ga_base>::subclasses(), IDENTIFIER, \
                           X##_TYPE, X##_restore, X##_subclasses, static_cast<int>(sizeof(X)),    \
                           X##_destroy_registration, X##_destroy_methods, X##_destroy_free_list); \
  }                                                                                               \
  TAG void X##_FORCE_LINK() {}                                                                    \
  TAG int is_##X(const ENTITY* entity) {                                                          \
    if (entity == nullptr) return 0;                                                              \
    if (&typeid(*entity) == &typeid(X)) return 1;                                                 \
    return entity->identity(ga_attrib_base<X>::level) == X##_TYPE;                                \
  }                                                                                               \
  void* X::operator new(size_t) { return X##_statics.blocks()->allocate(); }                      \
  void X::operator delete(void* block, size_t) { X##_statics.blocks()->discard(block); }          \
  METHOD_FN X::add_method(const METHOD_ID& id, METHOD_FN fn) {                                    \
    return X##_statics.methods()->add(id, fn);                                                    \
  }                                                                                               \
  int X::call_method(const METHOD_ID& id, const METHOD_ARGS& args) {                              \
    METHOD_FN fn = nullptr;                                                                       \
    if (!ga_find_method(X##_statics, id, args, fn)) return 0;                                     \
    if (fn != nullptr) return fn(this, args);                                                     \
    return X::ga_base::call_method(id, args);                                                     \
  }                                                                                               \
  int X::identity(int level) const {                                                              \
    if (level == 0) return X##_TYPE;                                                              \
    if (level < 0) return X::ga_base::identity(level + 1);                                        \
    if (level > ga_attrib_base<X>::level) return -1;                                              \
    if (level == ga_attrib_base<X>::level) return X##_TYPE;                                       \
    return X::ga_base::identity(level);                                                           \
  }                                                                                               \
  const char* X::type_name() const { return IDENTIFIER; }                                         \
  unsigned X::size() const { return static_cast<unsigned>(sizeof(X)); }                           \
  void X::save(ENTITY_LIST& list) const {                                                         \
    save_begin(0);                                                                                \
    save_common(list);                                                                            \
    save_end(list);                                                                               \
  }                                                                                               \
  ENTITY* X::copy_data(ENTITY_LIST& list) const {                                                 \
    X* copy = new X;                                                                              \
    copy->copy_common(list, this);                                                                \
    return copy;                                                                                  \
  }                                                                                               \
  void X::fix_pointers(ENTITY** array) { fix_common(array); }                                     \
  void X::lose() { X::ga_base::lose(); }                                                          \
  ENTITY* X::make_copy() const {                                                                  \
    X* copy = new X;                                                                              \
    *copy = *this;                                                                                \
    fixup_copy(copy);                                                                             \
    return copy;                                                                                  \
  }
