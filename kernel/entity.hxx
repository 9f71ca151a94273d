// The kernel's object model: entities, their attribute chains, the class
// registry that save files are read through, extension methods, and the
// lists that save and copy work on.
//
// Every model object is an ENTITY. An entity carries a chain of attributes
// (ATTRIB), kept in creation order; an attribute is itself an entity and may
// carry attributes. Entities are created with new and never deleted by
// application code: they leave the model through lose(), and the kernel
// destroys them when no state of the history can bring them back.
//
// Kernel errors raised by any of these operations travel by longjmp through
// the current error mark (api.hxx). Not thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>

#include "geometry.hxx"
#include "kernel_export.hxx"

class ENTITY;
class ATTRIB;
class ENTITY_LIST;
class METHOD_ID;
class METHOD_ARGS;
struct entity_internals;

// ---------------------------------------------------------------------------
// Class registry.

typedef ENTITY* (*restore_fn)();

// One registered class. The restore_defs form a tree: each links itself into
// the subclass list of its base class and heads the list of its own
// subclasses. A save record's identifier chain is resolved by walking this
// tree from the root. The kernel assigns the type number at construction.
// Destroying a restore_def unlinks it, so the class can be registered again.
class KERNEL_API restore_def {
 public:
  restore_def(restore_def*& base_subclasses, const char* identifier,
              int& type_number, restore_fn restore, restore_def*& own_subclasses);
  ~restore_def();
  restore_def(const restore_def&) = delete;
  restore_def& operator=(const restore_def&) = delete;

  const char* identifier() const { return identifier_; }
  int type_number() const { return *type_number_; }
  restore_fn restore_function() const { return restore_; }
  restore_def* next_sibling() const { return next_; }
  restore_def* first_subclass() const { return *own_subclasses_; }
  restore_def* base() const { return base_; }

 private:
  restore_def** base_list_;
  const char* identifier_;
  int* type_number_;
  restore_fn restore_;
  restore_def** own_subclasses_;
  restore_def* next_;
  restore_def* base_;
};

// Heads of the kernel's own subclass lists and its type numbers.
extern KERNEL_API restore_def* ENTITY_subclasses;
extern KERNEL_API restore_def* ATTRIB_subclasses;
extern KERNEL_API restore_def* ATTRIB_NUV_subclasses;
extern KERNEL_API int ENTITY_TYPE;
extern KERNEL_API int ATTRIB_TYPE;
extern KERNEL_API int ATTRIB_NUV_TYPE;

// ---------------------------------------------------------------------------
// Extension methods.

// Names a method and the type of argument pack it takes.
class KERNEL_API METHOD_ID {
 public:
  METHOD_ID(const char* name, const char* argument_type)
      : name_(name), argument_type_(argument_type) {}
  const char* name() const { return name_; }
  const char* argument_type() const { return argument_type_; }

 private:
  const char* name_;
  const char* argument_type_;
};

// An argument pack. Its first virtual operation tells its type text.
class KERNEL_API METHOD_ARGS {
 public:
  virtual const char* id() const = 0;
  virtual ~METHOD_ARGS();
};

typedef int (*METHOD_FN)(void* object, const METHOD_ARGS& args);

// The extension methods of one class, looked up by name and argument type.
class KERNEL_API METHOD_TABLE {
 public:
  METHOD_TABLE();
  ~METHOD_TABLE();
  METHOD_TABLE(const METHOD_TABLE&) = delete;
  METHOD_TABLE& operator=(const METHOD_TABLE&) = delete;

  // Adds or replaces the method; returns `fn` unchanged.
  METHOD_FN add(const METHOD_ID& id, METHOD_FN fn);
  // The method registered under `id`, or null.
  METHOD_FN find(const METHOD_ID& id) const;

 private:
  struct entry;
  entry* head_;
};

// ---------------------------------------------------------------------------
// Text of a record that this version does not know, carried so that it can
// be written back unchanged. Copying duplicates the text.
class KERNEL_API unknown_text_pointer {
 public:
  unknown_text_pointer() : text_(nullptr) {}
  ~unknown_text_pointer() {
    if (text_ != nullptr) release();
  }
  unknown_text_pointer(const unknown_text_pointer&) = delete;
  unknown_text_pointer& operator=(const unknown_text_pointer& other);

  const char* text() const { return text_; }
  // Takes over `text` (allocated with kora_new); releases what was held.
  void adopt(char* text);

 private:
  void release();
  char* text_;
};

// ---------------------------------------------------------------------------
// Model objects.

// What a history step did to an entity, as ENTITY::roll_notify is told.
enum roll_event {
  // The state recorded by a backup was swapped in: the entity's own state
  // and that of `other`, its backup copy (of the same class), have been
  // exchanged, everything past the kernel's part byte for byte.
  ROLL_STATE_EXCHANGED = 1,
  ROLL_REMOVED = 2,   // taken out of the model (creation undone, loss redone)
  ROLL_RETURNED = 3,  // back in the model (loss undone, creation redone); other: the owner
  ROLL_MOVED = 4      // moved to another owner; other: the new owner
};

