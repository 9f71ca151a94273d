#include "generic/ga_reference.hxx"

#include <cstdint>

#include "core/ga_protocol.hxx"
#include "core/ga_runtime.hxx"
#include "generic/ga_reference_watch.hxx"

// The link between one referring attribute and the watch of the entity it
// refers to.
struct ga_reference_link {
  ATTRIB* holder;            // null once the holder is destroyed
  ga_reference* reference;   // the holder's member
  REFERENCE_WATCH* watch;    // null while the holder refers to nothing
  ga_reference_link* prev;   // neighbours on the watch's list
  ga_reference_link* next;
  long sharers;              // the holder and its live history copies
};

namespace {

// ---------------------------------------------------------------------------
// Which watch new references to an entity join: an open-addressing table
// from entity to watch, in kernel-allocated memory. An entry may name a
// watch that has left the model; it goes when that watch is destroyed.

struct watch_slot {
  const ENTITY* entity;
  REFERENCE_WATCH* watch;
};

watch_slot* slots = nullptr;
unsigned slot_count = 0;  // a power of two, or 0
unsigned used = 0;

unsigned home_of(const ENTITY* e, unsigned mask) {
  uintptr_t k = reinterpret_cast<uintptr_t>(e);
  k ^= k >> 17;
  k *= 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(k >> 32) & mask;
}

watch_slot* slot_of(const ENTITY* e) {
  if (slot_count == 0) return nullptr;
  unsigned mask = slot_count - 1;
  for (unsigned i = home_of(e, mask);; i = (i + 1) & mask) {
    if (slots[i].entity == e) return &slots[i];
    if (slots[i].entity == nullptr) return nullptr;
  }
}

// Puts a new entry into `table` of `count` slots, which has room for it.
void put_in(watch_slot* table, unsigned count, const ENTITY* e, REFERENCE_WATCH* w) {
  unsigned mask = count - 1;
  unsigned i = home_of(e, mask);
  while (table[i].entity != nullptr) i = (i + 1) & mask;
  table[i] = watch_slot{e, w};
}

// Room for one more entry; may raise a kernel error (nothing is changed).
void reserve_one() {
  if ((used + 1) * 2 <= slot_count) return;
  unsigned grown = slot_count == 0 ? 64 : slot_count * 2;
  watch_slot* table = static_cast<watch_slot*>(kora_new(sizeof(watch_slot) * grown));
  for (unsigned i = 0; i < grown; ++i) table[i] = watch_slot{nullptr, nullptr};
  for (unsigned i = 0; i < slot_count; ++i) {
    if (slots[i].entity != nullptr) put_in(table, grown, slots[i].entity, slots[i].watch);
  }
  kora_delete(slots);
  slots = table;
  slot_count = grown;
}

// Requires reserve_one() first when `e` has no entry.
void put(const ENTITY* e, REFERENCE_WATCH* w) {
  if (watch_slot* s = slot_of(e)) {
    s->watch = w;
    return;
  }
  put_in(slots, slot_count, e, w);
  ++used;
}

void release_watch_table() {
  kora_delete(slots);
  slots = nullptr;
  slot_count = 0;
  used = 0;
}

// Removes the entry, shifting the probe run that follows it back.
void erase(const ENTITY* e) {
  watch_slot* s = slot_of(e);
  if (s == nullptr) return;
  unsigned mask = slot_count - 1;
  unsigned hole = static_cast<unsigned>(s - slots);
  for (unsigned i = (hole + 1) & mask; slots[i].entity != nullptr; i = (i + 1) & mask) {
    unsigned home = home_of(slots[i].entity, mask);
    // The entry at i may fill the hole unless its home lies cyclically in
    // (hole, i].
    bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    slots[hole] = slots[i];
    hole = i;
  }
  slots[hole] = watch_slot{nullptr, nullptr};
  // An empty table gives its memory back, so that a model torn down leaves
  // no block of the component's behind.
  if (--used == 0) release_watch_table();
}

// A watch of `e` in the model, found on its chain, or null.
REFERENCE_WATCH* watch_on_chain(const ENTITY* e) {
  for (ATTRIB* a = find_attrib(e, REFERENCE_WATCH_TYPE); a != nullptr;
       a = find_next_attrib(a, REFERENCE_WATCH_TYPE)) {
    if (a->is_alive()) return static_cast<REFERENCE_WATCH*>(a);
  }
  return nullptr;
}

// The watch that a new reference to `e` (part of the model) joins. May
// create one, and may raise a kernel error (after which the caller's
// roll-back takes back a watch made here).
REFERENCE_WATCH* watch_for_new_reference(ENTITY* e) {
  watch_slot* s = slot_of(e);
  if (s != nullptr && s->watch->is_alive() && s->watch->owner() == e) return s->watch;
  REFERENCE_WATCH* w = watch_on_chain(e);
  // The watch first: if the table cannot grow after it, the call's roll-back
  // destroys the watch, and a table grown for nothing would stay.
  if (w == nullptr) w = new REFERENCE_WATCH(e);
  reserve_one();
  put(e, w);
  return w;
}

// The watch for a reference the history has put back: the one the table
// names, even out of the model, as the entity may be too. Never allocates.
REFERENCE_WATCH* watch_for_restored_reference(const ENTITY* e) {
  if (watch_slot* s = slot_of(e)) return s->watch;
  return watch_on_chain(e);
}

// ---------------------------------------------------------------------------
// The watch class. It is private: nothing of it is exported, but it is
// registered like every attribute class, so that its records read back.

ga_class_statics watch_statics;

ENTITY* REFERENCE_WATCH_restore() {
  REFERENCE_WATCH* restored = new REFERENCE_WATCH;
  restored->restore_common();
  return restored;
}

void destroy_watch_registration() { ga_destroy_registration(watch_statics); }
void destroy_watch_methods() { ga_destroy_methods(watch_statics); }
void destroy_watch_free_list() { ga_destroy_free_list(watch_statics); }

// The links come from a free list of their own: one is made and released
// for each referring attribute while it refers to an entity or has history
// copies.
ga_slot<free_list_desc> link_slot;

free_list_desc& link_list() { return link_slot.get(); }

void destroy_link_list() { link_slot.reset(); }

void discard_link(ga_reference_link* link) { link_list().discard(link); }

}  // namespace

