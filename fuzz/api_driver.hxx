// Drives the component and the stand-in kernel through a sequence of
// operations decoded from a source of choices, and checks the model after
// every step. The same driver serves the API fuzz target (choices from the
// fuzzer's bytes), the replay of its corpus, and the randomized undo soak
// (choices from a seeded generator).
//
// The model is a few points carrying attributes of both families. A step
// adds or removes named attributes, adds, loses or changes generic ones,
// grows a chain past the length at which finds use the name index, moves
// an attribute to another owner, replaces a destroyed point by a new one
// (which may take its blocks), splits, merges, transforms, copies, deletes or restores points,
// notes a state, undoes, redoes or clears the history; with faults switched on it may make one of
// the kernel's allocations fail during the step. After each step the model's saved text must be
// what the step allows: after undo the text from before the undone state, after redo the text after
// it, after a failed step the text from before it (and then the live counters and what can be
// undone and redone are unchanged too). At the end the driver deletes the model and expects every
// block back.
//
// The driver needs the component started and the custom actions registered
// (register_custom_actions, once per process). It enables the history for
// its lifetime. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/standin.hxx"

// Where the driver's decisions come from.
class choice_source {
 public:
  virtual ~choice_source() = default;
  // A number in [0, bound). REQUIRES: bound >= 1.
  virtual unsigned pick(unsigned bound) = 0;
  // True once the source has nothing more to give.
  virtual bool exhausted() const = 0;
};

