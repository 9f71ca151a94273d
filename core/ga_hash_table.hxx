// The component's hash table and hash function, for its side structures
// (the name index, the references' bookkeeping). Private to the component.
//
// A table maps keys to values by open addressing with linear probing, at
// most half full, in one kora_new block; removal shifts the run after the
// hole back, so no tombstones are left. Keys are addresses or 64-bit
// hashes; one key value (null, 0) marks an empty slot and is never a key.
// Values are plain data, copied bytewise when the table grows. Growing
// allocates the new block before it lets go of the old one: a failed
// allocation raises a kernel error and leaves the table as it was.
//
// A table is trivially destructible and constant-initialised, so that it
// may be a global without a static constructor; its owner gives its block
// back with release(). Not thread-safe.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/memory.hxx"

// The component's one hash function on 64-bit words: every bit of `k`
// reaches every bit of the result.
inline std::uint64_t ga_hash_mix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

// How a key type finds its home slot, and its empty value.
template <class Key>
struct ga_hash_key;

// Already hashed keys (a name's hash): the mix of the key.
template <>
struct ga_hash_key<std::uint64_t> {
  static constexpr std::uint64_t empty = 0;
  static std::uint32_t home(std::uint64_t key, std::uint32_t capacity) {
    return static_cast<std::uint32_t>(ga_hash_mix(key)) & (capacity - 1);
  }
};

// Addresses of blocks. In a large table each 64 KB region of the address
// space starts at a slot the mix picks, and its 16-byte granules take the
// slots that follow: blocks made one after another lie side by side, so
// the entries of many attributes made in a row fill neighbouring slots and
// are written and read a few cache lines at a time, not one random line
// each. A smaller table would wrap a region's granules around onto each
// other: it mixes every bit.
template <class T>
struct ga_hash_key<T*> {
  static constexpr T* empty = nullptr;
  static constexpr std::uint32_t local_home_min_capacity = 8192;
  static std::uint32_t home(T* key, std::uint32_t capacity) {
    auto const k = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    std::uint64_t const h = capacity >= local_home_min_capacity
                                ? ga_hash_mix(k >> 16) + ((k >> 4) & 0xfff)
                                : ga_hash_mix(k);
    return static_cast<std::uint32_t>(h) & (capacity - 1);
  }
};

template <class Key, class Value, class Hash = ga_hash_key<Key>>
class ga_hash_table {
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>,
                "the table copies its entries bytewise");

 public:
  struct entry {
    Key key;
    Value value;
  };

  constexpr ga_hash_table() = default;
  ga_hash_table(const ga_hash_table&) = delete;
  ga_hash_table& operator=(const ga_hash_table&) = delete;

  std::uint32_t count() const { return count_; }
  std::uint32_t capacity() const { return capacity_; }

  // The entry of `key`, or null when it is absent. Always inline: it is
  // the hot path of a find by name.
  [[gnu::always_inline]] entry* find(Key key) const {
    if (capacity_ == 0) return nullptr;
    std::uint32_t const mask = capacity_ - 1;
    for (std::uint32_t i = Hash::home(key, capacity_);; i = (i + 1) & mask) {
      entry* const e = &slots_[i];
      if (e->key == key) return e;
      if (e->key == Hash::empty) return nullptr;
    }
  }

  // True when one more key keeps the table at most half full, so that
  // insert() needs no allocation and a search for a missing key stays short.
  bool has_room() const {
    return capacity_ != 0 && (static_cast<std::uint64_t>(count_) + 1) * 2 <= capacity_;
  }

  // The storage the table needs to take one more key, or null when it has
  // room: to be handed to adopt(). Changes nothing; may raise a kernel
  // error. A caller that must take several blocks before it changes
  // anything takes this one first and gives it back with kora_delete when a
  // later one fails.
  entry* storage_for_one_more() const {
    if (has_room()) return nullptr;
    std::uint32_t const grown = grown_capacity();
    auto* const slots = static_cast<entry*>(kora_new(sizeof(entry) * grown));
    for (std::uint32_t i = 0; i < grown; ++i) slots[i] = entry{Hash::empty, Value{}};
    return slots;
  }

  // Moves the entries into `storage` (from storage_for_one_more; null:
  // keeps the storage it has). Invalidates entry pointers.
  void adopt(entry* storage) {
    if (storage == nullptr) return;
    std::uint32_t const grown = grown_capacity();
    for (std::uint32_t i = 0; i < capacity_; ++i)
      if (slots_[i].key != Hash::empty) place(storage, grown, slots_[i]);
    kora_delete(slots_);
    slots_ = storage;
    capacity_ = grown;
  }

  // Makes room for one more key; may raise a kernel error, leaving the
  // table as it was.
  void reserve_one() { adopt(storage_for_one_more()); }

  // Inserts `key`, which is absent, with a value-initialised value.
  // REQUIRES: has_room().
  entry* insert(Key key) {
    ++count_;
    return place(slots_, capacity_, entry{key, Value{}});
  }

  // Removes `e`, an entry of this table, shifting the run after it back.
  // Keeps the storage, so that a key put back needs no allocation.
  // Invalidates entry pointers.
  void erase(entry* e) {
    std::uint32_t const mask = capacity_ - 1;
    auto hole = static_cast<std::uint32_t>(e - slots_);
    for (std::uint32_t i = (hole + 1) & mask; slots_[i].key != Hash::empty; i = (i + 1) & mask) {
      std::uint32_t const home = Hash::home(slots_[i].key, capacity_);
      // The entry at i stays when its home lies cyclically in (hole, i]:
      // moved into the hole, it would sit before its home.
      bool const stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = entry{Hash::empty, Value{}};
    --count_;
  }

  // Removes `key` when it is there.
  void erase(Key key) {
    if (entry* const e = find(key)) erase(e);
  }

  // Some entry of the table, or null when it is empty.
  entry* any() const {
    if (count_ == 0) return nullptr;
    for (std::uint32_t i = 0;; ++i)
      if (slots_[i].key != Hash::empty) return &slots_[i];
  }

  // Calls `f(entry&)` for every entry; `f` must not insert or erase.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i = 0; i < capacity_; ++i)
      if (slots_[i].key != Hash::empty) f(slots_[i]);
  }

  // Gives the storage back, emptying the table.
  void release() {
    kora_delete(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    count_ = 0;
  }

 private:
  static constexpr std::uint32_t first_capacity = 16;

  std::uint32_t grown_capacity() const { return capacity_ == 0 ? first_capacity : capacity_ * 2; }

  static entry* place(entry* slots, std::uint32_t capacity, const entry& e) {
    std::uint32_t const mask = capacity - 1;
    std::uint32_t i = Hash::home(e.key, capacity);
    while (slots[i].key != Hash::empty) i = (i + 1) & mask;
    slots[i] = e;
    return &slots[i];
  }

  entry* slots_ = nullptr;
  std::uint32_t capacity_ = 0;  // a power of two, or 0
  std::uint32_t count_ = 0;
};
