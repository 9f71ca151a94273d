#include "tests/standin/core_support.hxx"

#include <csetjmp>
#include <stdexcept>

#include <gtest/gtest.h>

int PROBE_ATTRIB_TYPE = 0;

namespace {

// Room enough that logging never allocates in the middle of a measurement.
std::string empty_log_with_room() {
  std::string log;
  log.reserve(4096);
  return log;
}

}  // namespace

std::string probe_log = empty_log_with_room();

namespace {

restore_def* probe_subclasses = nullptr;
restore_def probe_registration(ATTRIB_subclasses, "probe", PROBE_ATTRIB_TYPE, nullptr,
                               probe_subclasses);

}  // namespace

PROBE_ATTRIB::PROBE_ATTRIB(ENTITY* owner, int tag, action_kind action, ENTITY* partner)
    : ATTRIB(owner), tag_(tag), action_(action), partner_(partner) {}

PROBE_ATTRIB::~PROBE_ATTRIB() { check_destroy(); }

void PROBE_ATTRIB::set_tag(int tag) {
  backup();
  tag_ = tag;
}

int PROBE_ATTRIB::identity(int level) const {
  if (level == 0 || level == 2) return PROBE_ATTRIB_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > 2) return -1;
  return ATTRIB::identity(level);
}

const char* PROBE_ATTRIB::type_name() const { return "probe"; }

unsigned PROBE_ATTRIB::size() const { return sizeof(PROBE_ATTRIB); }

ENTITY* PROBE_ATTRIB::make_copy() const {
  PROBE_ATTRIB* copy = new PROBE_ATTRIB;
  *copy = *this;
  fixup_copy(copy);
  return copy;
}

ENTITY* PROBE_ATTRIB::copy_data(ENTITY_LIST& list) const {
  PROBE_ATTRIB* copy = new PROBE_ATTRIB;
  copy->copy_common(list, this);
  copy->tag_ = tag_;
  copy->action_ = action_;
  copy->partner_ = partner_;
  return copy;
}

void* PROBE_ATTRIB::operator new(size_t size) { return kora_new(size); }
void PROBE_ATTRIB::operator delete(void* block, size_t) { kora_delete(block); }

void PROBE_ATTRIB::act(const transf* t) {
  switch (action_) {
    case lose_next:
      if (next() != nullptr) next()->lose();
      break;
    case add_sibling:
      new PROBE_ATTRIB(entity(), tag_ + 100);
      break;
    case transform_owner:
      if (t != nullptr) api_apply_transf(entity(), *t);
      break;
    case transform_partner:
      if (t != nullptr) api_apply_transf(partner_, *t);
      break;
    case fail_allocation:
      kernel_fail_allocation(1, KERNEL_NO_MEMORY, false);
      kora_delete(kora_new(8));
      break;
    case throw_exception:
      set_tag(tag_ + 1000);
      throw std::runtime_error("the probe failed");
    default:
      break;
  }
}

void PROBE_ATTRIB::split_owner(ENTITY* new_entity) {
  probe_log += "split:" + std::to_string(tag_) + " ";
  ATTRIB::split_owner(new_entity);
  act(nullptr);
}

void PROBE_ATTRIB::merge_owner(ENTITY* other, int owner_lost) {
  probe_log += "merge:" + std::to_string(tag_) + ":" + std::to_string(owner_lost) + " ";
  ATTRIB::merge_owner(other, owner_lost);
  act(nullptr);
}

void PROBE_ATTRIB::trans_owner(const transf& t) {
  probe_log += "trans:" + std::to_string(tag_) + " ";
  ATTRIB::trans_owner(t);
  act(&t);
}

int run_catching(void (*body)(void* context), void* context) {
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err == 0) body(context);
  error_mark = saved;
  return err;
}

std::vector<ATTRIB*> chain_of(const ENTITY* owner) {
  std::vector<ATTRIB*> chain;
  ATTRIB* prev = nullptr;
  for (ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) {
    EXPECT_EQ(a->previous(), prev) << "broken back link";
    EXPECT_EQ(a->entity(), owner) << "attribute in a chain names another owner";
    chain.push_back(a);
    prev = a;
  }
  return chain;
}

kernel_usage kernel_usage::now() {
  return kernel_usage{kora_live_blocks(), kora_live_bytes(), free_list_blocks_in_use()};
}

bool kernel_usage::operator==(const kernel_usage& other) const {
  return kora_blocks == other.kora_blocks && kora_bytes == other.kora_bytes &&
         free_list_blocks == other.free_list_blocks;
}
