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
//
// A large index hashes for locality: entities near each other in memory
// get slots near each other, so that adding a long chain (whose attributes
// mostly lie in allocation order) writes the index a few cache lines at a
// time instead of one random line per entity. Each 64 KB of the address
// space gets a slot chosen at random, and its 16-byte granules the slots
// that follow it; a region's 4096 granules thus never share a slot in an
// index of more slots than that. A small index, where the granules of one
// region would wrap around the table onto each other, mixes every bit.
//
// The list of a copy or of a save keeps each entity's index with the entity
// instead (a "placed" list): while the list is placed, the upper half of
// each listed entity's flags, where a construction log keeps an entity's
// place, holds the entity's index + 1. A lookup reads that number and
// believes it when the list holds the entity at that index, so it needs no
// hash and no index; an entity the list does not hold fails that check
// whatever the number. Only one list is placed at a time, and only while no
// construction log is active other than the copy's own (a save has none),
// so that no log's place is overwritten; an entity that a log holds (one
// made during the copy and then added) cannot be placed, and the list then
// builds its index and goes on as any other. The numbers left in the entities afterwards
// are believed by no one: a log checks its own entry, and the next placed
// list its own. A lookup on the placed list notes the highest index it gave
// and whether it found nothing, for a copy that looks up while the list
// still grows.
#include <cstdint>
#include <cstring>

#include "kernel/entity.hxx"
#include "kernel/memory.hxx"
#include "standin/internal.hxx"

namespace {

const int local_hash_min_slots = 8192;

uint64_t mix_bits(uint64_t bits) {
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdull;
  bits ^= bits >> 33;
  return bits;
}

unsigned hash_pointer(const ENTITY* entity, int slot_count) {
  uint64_t bits = reinterpret_cast<uintptr_t>(entity);
  if (slot_count < local_hash_min_slots) return static_cast<unsigned>(mix_bits(bits));
  return static_cast<unsigned>(mix_bits(bits >> 16)) + static_cast<unsigned>((bits >> 4) & 0xfff);
}

}  // namespace

ENTITY_LIST* entity_list_internals::placed = nullptr;
const construction_log* entity_list_internals::placed_log = nullptr;
int entity_list_internals::highest_found = -1;
bool entity_list_internals::missed = false;

struct ENTITY_LIST::slot {
  int index;
  unsigned hash;
};

namespace {

// Every byte set makes every index -1, the mark of an empty slot, in a few
// wide stores.
void clear_slots(void* slots, size_t bytes) {
  if (bytes != 0) std::memset(slots, 0xff, bytes);
}

// Enters the first `count` entities of `items` into the empty index `slots`
// of `slot_count` slots (ENTITY_LIST::slot, which only the list and its
// friends may name).
template <class Slot>
void index_entries(ENTITY* const* items, int count, Slot* slots, int slot_count) {
  unsigned const mask = static_cast<unsigned>(slot_count - 1);
  for (int i = 0; i < count; ++i) {
    unsigned const hash = hash_pointer(items[i], slot_count);
    unsigned at = hash & mask;
    while (slots[at].index != -1) at = (at + 1) & mask;
    slots[at] = Slot{i, hash};
  }
}

}  // namespace

ENTITY_LIST::ENTITY_LIST()
    : items_(nullptr), count_(0), capacity_(0), slots_(nullptr), slot_count_(0) {}

ENTITY_LIST::~ENTITY_LIST() {
  if (entity_list_internals::placed == this) entity_list_internals::placed = nullptr;
  kora_delete(items_);
}

// A placed list has no index: its block holds the entities alone. A list
// that leaves placing gets its index from its entities.
void ENTITY_LIST::grow(int capacity) {
  int slot_count = entity_list_internals::placed == this ? 0 : capacity * 2;
  size_t item_bytes = sizeof(ENTITY*) * static_cast<size_t>(capacity);
  void* block = kora_new(item_bytes + sizeof(slot) * static_cast<size_t>(slot_count));
  ENTITY** items = static_cast<ENTITY**>(block);
  slot* slots = reinterpret_cast<slot*>(static_cast<unsigned char*>(block) + item_bytes);
  if (count_ > 0) std::memcpy(items, items_, sizeof(ENTITY*) * count_);
  clear_slots(slots, sizeof(slot) * static_cast<size_t>(slot_count));
  unsigned mask = static_cast<unsigned>(slot_count - 1);
  // The hashes kept in the slots serve again unless the index changes from
  // mixing to local hashing.
  bool const rehash = (slot_count_ < local_hash_min_slots) != (slot_count < local_hash_min_slots);
  for (int i = 0; i < slot_count_; ++i) {
    slot entry = slots_[i];
    if (entry.index == -1) continue;
    if (rehash) entry.hash = hash_pointer(items[entry.index], slot_count);
    unsigned at = entry.hash & mask;
    while (slots[at].index != -1) at = (at + 1) & mask;
    slots[at] = entry;
  }
  if (slot_count_ == 0 && slot_count != 0) index_entries(items, count_, slots, slot_count);
  kora_delete(items_);
  items_ = items;
  slots_ = slots;
  capacity_ = capacity;
  slot_count_ = slot_count;
}