// The bytes of a fuzz input, one or two per choice; 0 once they run out.
class byte_choices : public choice_source {
 public:
  byte_choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned pick(unsigned bound) override;
  bool exhausted() const override { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A seeded generator (xorshift64*) that never runs out.
class seeded_choices : public choice_source {
 public:
  explicit seeded_choices(uint64_t seed) : state_(seed == 0 ? 0x9e3779b97f4a7c15ull : seed) {}
  unsigned pick(unsigned bound) override;
  bool exhausted() const override { return false; }

 private:
  uint64_t state_;
};

struct driver_options {
  // Make some steps run with one of the kernel's allocations failing.
  bool faults = true;
  // Print each step to stderr (for reducing a failing input by hand).
  bool trace = false;
};

// Figures of one run.
struct driver_figures {
  long steps = 0;
  long undos = 0;
  long redos = 0;
  long faults_armed = 0;
  long faults_failed = 0;  // steps that failed at the injected allocation
  long custom_throws = 0;  // steps that failed because a custom action threw
};

class api_driver {
 public:
  api_driver(choice_source& choices, const driver_options& options);
  ~api_driver();
  api_driver(const api_driver&) = delete;
  api_driver& operator=(const api_driver&) = delete;

  // Runs one step. False when the choices are used up or a check failed.
  bool step();
  // Deletes the model, clears the history and checks that every block came
  // back. Call once, after the last step.
  void finish();

  // The first check that failed, with the step it failed at; empty while
  // every check held.
  const std::string& failure() const { return failure_; }
  const driver_figures& figures() const { return figures_; }

 private:
  struct snapshot {
    std::string text;
    std::vector<ENTITY*> tops;
  };

  enum class change_kind { other, undo, redo, note, clear };

  void fail(const std::string& what);
  snapshot now() const;
  // Runs the change chosen for this step; `what` names it.
  outcome run_change(change_kind& kind, std::string& what);
  // The history after a change that succeeded: whether the open state now
  // holds records, and whether what could be redone is gone.
  void follow_history(const std::string& what);
  void undo_step();
  void redo_step();
  // Every finder by name against the walk, on every entity of the model
  // that has a chain; a mismatch fails the run, its message prefixed by
  // `context`.
  void check_finders(const std::string& context);

  // Choices from the model.
  ENTITY* any_top();
  ENTITY* any_entity();  // a top or an attribute at any depth
  // An ATTRIB_GEN_NAME (`named_only`) or any generic attribute, or null.
  ATTRIB* any_generic(bool named_only);
  size_t entity_count() const;

  // Arms the allocation failure chosen for this step, if any. A change
  // calls it right before the call it tests, after its own preparations.
  void arm();

  // The changes; each names itself in `what`. A change that the model
  // does not allow now (no room, a referenced entity) does nothing.
  outcome named_change(bool add, std::string& what);
  outcome add_generic(std::string& what);
  outcome change_generic(std::string& what);
  // Split, merge, transform, copy, delete, restore or a new point.
  outcome whole_entity(unsigned which, std::string& what);
  // Long chains, past the length at which finds answer from the name
  // index: adds a run of attributes of both families to one owner (a new
  // point when `owner` is null; `made` gets it).
  outcome grow_chain(ENTITY* owner, ENTITY*& made, std::string& what);
  // Moves an attribute to the end of a top's chain with ATTRIB::move.
  outcome move_attribute(std::string& what);
  // Deletes a point, clears the history so that it is destroyed, and makes
  // a new point with a long chain, which may take the freed blocks.
  void recycle_point();
  // An application call that deletes a point and tries to clear the
  // history and switch it off (both must be refused), and may then throw:
  // the point must still be there afterwards when it did.
  outcome pull_history_in_a_call(std::string& what);
  // A merge of a top with one of its own attributes, either way round,
  // which the kernel must refuse (`refusal_expected_` is set).
  outcome merge_into_own_attribute(std::string& what);
  // A named real, position or vector of a value that is not finite, added
  // and then found (and maybe removed) by that very value.
  outcome non_finite_value(std::string& what);

  choice_source& choices_;
  driver_options options_;
  driver_figures figures_;
  std::string failure_;
  bool finished_ = false;
  long start_blocks_ = 0;
  long start_free_blocks_ = 0;

  // Set by a change the kernel must refuse with KERNEL_BAD_ARGUMENT.
  bool refusal_expected_ = false;
  bool fault_pending_ = false;
  bool fault_armed_ = false;
  long fault_at_ = 0;
  bool fault_from_then_on_ = false;
  // The list a restore step fills; released before the counters are read.
  std::unique_ptr<ENTITY_LIST> restored_;

  std::vector<ENTITY*> tops_;
  std::string text_;  // the saved text of tops_
  // The history as the driver expects it: the model before each closed
  // state, the model when the open state began, and the model after each
  // undone state (the next one to redo last).
  std::vector<snapshot> undo_;
  snapshot open_before_;
  std::vector<snapshot> redo_;
};

// Registers the custom split, merge and transform functions of the name
// "custom". Their registry entries stay until the component is unloaded:
// call it once, before taking a baseline of the counters. The split
// function adds an integer attribute to the new piece; the merge function
// moves a going attribute over and renames a remaining one; the transform
// function renames the attribute. Each allocates.
void register_custom_actions();

// Adds to `tops` the top-level entities that they or their attributes (at
// any depth) refer to through ATTRIB_GEN_ENTITY or ATTRIB_GEN_POINTER (for
// an attribute referred to: the entity at the top of its owners), and those
// these refer to, and so on: copies that a copy or split made along,
// ownerless copies of attributes among them.
void add_referenced_tops(std::vector<ENTITY*>& tops);

// The attributes that a walk of `e`'s chain finds for `name`, in chain
// order, written against find_attrib and find_next_attrib alone: of the
// generic family (a null name finds the unnamed ones) or of the named
// family (a null name finds them all). The answers every finder by name
// must give.
std::vector<ATTRIB*> walk_generic_names(const ENTITY* e, const char* name);
std::vector<ATTRIB*> walk_named_names(const ENTITY* e, const char* name);

// What the finders answer: find_named_attrib then find_next_named_attrib,
// and find_named_attribute handed each answer back in.
std::vector<ATTRIB*> found_generic_names(const ENTITY* e, const char* name);
std::vector<ATTRIB*> found_named_names(const ENTITY* e, const char* name);

// Compares every finder by name with the walk on `e` for `name`,
// continuation from every named attribute included; empty when they agree,
// else what differs. The named finders are not asked about the own chain
// of a named attribute: handed one, they continue after it.
std::string finder_mismatch(const ENTITY* e, const char* name);

// The text api_save_entity_list_text gives for the entities at the current
// version, or "save failed: <message>".
std::string saved_text(const std::vector<ENTITY*>& entities);
// The same in either format (binary data in a string).
std::string saved_data(const std::vector<ENTITY*>& entities, save_format format);
