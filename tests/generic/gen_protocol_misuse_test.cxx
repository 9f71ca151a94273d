// Uses of the class protocol that must not compile, one chosen by
// GA_PROTOCOL_CASE, beside the well-formed use (case 0) that must. The
// build runs the compiler on this file once per case and looks for the
// check's own message; nothing here is linked or run.
#include "generic/attrib_generic.hxx"
#include "named/nm_attr.hxx"

// A value class of the named family, as a new class would be written.
class PROBE_NAMED_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, NAMED_ATTRIB)

 public:
  PROBE_NAMED_ATTRIB() = default;

 protected:
  ~PROBE_NAMED_ATTRIB() override { check_destroy(); }
};

GA_DECLARE_ATTRIB_EXPORTS(PROBE_NAMED_ATTRIB)

#if GA_PROTOCOL_CASE == 0
// Right: the direct base, one level below it.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, NAMED_ATTRIB, 4, "probe_named_attribute")
#elif GA_PROTOCOL_CASE == 1
// The base of the base: registering there would skip NAMED_ATTRIB's level.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, ATTRIB_NUV, 3, "probe_named_attribute")
#elif GA_PROTOCOL_CASE == 2
// A base in C++ that is no attribute class.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, ENTITY, 1, "probe_named_attribute")
#elif GA_PROTOCOL_CASE == 3
// An attribute class of the other family.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, ATTRIB_GENERIC, 3, "probe_named_attribute")
#elif GA_PROTOCOL_CASE == 4
// The right base with its own level.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, NAMED_ATTRIB, 3, "probe_named_attribute")
#elif GA_PROTOCOL_CASE == 5
// The right base, two levels below it.
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, NAMED_ATTRIB, 5, "probe_named_attribute")
#else
#error "unknown GA_PROTOCOL_CASE"
#endif