int REFERENCE_WATCH_TYPE = 0;
static restore_def* REFERENCE_WATCH_subclasses = nullptr;

const char* const REFERENCE_WATCH::save_identifier = "reference_watch";
const int REFERENCE_WATCH::identity_level = 2;

void REFERENCE_WATCH_unit_init() {
  ga_build_class_statics(watch_statics, "REFERENCE_WATCH", ATTRIB_subclasses,
                         REFERENCE_WATCH::save_identifier, REFERENCE_WATCH_TYPE,
                         REFERENCE_WATCH_restore, REFERENCE_WATCH_subclasses,
                         static_cast<int>(sizeof(REFERENCE_WATCH)), destroy_watch_registration,
                         destroy_watch_methods, destroy_watch_free_list);
  link_slot.construct("reference_link", static_cast<int>(sizeof(ga_reference_link)));
  ga_atexit_add(destroy_link_list, "REFERENCE_WATCH", "link free list");
  ga_atexit_add(release_watch_table, "REFERENCE_WATCH", "watch table");
}

void* REFERENCE_WATCH::operator new(size_t) { return watch_statics.blocks()->allocate(); }
void REFERENCE_WATCH::operator delete(void* block, size_t) {
  watch_statics.blocks()->discard(block);
}

REFERENCE_WATCH::REFERENCE_WATCH() : watched_(nullptr), first_(nullptr) {}

REFERENCE_WATCH::REFERENCE_WATCH(ENTITY* watched)
    : ATTRIB(watched), watched_(watched), first_(nullptr) {}

REFERENCE_WATCH::~REFERENCE_WATCH() {
  check_destroy();
  // Whatever still refers to the watched entity is out of the model (or a
  // model being torn down): it is cleared without a backup.
  while (ga_reference_link* link = first_) clear(link);
  if (watched_ != nullptr) {
    watch_slot* s = slot_of(watched_);
    if (s != nullptr && s->watch == this) erase(watched_);
  }
}

int REFERENCE_WATCH::identity(int level) const {
  if (level == 0 || level == identity_level) return REFERENCE_WATCH_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > identity_level) return -1;
  return ATTRIB::identity(level);
}

const char* REFERENCE_WATCH::type_name() const { return save_identifier; }

unsigned REFERENCE_WATCH::size() const { return static_cast<unsigned>(sizeof(REFERENCE_WATCH)); }

void REFERENCE_WATCH::save(ENTITY_LIST& list) const {
  save_begin(0);
  save_common(list);
  save_end(list);
}

void REFERENCE_WATCH::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB::save_common(list);
}

void REFERENCE_WATCH::restore_common() { ATTRIB::restore_common(); }

// A copy of the watched entity gets a watch without references; the copies
// of the references join it when they are fixed.
ENTITY* REFERENCE_WATCH::copy_data(ENTITY_LIST& list) const {
  REFERENCE_WATCH* copy = new REFERENCE_WATCH;
  copy->copy_common(list, this);
  return copy;
}

void REFERENCE_WATCH::fix_pointers(ENTITY** array) {
  fix_common(array);
  watched_ = owner();
}

// The watch is never backed up: its list always describes the present.
ENTITY* REFERENCE_WATCH::make_copy() const { return new REFERENCE_WATCH(nullptr); }

