// POINT: the model entity of the stand-in kernel, a position in space.
#include <cstdio>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

// Every POINT comes from this list. It lives as long as the kernel is loaded.
free_list_desc point_blocks("point", static_cast<int>(sizeof(POINT)));

}  // namespace

POINT::POINT(const position& where) : where_(where) { history_note_created(this); }

// Makes no history_note_created call of its own, unlike the constructor above; copy_data and
// make_copy start from it and fill in where_ afterwards.
POINT::POINT() {}

POINT::~POINT() { check_destroy(); }

// The requested size is ignored: blocks are sizeof(POINT) bytes, so a derived class with more data
// would not fit.
void* POINT::operator new(size_t) { return point_blocks.allocate(); }

void POINT::operator delete(void* block, size_t) { point_blocks.discard(block); }

void POINT::set_coords(const position& where) {
  // Must precede the assignment, while where_ still holds the old position.
  backup();
  where_ = where;
}

// Levels 0 and 1 give POINT_TYPE, negative ones climb to the base (-1 becomes
// ENTITY::identity(0)), and 2 or more gives -1.
int POINT::identity(int level) const {
  if (level == 0 || level == 1) return POINT_TYPE;
  if (level < 0) return ENTITY::identity(level + 1);
  return -1;
}

const char* POINT::type_name() const { return "point"; }

unsigned POINT::size() const { return static_cast<unsigned>(sizeof(POINT)); }

void POINT::debug_ent(FILE* fp) const {
  ENTITY::debug_ent(fp);
  debug_title("position", fp);
  where_.debug(fp);
  debug_newline(fp);
}

ENTITY* POINT::copy_data(ENTITY_LIST& list) const {
  POINT* copy = new POINT;
  copy->copy_common(list, this);
  copy->where_ = where_;
  return copy;
}

void POINT::fix_pointers(ENTITY** array) { fix_common(array); }

void POINT::apply_transform(const transf& t) {
  ENTITY::apply_transform(t);
  backup();
  where_ *= t;
}

ENTITY* POINT::make_copy() const {
  POINT* copy = new POINT;
  *copy = *this;
  fixup_copy(copy);
  return copy;
}

// Null yields 0, tested before identity is called.
int is_POINT(const ENTITY* entity) {
  return entity != nullptr && entity->identity(1) == POINT_TYPE ? 1 : 0;
}