class KERNEL_API ENTITY {
 public:
  // Virtual operations, in the kernel's slot order.

  // Told when a history step (undo, redo, roll-back) changes this entity;
  // `event` is a roll_event, `other` as it says there.
  virtual void roll_notify(int event, ENTITY* other);

 private:
  friend struct entity_internals;
  // A second instance holding this entity's state, for the history.
  virtual ENTITY* make_copy() const;

 protected:
  virtual ~ENTITY();

 public:
  // The type number at `level` of the class tree (0: this class; negative:
  // that many levels up from it). An override must depend on the class
  // alone and on the type numbers its registration was given: the finds
  // below cache the numbers per class until a class registers or
  // unregisters.
  virtual int identity(int level = 0) const;
  virtual const char* type_name() const;
  virtual unsigned size() const;
  virtual void debug_ent(FILE* fp) const;
  virtual void save(ENTITY_LIST& list) const;
  virtual void copy_scan(ENTITY_LIST& list) const;
  virtual ENTITY* copy_data(ENTITY_LIST& list) const;
  virtual void fix_pointers(ENTITY** array);
  virtual int call_method(const METHOD_ID& id, const METHOD_ARGS& args);
  // Takes the entity, with its attributes, out of the model.
  virtual void lose();
  // The entity one level up (an attribute's owner), or null.
  virtual ENTITY* owner() const;
  virtual int deletable() const;
  // The index of this entity in `list`, or -1.
  virtual int lookup(const ENTITY_LIST& list) const;
  virtual void apply_transform(const transf& t);

  // Records this entity's present state in the history, once per step, so
  // that the change about to be made can be rolled back.
  void backup();

  // First attribute of the chain, or null.
  ATTRIB* attrib() const { return attrib_head_; }
  // False once the entity has been lost (or its creation undone).
  bool is_alive() const { return (flags_ & 1) == 0; }

 protected:
  ENTITY();
  // Copies nothing: the kernel's bookkeeping (chain, history) stays with
  // each instance. Derived classes copy their own members.
  ENTITY& operator=(const ENTITY&);
  ENTITY(const ENTITY&) = delete;

  // Called first in every destructor of the chain. An entity may only be
  // destroyed unattached and bare; otherwise this prints what is wrong and
  // aborts the process.
  void check_destroy() {
    ++check_destroy_calls_;
    if (attrib_head_ != nullptr || (flags_ & attached_flag_) != 0) check_destroy_failed();
  }

  static void save_begin(int flags);
  static void save_end(ENTITY_LIST& list);

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ENTITY* from);
  void fix_common(ENTITY** array);
  void fixup_copy(ENTITY* copy) const;

 public:
  void restore_common();

 private:
  [[noreturn]] void check_destroy_failed() const;

  // The bit of flags_ that is set while the entity (an attribute) is linked
  // into an owner's chain.
  static constexpr long attached_flag_ = 1L << 16;
  // Calls of check_destroy, for the kernel's counters.
  static long check_destroy_calls_;

  // Every field is word-sized (a long is not, on Windows) so that the
  // kernel's part of any entity ends exactly at sizeof(ENTITY): the history
  // exchanges what follows it.
  ATTRIB* attrib_head_;
  ATTRIB* attrib_tail_;
  std::intptr_t flags_;
  std::intptr_t backup_step_;
  std::intptr_t created_step_;
  unknown_text_pointer unknown_;
};

class KERNEL_API ATTRIB : public ENTITY {
 public:
  virtual void split_owner(ENTITY* new_entity);
  virtual void merge_owner(ENTITY* other_entity, int owner_lost);
  virtual void trans_owner(const transf& t);

  int identity(int level = 0) const override;
  const char* type_name() const override;
  void debug_ent(FILE* fp) const override;
  void copy_scan(ENTITY_LIST& list) const override;
  int call_method(const METHOD_ID& id, const METHOD_ARGS& args) override;
  void lose() override;
  ENTITY* owner() const override { return owner_; }

  // The owner, and the neighbours in the owner's chain.
  ENTITY* entity() const { return owner_; }
  ATTRIB* next() const { return next_; }
  ATTRIB* previous() const { return prev_; }

  // Moves the attribute to the end of `new_owner`'s chain. A move under the
  // attribute itself or under one of its own attributes, at any depth,
  // would make the attribute its own owner: it does nothing, so that the
  // owners above any entity never form a cycle. A lost attribute is not
  // moved either.
  void move(ENTITY* new_owner);

