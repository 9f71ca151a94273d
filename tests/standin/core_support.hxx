// Helpers of the kernel core tests: a concrete attribute class whose
// owner-change operations can be told to act, a call log, and a way to run
// code under an error mark of the test's own.
#pragma once

#include <string>
#include <vector>

#include "generic/attrib_generic.hxx"
#include "standin/standin.hxx"

// An attribute of the tests' own. Its owner-change operations append to
// probe_log ("split:<tag> ", "merge:<tag>:<lost> ", "trans:<tag> ") and then
// do what `action` says.
class PROBE_ATTRIB : public ATTRIB {
 public:
  enum action_kind {
    do_nothing,
    lose_next,          // lose the attribute after it in the chain
    add_sibling,        // add a new probe to its owner
    transform_owner,    // api_apply_transf on its owner again
    transform_partner,  // api_apply_transf on `partner`
    fail_allocation,    // make the next kernel allocation fail, then allocate
    throw_exception     // change its tag (set_tag), then throw std::runtime_error
  };

  explicit PROBE_ATTRIB(ENTITY* owner = nullptr, int tag = 0, action_kind action = do_nothing,
                        ENTITY* partner = nullptr);

  int tag() const { return tag_; }
  void set_tag(int tag);
  // Destroys the attribute directly, as only the kernel may: for the test of
  // the destructor's check.
  void destroy_directly() { delete this; }

  int identity(int level = 0) const override;
  const char* type_name() const override;
  unsigned size() const override;
  ENTITY* copy_data(ENTITY_LIST& list) const override;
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
extern std::string probe_log;

// Runs `body` with an error mark of its own armed; the kernel error it
// raised, or 0.
int run_catching(void (*body)(void* context), void* context);

// The attributes of an entity's chain, first to last, checking on the way
// that every link agrees with its neighbours and with the owner.
std::vector<ATTRIB*> chain_of(const ENTITY* owner);

// Live kernel blocks (kora_new and free lists) at one moment.
struct kernel_usage {
  long kora_blocks;
  long kora_bytes;
  long free_list_blocks;
  static kernel_usage now();
  bool operator==(const kernel_usage& other) const;
};
