// ENTITY_LIST: the entities in insertion order, with an open-addressing
// index so that add and lookup are O(1) on average.
//
// items_ holds count_ distinct entities. slots_ has slot_count_ entries (a
// power of two, at least twice the capacity), each empty (index -1) or the
// index in items_ of an entity whose hash probes to it, with that hash: a
// probe compares hashes first and reads items_ only where they are equal,
// so that a search of a large list touches the slots alone until it finds
// the entity. Both live in one kora_new block, so growing either succeeds
// or raises before anything has changed.
#include <cstdint>
#include <cstring>

#include "kernel/entity.hxx"
#include "kernel/memory.hxx"

namespace {

unsigned hash_pointer(const ENTITY* entity) {
  uint64_t bits = reinterpret_cast<uintptr_t>(entity);
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdull;
  bits ^= bits >> 33;
  return static_cast<unsigned>(bits);
}

}  // namespace

struct ENTITY_LIST::slot {
  int index;
  unsigned hash;
};

ENTITY_LIST::ENTITY_LIST()
    : items_(nullptr), count_(0), capacity_(0), slots_(nullptr), slot_count_(0) {}

ENTITY_LIST::~ENTITY_LIST() { kora_delete(items_); }

void ENTITY_LIST::grow() {
  int capacity = capacity_ == 0 ? 16 : capacity_ * 2;
  int slot_count = capacity * 2;
  size_t item_bytes = sizeof(ENTITY*) * static_cast<size_t>(capacity);
  void* block = kora_new(item_bytes + sizeof(slot) * static_cast<size_t>(slot_count));
  ENTITY** items = static_cast<ENTITY**>(block);
  slot* slots = reinterpret_cast<slot*>(static_cast<unsigned char*>(block) + item_bytes);
  if (count_ > 0) std::memcpy(items, items_, sizeof(ENTITY*) * count_);
  for (int i = 0; i < slot_count; ++i) slots[i].index = -1;
  unsigned mask = static_cast<unsigned>(slot_count - 1);
  for (int i = 0; i < slot_count_; ++i) {
    const slot& old = slots_[i];
    if (old.index == -1) continue;
    unsigned at = old.hash & mask;
    while (slots[at].index != -1) at = (at + 1) & mask;
    slots[at] = old;
  }
  kora_delete(items_);
  items_ = items;
  slots_ = slots;
  capacity_ = capacity;
  slot_count_ = slot_count;
}

int ENTITY_LIST::add(ENTITY* entity) {
  if (entity == nullptr) return -1;
  unsigned hash = hash_pointer(entity);
  if (slot_count_ > 0) {
    unsigned mask = static_cast<unsigned>(slot_count_ - 1);
    unsigned at = hash & mask;
    for (; slots_[at].index != -1; at = (at + 1) & mask) {
      if (slots_[at].hash == hash && items_[slots_[at].index] == entity) return slots_[at].index;
    }
    if (count_ < capacity_) {
      slots_[at] = slot{count_, hash};
      items_[count_] = entity;
      return count_++;
    }
  }
  grow();
  unsigned mask = static_cast<unsigned>(slot_count_ - 1);
  unsigned at = hash & mask;
  while (slots_[at].index != -1) at = (at + 1) & mask;
  slots_[at] = slot{count_, hash};
  items_[count_] = entity;
  return count_++;
}

int ENTITY_LIST::lookup(const ENTITY* entity) const {
  if (entity == nullptr || slot_count_ == 0) return -1;
  unsigned hash = hash_pointer(entity);
  unsigned mask = static_cast<unsigned>(slot_count_ - 1);
  for (unsigned at = hash & mask; slots_[at].index != -1; at = (at + 1) & mask) {
    if (slots_[at].hash == hash && items_[slots_[at].index] == entity) return slots_[at].index;
  }
  return -1;
}

ENTITY* ENTITY_LIST::operator[](int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return items_[index];
}

void ENTITY_LIST::clear() {
  count_ = 0;
  for (int i = 0; i < slot_count_; ++i) slots_[i].index = -1;
}
