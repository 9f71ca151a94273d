#include "generic/ga_reference.hxx"

#include <csetjmp>
#include <cstdint>

#include "core/ga_entity_events.hxx"
#include "core/ga_hash_table.hxx"
#include "core/ga_runtime.hxx"
#include "core/ga_slot.hxx"

// One registered field: the field, the entity it holds, and its neighbours
// among the fields that hold the same entity.
struct ga_reference_node {
  ga_reference* field;
  ENTITY* target;
  ga_reference_node* prev;
  ga_reference_node* next;
};

namespace {

// Runs `f` with a return point of its own armed; gives the kernel error it
// raised, or 0. `f` keeps nothing with a destructor alive across a raise.
template <class F>
int kernel_error_of(F&& f) {
  error_save const saved = error_mark;
  error_mark.flag = 1;
  int const err = setjmp(error_mark.buffer);
  if (err == 0) f();
  error_mark = saved;
  return err;
}

// The fields by address, and the first node of each entity's list by the
// entity's address.
using pointer_map = ga_hash_table<const void*, ga_reference_node*>;

ga_reference_node* node_of(const pointer_map& map, const void* key) {
  auto* const e = map.find(key);
  return e == nullptr ? nullptr : e->value;
}

// Sets the key's node. REQUIRES: the key is there, or there is room (a
// key erased since the map last grew may always be put back).
void put(pointer_map& map, const void* key, ga_reference_node* node) {
  auto* e = map.find(key);
  if (e == nullptr) e = map.insert(key);
  e->value = node;
}

// Gives the storage back once the map is empty.
void release_if_empty(pointer_map& map) {
  if (map.count() == 0) map.release();
}

}  // namespace

// The table: each registered field's node, and for each entity referred to
// the first node of the list of fields that hold it.
struct ga_reference_table {
  static pointer_map fields;
  static pointer_map targets;
  static ga_slot<free_list_desc> nodes;

  // Links `node` (whose field and target are set) into its target's list.
  // REQUIRES: the target has a list, or `targets` has room for one.
  static void link(ga_reference_node* node) {
    ga_reference_node* first = node_of(targets, node->target);
    node->prev = nullptr;
    node->next = first;
    if (first != nullptr) first->prev = node;
    put(targets, node->target, node);
    put(fields, node->field, node);
  }

  // Takes `node` out of its target's list and of `fields`.
  static void unlink(ga_reference_node* node) {
    if (node->prev != nullptr) {
      node->prev->next = node->next;
    } else if (node->next != nullptr) {
      put(targets, node->target, node->next);
    } else {
      targets.erase(node->target);
    }
    if (node->next != nullptr) node->next->prev = node->prev;
    fields.erase(node->field);
  }

  static void discard(ga_reference_node* node) { nodes.get().discard(node); }

  static void trim() {
    release_if_empty(fields);
    release_if_empty(targets);
  }

  // Registers `field`, which holds nothing registered, under `target` (an
  // entity). May raise a kernel error before anything is changed.
  static void add(ga_reference* field, ENTITY* target) {
    // Every block is taken before anything changes; one that cannot be
    // taken gives the others back.
    pointer_map::entry* field_storage = fields.storage_for_one_more();
    pointer_map::entry* target_storage = nullptr;
    ga_reference_node* node = nullptr;
    int const err = kernel_error_of([&] {
      target_storage = targets.storage_for_one_more();
      node = static_cast<ga_reference_node*>(nodes.get().allocate());
    });
    if (err != 0) {
      kora_delete(field_storage);
      kora_delete(target_storage);
      sys_error(err);
    }
    fields.adopt(field_storage);
    targets.adopt(target_storage);
    *node = ga_reference_node{field, target, nullptr, nullptr};
    observe_entity(target);
    link(node);
  }

  static void remove(ga_reference* field) {
    ga_reference_node* node = node_of(fields, field);
    if (node == nullptr) return;
    unlink(node);
    discard(node);
    trim();
  }

