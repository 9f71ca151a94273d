// The record class "reference_watch" of files written by builds that kept
// their references' bookkeeping on the referred-to entity's chain. Such a
// file reads: each of those records becomes an inert private attribute with
// no function, which saves back as the record it came from and is copied
// with its owner like any attribute of an unknown use. Nothing of the
// component refers to it, and nothing makes a new one.
#include "core/ga_protocol.hxx"
#include "generic/ga_reference.hxx"

namespace {

class REFERENCE_WATCH : public ATTRIB {
 public:
  static const char* const save_identifier;
  static const int identity_level = 2;
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  REFERENCE_WATCH() = default;

  int identity(int level = 0) const override;
  const char* type_name() const override { return save_identifier; }
  unsigned size() const override { return static_cast<unsigned>(sizeof(REFERENCE_WATCH)); }
  void save(ENTITY_LIST& list) const override;
  ENTITY* copy_data(ENTITY_LIST& list) const override;

 protected:
  ~REFERENCE_WATCH() override { check_destroy(); }

 private:
  ENTITY* make_copy() const override { return new REFERENCE_WATCH; }
};

int REFERENCE_WATCH_TYPE = 0;
restore_def* REFERENCE_WATCH_subclasses = nullptr;
ga_class_statics watch_statics;

const char* const REFERENCE_WATCH::save_identifier = "reference_watch";

void* REFERENCE_WATCH::operator new(size_t) { return watch_statics.blocks()->allocate(); }
void REFERENCE_WATCH::operator delete(void* block, size_t) {
  watch_statics.blocks()->discard(block);
}

int REFERENCE_WATCH::identity(int level) const {
  if (level == 0 || level == identity_level) return REFERENCE_WATCH_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > identity_level) return -1;
  return ATTRIB::identity(level);
}

void REFERENCE_WATCH::save(ENTITY_LIST& list) const {
  save_begin(0);
  write_id_level(save_identifier, identity_level);
  ATTRIB::save_common(list);
  save_end(list);
}

ENTITY* REFERENCE_WATCH::copy_data(ENTITY_LIST& list) const {
  REFERENCE_WATCH* copy = new REFERENCE_WATCH;
  copy->copy_common(list, this);
  return copy;
}

ENTITY* restore_watch() {
  REFERENCE_WATCH* restored = new REFERENCE_WATCH;
  restored->restore_common();
  return restored;
}

void destroy_watch_registration() { ga_destroy_registration(watch_statics); }
void destroy_watch_methods() { ga_destroy_methods(watch_statics); }
void destroy_watch_free_list() { ga_destroy_free_list(watch_statics); }

}  // namespace

void ga_reference_watch_records_init() {
  ga_build_class_statics(watch_statics, "references", ATTRIB_subclasses,
                         REFERENCE_WATCH::save_identifier, REFERENCE_WATCH_TYPE, restore_watch,
                         REFERENCE_WATCH_subclasses, static_cast<int>(sizeof(REFERENCE_WATCH)),
                         destroy_watch_registration, destroy_watch_methods,
                         destroy_watch_free_list);
}