// Whether `e` and every entity it hangs on are part of the model.
static bool in_model(const ENTITY* e) {
  for (; e != nullptr; e = e->owner()) {
    if (!e->is_alive()) return false;
  }
  return true;
}

void REFERENCE_WATCH::lose() {
  for (ga_reference_link* link = first_; link != nullptr;) {
    ga_reference_link* next = link->next;
    ATTRIB* holder = link->holder;
    // A holder out of the model (lost, or on an owner that is) keeps its
    // reference for an undo that may bring it back, reading as none while
    // the entity is lost; the destructor clears it if the watch goes first.
    if (holder != nullptr && in_model(holder)) {
      holder->backup();
      clear(link);
    }
    link = next;
  }
  ATTRIB::lose();
}

void REFERENCE_WATCH::add(ga_reference_link* link) {
  link->watch = this;
  link->prev = nullptr;
  link->next = first_;
  if (first_ != nullptr) first_->prev = link;
  first_ = link;
}

void REFERENCE_WATCH::clear(ga_reference_link* link) {
  link->reference->target_ = nullptr;
  remove(link);
  ga_reference::drop_if_idle(link);
}

void REFERENCE_WATCH::remove(ga_reference_link* link) {
  if (link->prev != nullptr) link->prev->next = link->next;
  else first_ = link->next;
  if (link->next != nullptr) link->next->prev = link->prev;
  link->watch = nullptr;
  link->prev = nullptr;
  link->next = nullptr;
}

// ---------------------------------------------------------------------------
// ga_reference.

ga_reference_link* ga_reference::link_for(const ATTRIB* holder) const {
  if (link_ != nullptr) return link_;
  ga_reference_link* link = static_cast<ga_reference_link*>(link_list().allocate());
  // The watch changes the holder and its member through the link later; a
  // backup, which sees the holder as const, only makes the link.
  *link = ga_reference_link{
      const_cast<ATTRIB*>(holder), const_cast<ga_reference*>(this), nullptr, nullptr, nullptr, 1};
  link_ = link;
  return link;
}

void ga_reference::drop_if_idle(ga_reference_link* link) {
  if (link->sharers != 1 || link->holder == nullptr || link->watch != nullptr ||
      link->reference->target_ != nullptr)
    return;
  link->reference->link_ = nullptr;
  discard_link(link);
}

void ga_reference::share_link(const ATTRIB* holder, ga_reference& copy) const {
  if (copy.link_ != nullptr) return;
  copy.link_ = link_for(holder);
  ++copy.link_->sharers;
}

ga_reference& ga_reference::operator=(const ga_reference& other) {
  if (this == &other) return *this;
  if (link_ != nullptr && --link_->sharers == 0) discard_link(link_);
  target_ = other.target_;
  link_ = other.link_;
  if (link_ != nullptr) ++link_->sharers;
  return *this;
}

void ga_reference::release(const ATTRIB* holder) {
  ga_reference_link* link = link_;
  if (link == nullptr) return;
  link_ = nullptr;
  if (link->holder == holder) {
    if (link->watch != nullptr) link->watch->remove(link);
    link->holder = nullptr;
  }
  if (--link->sharers == 0) {
    discard_link(link);
    return;
  }
  drop_if_idle(link);
}

void ga_reference::set(ATTRIB* holder, ENTITY* target) {
  if (target != nullptr && !target->is_alive()) target = nullptr;
  // The link first: should the watch then fail to be made, the link stays
  // with the holder, which releases it when it goes.
  ga_reference_link* link = target != nullptr ? link_for(holder) : link_;
  REFERENCE_WATCH* watch = target != nullptr ? watch_for_new_reference(target) : nullptr;
  // A watch copied or restored with its entity names it only once it is
  // fixed, and the table names it already: it names its entity now, so that
  // its destructor takes the table's entry out even when the copy or the
  // restore is abandoned before the watch is fixed.
  if (watch != nullptr) watch->watched_ = target;
  if (link != nullptr && link->watch != watch) {
    if (link->watch != nullptr) link->watch->remove(link);
    if (watch != nullptr) watch->add(link);
  }
  target_ = target;
  if (target == nullptr && link != nullptr) drop_if_idle(link);
}

void ga_reference::resync() {
  ga_reference_link* link = link_;
  if (link == nullptr || link->holder == nullptr) return;
  REFERENCE_WATCH* watch = nullptr;
  if (target_ != nullptr) {
    if (link->watch != nullptr && link->watch->watched_ == target_) return;
    watch = watch_for_restored_reference(target_);
    // No watch of the entity is left to hear it go: the reference is
    // dropped rather than kept unguarded.
    if (watch == nullptr) target_ = nullptr;
  }
  if (link->watch == watch) return;
  if (link->watch != nullptr) link->watch->remove(link);
  if (watch != nullptr) watch->add(link);
  drop_if_idle(link);
}