  // The kernel destroys `e`: every field that holds it is cleared.
  static void destroyed(ENTITY* e) {
    ga_reference_node* node = node_of(targets, e);
    if (node == nullptr) return;
    targets.erase(e);
    while (node != nullptr) {
      ga_reference_node* next = node->next;
      node->field->target_ = nullptr;
      fields.erase(node->field);
      discard(node);
      node = next;
    }
    trim();
  }
};

pointer_map ga_reference_table::fields;
pointer_map ga_reference_table::targets;
ga_slot<free_list_desc> ga_reference_table::nodes;

namespace {

void listen(int event, ENTITY* entity, ATTRIB*) {
  if (event == ENTITY_DESTROYED) ga_reference_table::destroyed(entity);
}

void release_table() {
  // Every referring attribute is gone by unload; what a faulty shutdown
  // leaves is dropped with the storage.
  ga_reference_table::fields.release();
  ga_reference_table::targets.release();
  ga_reference_table::nodes.reset();
}

}  // namespace

void ga_references_unit_init() {
  ga_reference_watch_records_init();
  ga_reference_table::nodes.construct("reference_link",
                                      static_cast<int>(sizeof(ga_reference_node)));
  ga_atexit_add(release_table, "references", "link free list");
  ga_events_listen(ga_listener_references, listen, "references");
}

bool ga_reference::registered() const { return ga_reference_table::fields.find(this) != nullptr; }

void ga_reference::set(ENTITY* target) {
  if (target != nullptr && !in_model(target)) target = nullptr;
  ga_reference_node* node = node_of(ga_reference_table::fields, this);
  if (node == nullptr && target == nullptr) {
    target_ = nullptr;
    return;
  }
  if (node != nullptr && node->target == target) return;
  if (node == nullptr) {
    ga_reference_table::add(this, target);
    target_ = target;
    return;
  }
  // The field's node is there already: it moves to the new entity's list,
  // which may need a slot of its own first.
  if (target != nullptr) ga_reference_table::targets.reserve_one();
  ga_reference_table::unlink(node);
  if (target == nullptr) {
    ga_reference_table::discard(node);
    ga_reference_table::trim();
  } else {
    node->target = target;
    observe_entity(target);
    ga_reference_table::link(node);
  }
  target_ = target;
}

void ga_reference::register_copy() {
  ENTITY* target = target_;
  target_ = nullptr;
  if (target == nullptr) return;
  ga_reference_table::add(this, target);
  target_ = target;
}

// A field that holds nothing is never registered: every path that
// registers a field gives it its entity first, and every path that clears
// it takes the registration away (set, register_copy, exchanged, and the
// kernel's destruction of the entity). So a destructor of an attribute that
// refers to nothing looks nothing up.
// (The table's part is out of line, so that a destructor that inlines
// release takes only the test.)
namespace {
[[gnu::noinline]] void forget_registered(ga_reference* field) { ga_reference_table::remove(field); }
}  // namespace

void ga_reference::release() {
  if (target_ == nullptr) return;
  forget_registered(this);
  target_ = nullptr;
}

void ga_reference::exchanged(ga_reference& field, ga_reference& other) {
  using table = ga_reference_table;
  ga_reference_node* pool[2] = {node_of(table::fields, &field), node_of(table::fields, &other)};
  for (ga_reference_node* node : pool) {
    if (node != nullptr) table::unlink(node);
  }
  // Each field that holds an entity takes one of the two nodes: the
  // exchange moved entities between the two fields, so as many nodes as
  // entities are there. Should a kernel restore states otherwise and leave
  // a field without one, that field is cleared rather than left unwatched.
  int next = 0;
  for (ga_reference* f : {&field, &other}) {
    if (f->target_ == nullptr) continue;
    while (next < 2 && pool[next] == nullptr) ++next;
    if (next == 2) {
      f->target_ = nullptr;
      continue;
    }
    ga_reference_node* node = pool[next];
    pool[next] = nullptr;
    node->field = f;
    node->target = f->target_;
    table::link(node);
  }
  for (ga_reference_node* node : pool) {
    if (node != nullptr) table::discard(node);
  }
  table::trim();
}
