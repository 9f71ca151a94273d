// The component's hash tables and hash function, for its side structures
// (the name index, the references' bookkeeping). Private to the component.
//
// ga_hash_table maps keys to values; ga_ordered_table, below, holds the
// name index's names.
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

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Two words into one hash: the 128-bit product of the words, each xored with
// a constant of its own, folded in half, so that every bit of either word
// reaches every bit of the result. One multiplication, for keys of two
// words (the name index's short names).
inline std::uint64_t ga_hash_pair(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 const product = static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642fULL) *
                                    (b ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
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
  static constexpr std::uint32_t small_capacity = 2048;  // 32 KB of slots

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

// Entries of a 32-bit hash and two pointer-sized words, kept in the order of
// the hash, in 16 bytes each: the name index's table of names, where a
// lookup reads one slot and then goes straight to what its words point at.
//
// An entry's first word is a non-null pointer aligned to 8 bytes; its
// second word is a pointer aligned to 8 bytes, or null, whose three low bits
// the owner may use as flags. Both lie below 2^48, as the user addresses of
// the 64-bit platforms the component runs on do (fits_first, fits_second):
// the slot's first half holds the hash above bits 3 to 34 of the first
// word, its second half the first word's upper bits above the second word,
// so that the hash, and the order, are one comparison of the first half.
//
// The table is open addressing with linear probing in the order of the
// hash (ordered hashing): a hash's home slot is its place in proportion,
// hash * capacity / 2^32, so homes rise with the hash, and the entries lie
// sorted by hash with each at or after its home. A search stops at the
// first slot that is empty or holds a greater hash, so a missing hash
// costs about as much as a present one. An empty slot has every bit set,
// so that it compares above every entry. Entries of equal hashes lie side
// by side in the order they were put in. Runs never wrap around: the
// storage has some spare slots past the last home, and its last slot stays
// empty, so that every scan ends inside it. At most four fifths of the
// homes are used and the table grows by a quarter: between 20 and 25 bytes
// per entry once it is large. Removal shifts the entries after the hole
// back, so no tombstones are left.
//
// Storage is one kora_new block; growing allocates the new block before it
// lets go of the old one, so a failed allocation (a kernel error) leaves
// the table as it was. Trivially destructible; the owner gives the block
// back with release(). Not thread-safe.
class ga_ordered_table {
 public:
  struct slot {
    std::uint64_t upper;  // the hash, then bits 3 to 34 of the first word; all ones: empty
    std::uint64_t lower;  // bits 35 to 47 of the first word, then the second word

    bool empty() const { return upper == empty_word; }
    std::uint32_t hash() const { return static_cast<std::uint32_t>(upper >> 32); }
    std::uintptr_t first() const {
      return static_cast<std::uintptr_t>((upper & 0xffffffffu) << 3 | (lower >> 48) << 35);
    }
    std::uintptr_t second() const { return static_cast<std::uintptr_t>(lower & second_mask); }
    void set_first(std::uintptr_t word) { *this = make(hash(), word, second()); }
    void set_second(std::uintptr_t word) { lower = (lower & ~second_mask) | word; }
  };

  // True when `word` can be an entry's first word: not null, aligned to 8
  // bytes, below 2^48 (and not the one pattern that would read as empty).
  static bool fits_first(std::uintptr_t word) {
    auto const w = static_cast<std::uint64_t>(word);
    return w != 0 && (w & 7) == 0 && w <= second_mask && ((w >> 3) & 0xffffffffu) != 0xffffffffu;
  }
  // True when `word` can be an entry's second word: below 2^48.
  static bool fits_second(std::uintptr_t word) {
    return static_cast<std::uint64_t>(word) <= second_mask;
  }

  constexpr ga_ordered_table() = default;
  ga_ordered_table(const ga_ordered_table&) = delete;
  ga_ordered_table& operator=(const ga_ordered_table&) = delete;

  std::uint32_t count() const { return count_; }
  // Entries the table takes before it must grow.
  std::uint32_t limit() const { return capacity_ - capacity_ / 5; }
  bool has_storage() const { return slots_ != nullptr; }
  std::size_t bytes() const { return sizeof(slot) * allocated_; }

  // The first slot from `hash`'s home on that is empty or holds a hash not
  // below it: the entries of `hash`, if any, start there and follow one
  // another. REQUIRES: has_storage().
  //
  // Entries lie sorted from any home on up to the next empty slot, and an
  // entry after an empty slot has a greater hash, so the slots below the
  // bound are the first ones from the home. The first four are counted
  // without a branch on what they hold: a branch that goes one way or the
  // other with the slots' contents is mispredicted often (the bound is the
  // home itself for less than half of the searches), and each
  // misprediction stops the lookups that would have overlapped this one.
  // A small table, whose slots the first-level cache holds, is searched
  // with a plain loop: there the loads are quick, and the count's longer
  // chain of dependent steps costs more than the mispredictions.
  [[gnu::always_inline]] slot* lower_bound(std::uint32_t hash) const {
    std::uint64_t const least = static_cast<std::uint64_t>(hash) << 32;
    slot* s = slots_ + home(hash, capacity_);
    if (capacity_ <= small_capacity) {
      while (s->upper < least) ++s;
      return s;
    }
    unsigned const below = static_cast<unsigned>(s[0].upper < least) +
                           static_cast<unsigned>(s[1].upper < least) +
                           static_cast<unsigned>(s[2].upper < least) +
                           static_cast<unsigned>(s[3].upper < least);
    s += below;
    if (below == 4)
      while (s->upper < least) ++s;
    return s;
  }

  // Puts an entry in after those of equal hash. Null, changing nothing,
  // when the table is at its limit or the entry would be pushed into the
  // storage's last slot: grow() first. Invalidates slot pointers.
  slot* insert(std::uint32_t hash, std::uintptr_t first, std::uintptr_t second) {
    if (count_ >= limit()) return nullptr;
    slot* at = slots_ + home(hash, capacity_);
    while (!at->empty() && at->hash() <= hash) ++at;
    slot* end = at;
    while (!end->empty()) ++end;
    if (end == slots_ + allocated_ - 1) return nullptr;
    std::memmove(static_cast<void*>(at + 1), at, sizeof(slot) * static_cast<std::size_t>(end - at));
    *at = make(hash, first, second);
    ++count_;
    return at;
  }

  // Removes the entry at `at`, shifting back the entries after it that lie
  // past their homes. Keeps the storage. Invalidates slot pointers.
  void erase(slot* at) {
    slot* next = at + 1;
    while (!next->empty() &&
           home(next->hash(), capacity_) < static_cast<std::uint32_t>(next - slots_)) {
      next[-1] = *next;
      ++next;
    }
    next[-1] = slot{empty_word, empty_word};
    --count_;
  }

  // Makes room for at least `entries` entries (and storage for an empty
  // table); may raise a kernel error, leaving the table as it was.
  void reserve(std::uint32_t entries) {
    if (slots_ != nullptr && entries <= limit()) return;
    std::uint32_t capacity = capacity_ + capacity_ / 4;
    if (capacity < first_capacity) capacity = first_capacity;
    while (capacity - capacity / 5 < entries) capacity += capacity / 4;
    grow_to(capacity);
  }

  // Empties the table, keeping its storage.
  void clear() {
    if (slots_ != nullptr) std::memset(static_cast<void*>(slots_), 0xff, bytes());
    count_ = 0;
  }

  // Calls `f(slot&)` for every entry in the order of the hash; `f` must not
  // insert or erase.
  template <class F>
  void for_each(F&& f) const {
    for (slot* s = slots_; s != slots_ + allocated_; ++s)
      if (!s->empty()) f(*s);
  }

  // Gives the storage back, emptying the table.
  void release() {
    kora_delete(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    allocated_ = 0;
    count_ = 0;
  }

 private:
  static constexpr std::uint64_t second_mask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::uint64_t empty_word = ~std::uint64_t{0};
  static constexpr std::uint32_t first_capacity = 16;
  static constexpr std::uint32_t small_capacity = 2048;  // 32 KB of slots

  static std::uint32_t home(std::uint32_t hash, std::uint32_t capacity) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hash) * capacity) >> 32);
  }
  // Spare slots past the last home: runs near the end of the table spill
  // into them, the last of them stays empty, and a search reads the four
  // slots from a home on.
  static std::uint32_t allocated_for(std::uint32_t capacity) {
    return capacity + 16 + capacity / 64;
  }
  static slot make(std::uint32_t hash, std::uintptr_t first, std::uintptr_t second) {
    auto const f = static_cast<std::uint64_t>(first);
    return slot{static_cast<std::uint64_t>(hash) << 32 | ((f >> 3) & 0xffffffffu),
                (f >> 35) << 48 | static_cast<std::uint64_t>(second)};
  }

  // Moves the entries into new storage of `capacity` homes. The entries
  // come out in the order of the hash and the new homes rise with it, so
  // each goes to its home or right after the one before. Should the spare
  // slots not hold the last run, a larger capacity is taken.
  void grow_to(std::uint32_t capacity) {
    for (;;) {
      std::uint32_t const allocated = allocated_for(capacity);
      auto* const slots = static_cast<slot*>(kora_new(sizeof(slot) * allocated));
      std::memset(static_cast<void*>(slots), 0xff, sizeof(slot) * allocated);
      std::uint32_t next = 0;
      bool fitted = true;
      for (slot* s = slots_; fitted && s != slots_ + allocated_; ++s) {
        if (s->empty()) continue;
        std::uint32_t const at = home(s->hash(), capacity);
        if (at > next) next = at;
        if (next >= allocated - 1) fitted = false;
        else slots[next++] = *s;
      }
      if (!fitted) {
        kora_delete(slots);
        capacity += capacity / 4;
        continue;
      }
      kora_delete(slots_);
      slots_ = slots;
      capacity_ = capacity;
      allocated_ = allocated;
      return;
    }
  }

  slot* slots_ = nullptr;
  std::uint32_t capacity_ = 0;   // homes
  std::uint32_t allocated_ = 0;  // slots, the spare ones included
  std::uint32_t count_ = 0;
};
