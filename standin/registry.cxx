// The class registry: restore_defs linked into a tree through the subclass
// list heads, and the kernel's own classes.
#include <cstring>

#include "kernel/entity.hxx"
#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

// Type numbers are handed out once each, so a class registered again after
// an unload gets a new number.
int last_type_number = 0;

// The list that ENTITY's own restore_def links into: the top of the tree.
restore_def* root_list = nullptr;

}  // namespace

restore_def::restore_def(restore_def*& base_subclasses, const char* identifier,
                         int& type_number, restore_fn restore, restore_def*& own_subclasses)
    : base_list_(&base_subclasses),
      identifier_(identifier),
      type_number_(&type_number),
      restore_(restore),
      own_subclasses_(&own_subclasses),
      next_(base_subclasses),
      base_(nullptr) {
  base_subclasses = this;
  type_number = ++last_type_number;
  type_cache_clear();
  // The base may register after its subclasses (the list head exists before
  // its owner does), so the link to the base is made from either side.
  auto owner_of = [this](auto& self, restore_def* list) -> restore_def* {
    for (restore_def* def = list; def != nullptr; def = def->next_) {
      if (def->own_subclasses_ == base_list_) return def;
      restore_def* below = self(self, *def->own_subclasses_);
      if (below != nullptr) return below;
    }
    return nullptr;
  };
  base_ = owner_of(owner_of, root_list);
  for (restore_def* sub = *own_subclasses_; sub != nullptr; sub = sub->next_) sub->base_ = this;
}

restore_def::~restore_def() {
  for (restore_def** link = base_list_; *link != nullptr; link = &(*link)->next_) {
    if (*link != this) continue;
    *link = next_;
    break;
  }
  for (restore_def* sub = *own_subclasses_; sub != nullptr; sub = sub->next_) sub->base_ = nullptr;
  next_ = nullptr;
  base_ = nullptr;
  type_cache_clear();
}

const restore_def* registry_find_child(const restore_def* parent, const char* identifier) {
  if (identifier == nullptr) return nullptr;
  const restore_def* first = parent != nullptr ? parent->first_subclass() : ENTITY_subclasses;
  for (const restore_def* def = first; def != nullptr; def = def->next_sibling()) {
    if (def->identifier() != nullptr && std::strcmp(def->identifier(), identifier) == 0)
      return def;
  }
  return nullptr;
}

const restore_def* registry_find_anywhere(const char* identifier) {
  if (identifier == nullptr) return nullptr;
  // Depth first over the tree; the registry is small and this runs only for
  // records whose chain does not resolve.
  const restore_def* stack[64];
  int depth = 0;
  for (const restore_def* def = ENTITY_subclasses; def != nullptr || depth > 0;) {
    if (def == nullptr) {
      def = stack[--depth]->next_sibling();
      continue;
    }
    if (def->identifier() != nullptr && std::strcmp(def->identifier(), identifier) == 0) return def;
    if (def->first_subclass() != nullptr && depth < 64) {
      stack[depth++] = def;
      def = def->first_subclass();
      continue;
    }
    def = def->next_sibling();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The kernel's own classes, registered in this order when the kernel loads.

restore_def* ENTITY_subclasses = nullptr;
restore_def* ATTRIB_subclasses = nullptr;
restore_def* ATTRIB_NUV_subclasses = nullptr;
restore_def* POINT_subclasses = nullptr;
int ENTITY_TYPE = 0;
int ATTRIB_TYPE = 0;
int ATTRIB_NUV_TYPE = 0;
int POINT_TYPE = 0;

namespace {

restore_def entity_registration(root_list, "entity", ENTITY_TYPE, nullptr, ENTITY_subclasses);
restore_def attrib_registration(ENTITY_subclasses, "attrib", ATTRIB_TYPE, nullptr,
                                ATTRIB_subclasses);
restore_def attrib_nuv_registration(ATTRIB_subclasses, "attrib_nuv", ATTRIB_NUV_TYPE, nullptr,
                                    ATTRIB_NUV_subclasses);
restore_def point_registration(ENTITY_subclasses, "point", POINT_TYPE, point_internals::restore,
                               POINT_subclasses);

}  // namespace
