// Storage for one object that the component builds and destroys itself, at
// points it chooses, rather than by C++ scope or static initialisation.
//
// A slot's own constructor and destructor do nothing with the object: a
// static slot is constant-initialised (no C++ static constructor whose order
// against the load-time unit table could matter, none at exit), and a slot
// in a frame that a kernel error's longjmp may leave holds no destructor
// that the jump would skip. Not thread-safe.
#pragma once

#include <cassert>
#include <new>
#include <utility>

template <class T>
class ga_slot {
 public:
  constexpr ga_slot() = default;
  ga_slot(const ga_slot&) = delete;
  ga_slot& operator=(const ga_slot&) = delete;

  // REQUIRES: no object lives in the slot.
  template <class... Args>
  T& construct(Args&&... args) {
    assert(!live_ && "the slot holds an object already");
    T* object = new (storage_) T(std::forward<Args>(args)...);
    live_ = true;
    return *object;
  }
  // REQUIRES: an object lives in the slot.
  void destroy() {
    assert(live_ && "the slot holds no object");
    live_ = false;
    get().~T();
  }
  // Destroys the object if there is one.
  void reset() {
    if (live_) destroy();
  }

  bool live() const { return live_; }
  // REQUIRES: an object lives in the slot (or is being built in it).
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  bool live_ = false;
};