 protected:
  // Attaches the new attribute at the end of `owner`'s chain. None when
  // owner is null or not part of the model (it, or an entity it hangs on,
  // has been lost or its creation undone): the attribute then stays
  // unattached, owner() is null, and whoever made it loses it.
  explicit ATTRIB(ENTITY* owner = nullptr);
  ~ATTRIB() override;
  ATTRIB& operator=(const ATTRIB&);

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB* from);
  void fix_common(ENTITY** array);
  void fixup_copy(ATTRIB* copy) const;

 public:
  void restore_common();

 private:
  friend struct entity_internals;
  ENTITY* owner_;
  ATTRIB* next_;
  ATTRIB* prev_;
};

// Attribute base of the named family.
class KERNEL_API ATTRIB_NUV : public ATTRIB {
 public:
  int identity(int level = 0) const override;
  const char* type_name() const override;
  void debug_ent(FILE* fp) const override;
  int call_method(const METHOD_ID& id, const METHOD_ARGS& args) override;
  void lose() override;

 protected:
  explicit ATTRIB_NUV(ENTITY* owner = nullptr);
  ~ATTRIB_NUV() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_NUV* from);
  void fix_common(ENTITY** array);
  void fixup_copy(ATTRIB_NUV* copy) const;

 public:
  void restore_common();
};

// ---------------------------------------------------------------------------
// Attribute chains.

// The first (find_attrib) or next (find_next_attrib) attribute whose type
// numbers at levels 2, 3, 4 and 5 equal the arguments; -1 matches any type.
// Null when there is none or when the entity is null.
KERNEL_API ATTRIB* find_attrib(const ENTITY* owner, int level2 = -1, int level3 = -1,
                               int level4 = -1, int level5 = -1);
KERNEL_API ATTRIB* find_next_attrib(const ATTRIB* attrib, int level2 = -1,
                                    int level3 = -1, int level4 = -1, int level5 = -1);

// Owner-change drivers. Each calls the operation on every attribute of the
// owner as the chain stood before the first call, skipping attributes that
// have left the owner in the meantime.
KERNEL_API void split_attrib(ENTITY* owner, ENTITY* new_entity);
// When one of `remaining` and `going` lies below the other (an attribute of
// it, at any depth), a move that merge_owner makes under its own attributes
// does nothing (see ATTRIB::move); whole-model merges refuse such a pair.
KERNEL_API void merge_attrib(ENTITY* remaining, ENTITY* going);
KERNEL_API void trans_attrib(ENTITY* owner, const transf& t);

// ---------------------------------------------------------------------------
// Observed entities.
//
// A module that keeps records of its own about entities (which attributes
// refer to an entity, an index of a chain by name) hears from the kernel of
// the changes that would make those records wrong, for the entities it has
// marked with observe_entity. The process has one observer; the kernel calls
// it with:
//   ENTITY_ATTRIB_LINKED    `attrib` has just been linked into the chain of
//                           the observed `entity`, at any place (attach,
//                           move, undo, redo, roll-back);
//   ENTITY_ATTRIB_UNLINKED  `attrib` has just been taken out of that chain;
//   ENTITY_DESTROYED        the observed `entity` is being destroyed (its
//                           chain is empty, `attrib` is null). After this
//                           call the address may be reused by another
//                           entity; the observer must not read the entity.
// The mark stays with the entity (never with a copy of it) until it is
// destroyed. The observer must not raise a kernel error, change a chain or
// call back into the history; it may release memory.
enum entity_event {
  ENTITY_ATTRIB_LINKED = 1,
  ENTITY_ATTRIB_UNLINKED = 2,
  ENTITY_DESTROYED = 3
};
typedef void (*entity_observer_fn)(int event, ENTITY* entity, ATTRIB* attrib);

// Makes `fn` the observer (null: none) and returns the one before.
KERNEL_API entity_observer_fn set_entity_observer(entity_observer_fn fn);
// Marks `entity` as observed (a null entity is ignored); marking twice is
// marking once. Allocates nothing and raises nothing.
KERNEL_API void observe_entity(ENTITY* entity);
KERNEL_API bool is_observed_entity(const ENTITY* entity);

// ---------------------------------------------------------------------------
// An ordered set of distinct entities. add and lookup are O(1) on average.
class KERNEL_API ENTITY_LIST {
 public:
  ENTITY_LIST();
  ~ENTITY_LIST();
  ENTITY_LIST(const ENTITY_LIST&) = delete;
  ENTITY_LIST& operator=(const ENTITY_LIST&) = delete;

  // Adds the entity unless it is there already; returns its index. A null
  // entity is not added and gives -1.
  int add(ENTITY* entity);
  // The index of the entity, or -1 (also for null).
  int lookup(const ENTITY* entity) const;
  int count() const { return count_; }
  ENTITY* operator[](int index) const;
  void clear();

 private:
  friend struct entity_list_internals;
  struct slot;
  // Makes room for `capacity` entities (more than the list holds).
  void grow(int capacity);
  ENTITY** items_;
  int count_;
  int capacity_;
  slot* slots_;      // open-addressing index into items_
  int slot_count_;
};
