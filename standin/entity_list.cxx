// ENTITY_LIST: the entities in insertion order, with an open-addressing
// index so that add and lookup are O(1) on average.
//
// items_ holds count_ distinct entities. slots_ has slot_count_ entries (a
// power of two, at least twice the capacity), each -1 or the index in items_
// of an entity whose hash probes to it. Both live in one kora_new block, so
// growing either succeeds or raises before anything has changed.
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

ENTITY_LIST::ENTITY_LIST()
    : items_(nullptr), count_(0), capacity_(0), slots_(nullptr), slot_count_(0) {}

ENTITY_LIST::~ENTITY_LIST() { kora_delete(items_); }

void ENTITY_LIST::grow() {
  int capacity = capacity_ == 0 ? 16 : capacity_ * 2;
  int slot_count = capacity * 2;
  size_t item_bytes = sizeof(ENTITY*) * static_cast<size_t>(capacity);
  void* block = kora_new(item_bytes + sizeof(int) * static_cast<size_t>(slot_count));
  ENTITY** items = static_cast<ENTITY**>(block);
  int* slots = reinterpret_cast<int*>(static_cast<unsigned char*>(block) + item_bytes);
  if (count_ > 0) std::memcpy(items, items_, sizeof(ENTITY*) * count_);
  for (int i = 0; i < slot_count; ++i) slots[i] = -1;
  unsigned mask = static_cast<unsigned>(slot_count - 1);
  for (int i = 0; i < count_; ++i) {
    unsigned slot = hash_pointer(items[i]) & mask;
    while (slots[slot] != -1) slot = (slot + 1) & mask;
    slots[slot] = i;
  }
  kora_delete(items_);
  items_ = items;
  slots_ = slots;
  capacity_ = capacity;
  slot_count_ = slot_count;
}

int ENTITY_LIST::add(ENTITY* entity) {
  if (entity == nullptr) return -1;
  int found = lookup(entity);
  if (found >= 0) return found;
  if (count_ == capacity_) grow();
  unsigned mask = static_cast<unsigned>(slot_count_ - 1);
  unsigned slot = hash_pointer(entity) & mask;
  while (slots_[slot] != -1) slot = (slot + 1) & mask;
  slots_[slot] = count_;
  items_[count_] = entity;
  return count_++;
}

int ENTITY_LIST::lookup(const ENTITY* entity) const {
  if (entity == nullptr || slot_count_ == 0) return -1;
  unsigned mask = static_cast<unsigned>(slot_count_ - 1);
  for (unsigned slot = hash_pointer(entity) & mask; slots_[slot] != -1;
       slot = (slot + 1) & mask) {
    if (items_[slots_[slot]] == entity) return slots_[slot];
  }
  return -1;
}

ENTITY* ENTITY_LIST::operator[](int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return items_[index];
}

void ENTITY_LIST::clear() {
  count_ = 0;
  for (int i = 0; i < slot_count_; ++i) slots_[i] = -1;
}
