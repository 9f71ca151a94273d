// Shared pieces of the save-format tests: the shared probe class (which
// writes one field of every kind) beside one of the named family's kernel
// base, a fixture that checks for leaks, and the shared save and restore
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/attrib_generic.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"
#include "tests/support/probe_attrib.hxx"
#include "tests/support/save_restore.hxx"

// A client attribute class of the named family's kernel base (ATTRIB_NUV,
// save identifier "nuv_probe"), without fields of its own.
class NUV_PROBE_ATTRIB : public ATTRIB_NUV {
 public:
  explicit NUV_PROBE_ATTRIB(ENTITY* owner);
  const char* type_name() const override;
  void save(ENTITY_LIST& list) const override;

 protected:
  ~NUV_PROBE_ATTRIB() override;
};

// The live-block fixture of tests/support/ with a point maker and a sample
// model. Entity lists must be locals of the test body, so that they are
// gone by the end of the test.
class persist_test : public live_blocks_test {
 protected:
  // A new point, deleted at the end of the test.
  POINT* point(double x, double y, double z);
  // Deletes every live top-level entity of the list at the end of the test
  // (each once, also when adopted again).
  void adopt(const ENTITY_LIST& entities) { track_tops(entities); }
  // A small model in `tops`: two points; the first carries a generic
  // attribute (itself carrying a probe and a generic attribute), a probe that
  // refers to the second point, and a generic attribute; the second carries
  // a probe with a null text and no reference, and a NUV_PROBE_ATTRIB.
  void sample_model(ENTITY_LIST& tops);
};

// Deletes the live top-level entities of the list.
void delete_top_level(const ENTITY_LIST& entities);

// Fails unless the two entities have the same class, the same point
// coordinates or probe values, and attribute chains of the same shape, in
// the same order, attributes of attributes included.
void expect_same_model(const ENTITY* expected, const ENTITY* actual, const std::string& where);
