// Uses of the class protocol that must not compile, one chosen by
// GA_PROTOCOL_CASE, beside the well-formed use (case 0) that must. The
// build runs the compiler on this file once per case and looks for the
// check's own message; nothing here is linked or run. The class names its
// base once, in its protocol; a base there other than the class it derives
// from directly is the misuse.
#include "generic/attrib_generic.hxx"
#include "named/nm_attr.hxx"

#if GA_PROTOCOL_CASE == 0
// Right: the direct base.
#define PROBE_BASE NAMED_ATTRIB
#elif GA_PROTOCOL_CASE == 1
// The base of the base: registering there would skip NAMED_ATTRIB's level.
#define PROBE_BASE ATTRIB_NUV
#elif GA_PROTOCOL_CASE == 2
// A base in C++ that is no attribute class.
#define PROBE_BASE ENTITY
#elif GA_PROTOCOL_CASE == 3
// An attribute class of the other family.
#define PROBE_BASE ATTRIB_GENERIC
#else
#error "unknown GA_PROTOCOL_CASE"
#endif

// A value class of the named family, as a new class would be written.
class PROBE_NAMED_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, PROBE_BASE)

 public:
  PROBE_NAMED_ATTRIB() = default;

 protected:
  ~PROBE_NAMED_ATTRIB() override { check_destroy(); }
};

GA_DECLARE_ATTRIB_EXPORTS(PROBE_NAMED_ATTRIB)
GA_DEFINE_ATTRIB_PROTOCOL(PROBE_NAMED_ATTRIB, "probe_named_attribute")