int ENTITY_LIST::add(ENTITY* entity) {
  if (entity == nullptr) return -1;
  if (entity_list_internals::placed == this) {
    std::intptr_t const flags = entity_internals::flags(entity);
    int const at = entity_list_internals::placed_index(*this, entity, flags);
    if (at >= 0) return at;
    if (!entity_list_internals::held_by_a_log(entity, flags)) {
      if (count_ == capacity_) grow(capacity_ == 0 ? 16 : capacity_ * 2);
      return entity_list_internals::append_placed(*this, entity);
    }
    // Its flags hold its place in a log: the list indexes its entities
    // from now on.
    entity_list_internals::placed = nullptr;
    grow(capacity_ == 0 ? 16 : capacity_);
  }
  unsigned hash = hash_pointer(entity, slot_count_);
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
  grow(capacity_ == 0 ? 16 : capacity_ * 2);
  hash = hash_pointer(entity, slot_count_);
  unsigned mask = static_cast<unsigned>(slot_count_ - 1);
  unsigned at = hash & mask;
  while (slots_[at].index != -1) at = (at + 1) & mask;
  slots_[at] = slot{count_, hash};
  items_[count_] = entity;
  return count_++;
}

int ENTITY_LIST::lookup(const ENTITY* entity) const {
  if (entity == nullptr) return -1;
  if (entity_list_internals::placed == this) {
    int const at = entity_list_internals::placed_index(
        *this, entity, entity_internals::flags(const_cast<ENTITY*>(entity)));
    if (at > entity_list_internals::highest_found) entity_list_internals::highest_found = at;
    if (at < 0) entity_list_internals::missed = true;
    return at;
  }
  return entity_list_internals::find(*this, entity);
}

int entity_list_internals::find(const ENTITY_LIST& list, const ENTITY* entity) {
  if (entity == nullptr) return -1;
  if (placed == &list)
    return placed_index(list, entity, entity_internals::flags(const_cast<ENTITY*>(entity)));
  if (list.slot_count_ == 0) return -1;
  unsigned const hash = hash_pointer(entity, list.slot_count_);
  unsigned const mask = static_cast<unsigned>(list.slot_count_ - 1);
  for (unsigned at = hash & mask; list.slots_[at].index != -1; at = (at + 1) & mask) {
    const ENTITY_LIST::slot entry = list.slots_[at];
    if (entry.hash == hash && list.items_[entry.index] == entity) return entry.index;
  }
  return -1;
}

void entity_list_internals::reserve(ENTITY_LIST& list, int count) {
  if (count <= list.capacity_) return;
  int capacity = list.capacity_ == 0 ? 16 : list.capacity_;
  while (capacity < count) capacity *= 2;
  list.grow(capacity);
}

// A long chain lies beyond the cache; the memory past each attribute,
// where the next ones lie when the chain was built in order, is fetched
// while it is added. Adding to a placed list takes a few instructions, so
// the walk fetches twice as far ahead as prefetch_after (4 KB, some thirty
// attributes), or it would wait for the memory all the same. The placed
// list's count and table stay in registers while the walk appends.
void entity_list_internals::add_chain(ENTITY_LIST& list, ATTRIB* first) {
  ATTRIB* a = first;
  while (a != nullptr && placed == &list) {
    int count = list.count_;
    int const capacity = list.capacity_;
    ENTITY** const items = list.items_;
    // Places below this bound may be ones an active log holds the entity
    // at: while the placed list's own log is the only one, its count; with
    // none, no place is; with more, every place is asked about.
    std::uintptr_t const log_bound =
        construction_logs_active == 0 ? 0
        : construction_logs_active == 1 && placed_log != nullptr
            ? static_cast<std::uintptr_t>(placed_log->count)
            : UINTPTR_MAX;
    for (; a != nullptr; a = a->next()) {
      prefetch_lines(reinterpret_cast<const char*>(a) + 4096);
      std::intptr_t const flags = entity_internals::flags(a);
      std::uintptr_t const at = construction_place(flags) - 1;  // 0 wraps to "not here"
      if (at < static_cast<std::uintptr_t>(count) && items[at] == a) continue;
      if (count == capacity || (at < log_bound && held_by_a_log(a, flags))) break;
      construction_set_place(a, static_cast<std::uintptr_t>(count) + 1);
      items[count++] = a;
    }
    list.count_ = count;
    if (a == nullptr) return;
    // The list grows, or stops being placed, on the general path.
    list.add(a);
    a = a->next();
  }
  for (; a != nullptr; a = a->next()) {
    prefetch_lines(reinterpret_cast<const char*>(a) + 4096);
    list.add(a);
  }
}

void entity_list_internals::truncate(ENTITY_LIST& list, int count) {
  if (count < 0 || count >= list.count_) return;
  list.count_ = count;
  // A placed list believes no index from count on; an index is built anew.
  if (list.slot_count_ == 0) return;
  clear_slots(list.slots_, sizeof(ENTITY_LIST::slot) * static_cast<size_t>(list.slot_count_));
  index_entries(list.items_, count, list.slots_, list.slot_count_);
}

bool entity_list_internals::begin_placing(ENTITY_LIST& list, const construction_log* log) {
  if (placed != nullptr || list.count_ != 0 || construction_logs_active != (log != nullptr ? 1 : 0))
    return false;
  placed = &list;
  placed_log = log;
  return true;
}

void entity_list_internals::end_placing(ENTITY_LIST& list) {
  if (placed != &list) return;
  placed = nullptr;
  list.count_ = 0;
}

void entity_list_internals::prefetch(const ENTITY_LIST& list, const ENTITY* entity) {
  if (list.slot_count_ == 0) return;
  unsigned mask = static_cast<unsigned>(list.slot_count_ - 1);
  __builtin_prefetch(&list.slots_[hash_pointer(entity, list.slot_count_) & mask]);
}

ENTITY* ENTITY_LIST::operator[](int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return items_[index];
}

void ENTITY_LIST::clear() {
  count_ = 0;
  clear_slots(slots_, sizeof(slot) * static_cast<size_t>(slot_count_));
}
