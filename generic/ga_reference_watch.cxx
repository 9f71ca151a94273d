// The record class "reference_watch" of files written by builds that kept
// their references' bookkeeping on the referred-to entity's chain. Such a
// file reads: each of those records becomes an inert private attribute with
// no function, which saves back as the record it came from and is copied
// with its owner like any attribute of an unknown use. Nothing of the
// component refers to it, and nothing makes a new one. The class is the
// component's own: none of its names is exported.
#include "core/ga_protocol.hxx"
#include "generic/ga_reference.hxx"

class REFERENCE_WATCH : public ATTRIB {
  GA_ATTRIB_PROTOCOL(REFERENCE_WATCH, ATTRIB)

 public:
  REFERENCE_WATCH() = default;

 protected:
  ~REFERENCE_WATCH() override { check_destroy(); }

  void save_common(ENTITY_LIST& list) const {
    write_id_level(save_identifier, identity_level);
    ATTRIB::save_common(list);
  }
};

GA_DECLARE_ATTRIB_EXPORTS_TAGGED(REFERENCE_WATCH, )
GA_DEFINE_ATTRIB_PROTOCOL_TAGGED(REFERENCE_WATCH, "reference_watch", ga_no_unit_prologue, )

void ga_reference_watch_records_init() { REFERENCE_WATCH_unit_init(); }
