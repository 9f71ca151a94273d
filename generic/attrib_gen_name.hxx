// ATTRIB_GEN_NAME: a generic attribute with a name and three actions that
// decide what happens to it when the kernel splits, merges or transforms
// the entity that owns it.
//
// The attribute owns its name: a private copy of the text it is given, in
// a kora_new block of the text's length plus one byte, released with
// kora_delete, or null for an attribute without a name. Names
// are compared exactly, byte for byte; several attributes of one entity may
// carry the same name. An action may be custom: then the function that the
// application registered for the attribute's name with set_split_method,
// set_merge_method or set_trans_method decides. That registry is
// process-wide, keyed by name only, and lives until the library is
// unloaded.
//
// Attributes are created with new, attached to the owner given, and leave
// the model through lose(); the kernel destroys them. Not thread-safe: one
// thread drives the kernel and this library at a time.
#pragma once

#include "core/ga_text.hxx"
#include "generic/attrib_generic.hxx"

// What a split of the owner does to the attribute. The underlying type is
// fixed so that any int (an unknown value from a save file, say) is a valid
// value; an unknown value makes the split do nothing.
enum split_action : int {
  SPLIT_LOSE = 0,    // the attribute is lost
  SPLIT_KEEP = 1,    // it stays with its owner only
  SPLIT_COPY = 2,    // the new piece gets a duplicate
  SPLIT_CUSTOM = 3   // the registered split function decides
};

// What a merge of the owner does to the attribute.
enum merge_action : int {
  MERGE_LOSE = 0,       // lost, whichever entity remains
  MERGE_KEEP_KEPT = 1,  // stays on its owner: kept only if the owner remains
  MERGE_KEEP_LOST = 2,  // the going entity's attribute moves over; the
                        // remaining entity's own is lost
  MERGE_KEEP_ONE = 3,   // moves over only when the remaining entity has no
                        // attribute of the same name
  MERGE_KEEP_ALL = 4,   // the going entity's attribute moves over; the
                        // remaining entity keeps its own
  MERGE_CUSTOM = 5      // the registered merge function decides
};

// What a transform of the owner does to the attribute.
enum trans_action : int {
  TRANS_LOSE = 0,    // the attribute is lost
  TRANS_IGNORE = 1,  // nothing happens
  TRANS_APPLY = 2,   // the value follows the transform (do_transform)
  TRANS_CUSTOM = 3   // the registered transform function decides
};

class ATTRIB_GEN_NAME;

// Custom action functions, called with the attribute whose owner changes.
// A function may lose, move or change the attribute; nothing touches it
// after the function returns. A function that fails throws a C++ exception
// or raises a kernel error: either way the kernel operation fails and is
// rolled back (the model, and what can be undone and redone, are as before
// the call). An exception does not leave the kernel operation: it is caught
// when the function returns and the kernel error KERNEL_API_FAILED is
// raised in its place, so api_split_entity, api_merge_entities and
// api_apply_transf give an outcome with that error; a kernel error gives
// its own number. A platform exception in the function (a fault, which the
// kernel's translator throws as KORA_C_Exception) goes to the kernel's
// processMSVCException instead, whose error fails the operation; when the
// kernel lets it pass, the action ends there. (An application that calls
// split_owner, merge_owner or trans_owner itself, with no error mark armed,
// gets the exception.)
typedef void (*split_method_fn)(ATTRIB_GEN_NAME* attrib, ENTITY* new_entity);
typedef void (*merge_method_fn)(ATTRIB_GEN_NAME* attrib, ENTITY* other_entity,
                                int owner_lost);
typedef void (*trans_method_fn)(ATTRIB_GEN_NAME* attrib, const transf& t);

// Register `fn` as the custom split (merge, transform) function of every
// generic attribute named `name`, leaving the other two functions of that
// name as they are. A null `fn` switches the custom action off for the
// name. A null `name` stands for attributes without a name; it matches only
// itself. Returns the function registered before for that name, or null.
// The first registration of a name allocates with kora_new: when that
// fails, the kernel error is raised and the registry is unchanged.
GA_API split_method_fn set_split_method(const char* name, split_method_fn fn);
GA_API merge_method_fn set_merge_method(const char* name, merge_method_fn fn);
GA_API trans_method_fn set_trans_method(const char* name, trans_method_fn fn);

class GA_API ATTRIB_GEN_NAME : public ATTRIB_GENERIC {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_NAME, ATTRIB_GENERIC)

 public:
  // An unattached attribute without a name: SPLIT_KEEP, MERGE_KEEP_KEPT,
  // TRANS_IGNORE. Used by restore and copy.
  ATTRIB_GEN_NAME();
  // Attaches the new attribute to `owner` (none when null) with a copy of
  // `name` (null: no name). The actions are stored as given, unchecked.
  ATTRIB_GEN_NAME(ENTITY* owner, const char* name, ::split_action split = SPLIT_KEEP,
                  ::merge_action merge = MERGE_KEEP_KEPT,
                  ::trans_action trans = TRANS_IGNORE);

  // The attribute's name, or null. Valid until the name is changed or the
  // attribute is destroyed.
  const char* name() const { return name_text; }
  // True when the name is the key's text (both null included).
  bool has_name(const ga_text_key& key) const { return ga_text_matches(name_text, key); }
  ::split_action split_action() const { return split_act; }
  ::merge_action merge_action() const { return merge_act; }
  ::trans_action trans_action() const { return trans_act; }

  // Backs the attribute up, then gives it a copy of `new_name` (null: no
  // name) and releases the old name. `new_name` may point into the
  // attribute's current name. When the copy cannot be allocated, the kernel
  // error is raised and the name is as it was.
  void set_name(const char* new_name);

  void roll_notify(int event, ENTITY* other) override;

  // Owner changes, called by the kernel; each does what the attribute's
  // action for it says. SPLIT_COPY makes no copy for a new entity that is
  // null or not part of the model (lost by a custom action of the same
  // split, say): the copy could hang on nothing.
  void split_owner(ENTITY* new_entity) override;
  void merge_owner(ENTITY* other_entity, int owner_lost) override;
  void trans_owner(const transf& t) override;

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_NAME() override;

  // A new attribute of this class on `new_owner` with this attribute's
  // name, actions and value. Called by split_owner for SPLIT_COPY.
  virtual ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const;
  // Makes the value follow `t`. Called by trans_owner for TRANS_APPLY,
  // after the attribute's own attributes are transformed. Does nothing here.
  virtual void do_transform(const transf& t);

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_NAME* from);
  void fixup_copy(ATTRIB_GEN_NAME* copy) const;

  ::split_action split_act;
  ::merge_action merge_act;
  ::trans_action trans_act;
  // The name: an owned text (core/ga_text.hxx) or null.
  char* name_text;

 private:
  // Gives the attribute a copy of `text` in place of its name, without a
  // backup: for instances not yet part of the model (construction, copies).
  void assign_name(const char* text);
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_NAME)

// The first generic attribute of `entity` (in chain order) whose name equals
// `name`; a null `name` finds only an attribute without a name. Null when
// there is none or when `entity` is null.
GA_API ATTRIB_GEN_NAME* find_named_attrib(const ENTITY* entity, const char* name);
// The next attribute after `attrib` on the same entity with the same name,
// or null (also when `attrib` is null).
GA_API ATTRIB_GEN_NAME* find_next_named_attrib(const ATTRIB_GEN_NAME* attrib);

// The save-name tables of the three action enums, constant from load to
// unload.
GA_API void get_attrib_enum_tables(const enum_table*& split, const enum_table*& merge,
                                   const enum_table*& trans);
