// The private attribute that an entity referred to by an ATTRIB_GEN_ENTITY
// or ATTRIB_GEN_POINTER carries: the watch of ga_reference.hxx. Private to
// the component; nothing of it is exported.
#pragma once

#include "generic/ga_reference.hxx"

// The private attribute on a referred-to entity.
class REFERENCE_WATCH : public ATTRIB {
 public:
  static const char* const save_identifier;
  static const int identity_level;
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  REFERENCE_WATCH();
  explicit REFERENCE_WATCH(ENTITY* watched);

  int identity(int level = 0) const override;
  const char* type_name() const override;
  unsigned size() const override;
  void save(ENTITY_LIST& list) const override;
  ENTITY* copy_data(ENTITY_LIST& list) const override;
  void fix_pointers(ENTITY** array) override;
  // Clears every reference in the model to the watched entity (after a
  // backup of each referring attribute), then leaves the model.
  void lose() override;

  void restore_common();

 protected:
  ~REFERENCE_WATCH() override;
  void save_common(ENTITY_LIST& list) const;

 private:
  friend class ga_reference;
  ENTITY* make_copy() const override;
  REFERENCE_WATCH& operator=(const REFERENCE_WATCH&) = delete;

  void add(ga_reference_link* link);
  void remove(ga_reference_link* link);
  // Clears the holder's reference, takes the link off the list and gives
  // it back if nothing else needs it.
  void clear(ga_reference_link* link);

  ENTITY* watched_;
  ga_reference_link* first_;
};

extern int REFERENCE_WATCH_TYPE;
void REFERENCE_WATCH_unit_init();
