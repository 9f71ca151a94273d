// PROBE_ATTRIB: an attribute class of the tests' own, directly under the
// kernel's ATTRIB (save identifier "probe", level 2).
//
// It holds one value of every kind the save writers know (public, so that
// tests set and compare them) and saves, restores, copies and backs them
// up. Its owner-change operations append to probe_log ("split:<tag> ",
// "merge:<tag>:<lost> ", "trans:<tag> ") and then do what its action says;
// the actions from back_up_when_fixed on act in a copy instead.
// Blocks come from kora_new, so that the kernel's counters see them.
#pragma once

#include <string>

#include "standin/standin.hxx"

class PROBE_ATTRIB : public ATTRIB {
 public:
  enum action_kind {
    do_nothing,
    lose_next,           // lose the attribute after it in the chain
    add_sibling,         // add a new probe to its owner
    transform_owner,     // api_apply_transf on its owner again
    transform_partner,   // api_apply_transf on `partner`
    fail_allocation,     // make the next kernel allocation fail, then allocate
    throw_exception,     // change its tag (set_tag), then throw std::runtime_error
    back_up_when_fixed,  // back itself up in fix_pointers (as a copy is made)
    copy_as_point,       // copy_data makes a POINT: a copy that is no attribute
    copy_onto_owner,     // copy_data makes a probe already on the source's owner
    make_when_scanned,   // copy_scan gives it a new probe (tag 99) and adds that
    add_when_copied      // copy_data adds `partner` to the copy's list
  };

  // Ways in which save() breaks the writers' rules, for misuse tests.
  enum misuse { no_misuse, field_before_entity_part, level_gap, no_save_end };
  static misuse save_misuse;

  explicit PROBE_ATTRIB(ENTITY* owner = nullptr, int tag = 0, action_kind action = do_nothing,
                        ENTITY* partner = nullptr);

  int tag() const { return static_cast<int>(tag_); }
  // Backs the attribute up, then stores `tag`.
  void set_tag(int tag);
  // Destroys the attribute directly, as only the kernel may: for the test of
  // the destructor's check.
  void destroy_directly() { delete this; }

  // The saved values. A null text is written as the integer 0.
  int integer = 0;
  double real = 0.0;
  char* text = nullptr;  // owned, kora_new
  int choice = 0;        // written with probe_choices
  ENTITY* ref = nullptr;
  position where;
  vector direction;

  // Replaces the text with a copy of `value` (or none), without a backup.
  void set_text(const char* value);

  int identity(int level = 0) const override;
  const char* type_name() const override;
  unsigned size() const override;
  void save(ENTITY_LIST& list) const override;
  void restore_common();
  void copy_scan(ENTITY_LIST& list) const override;
  ENTITY* copy_data(ENTITY_LIST& list) const override;
  void fix_pointers(ENTITY** array) override;
  void split_owner(ENTITY* new_entity) override;
  void merge_owner(ENTITY* other, int owner_lost) override;
  void trans_owner(const transf& t) override;

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  ~PROBE_ATTRIB() override;

 private:
  ENTITY* make_copy() const override;
  void act(const transf* t);

  long tag_;
  long action_;
  ENTITY* partner_;
};

extern int PROBE_ATTRIB_TYPE;
extern restore_def* PROBE_ATTRIB_subclasses;

// The enum that PROBE_ATTRIB saves: "one", "two", a value whose name is
// taken by an earlier value (3, "two"), and one whose name is not a token.
extern const enum_table probe_choices;

// What the probes' owner-change operations did, in order.
extern std::string probe_log;
