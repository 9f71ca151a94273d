// Shared pieces of the save-format tests: an attribute class that writes
// one field of every kind, a fixture that checks for leaks, and helpers
// that save and restore through the kernel's API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/attrib_generic.hxx"
#include "standin/standin.hxx"

extern int PROBE_ATTRIB_TYPE;
extern restore_def* PROBE_ATTRIB_subclasses;

// The enum that PROBE_ATTRIB saves: "one", "two", a value whose name is
// taken by an earlier value (3, "two"), and one whose name is not a token.
extern const enum_table probe_choices;

// A client attribute class (under ATTRIB, save identifier "probe") holding
// one value of every kind the writers know: an integer, a real, a text (a
// null text is written as the integer 0), an enum, a reference, a position
// and a vector. Fields are public so that tests can set and compare them.
class PROBE_ATTRIB : public ATTRIB {
 public:
  explicit PROBE_ATTRIB(ENTITY* owner);

  // Ways in which save() breaks the writers' rules, for misuse tests.
  enum misuse { no_misuse, field_before_entity_part, level_gap, no_save_end };
  static misuse save_misuse;

  int integer = 0;
  double real = 0.0;
  char* text = nullptr;  // owned, kora_new
  int choice = 0;
  ENTITY* ref = nullptr;
  position where;
  vector direction;

  void set_text(const char* value);

  int identity(int level = 0) const override;
  const char* type_name() const override;
  void save(ENTITY_LIST& list) const override;
  void fix_pointers(ENTITY** array) override;
  void restore_common();

 protected:
  ~PROBE_ATTRIB() override;
};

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

// Counts kernel blocks when a test starts and fails the test when they
// differ at its end. Entity lists must be locals of the test body, so that
// they are gone by then.
class persist_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new point, deleted at the end of the test.
  POINT* point(double x, double y, double z);
  // Deletes every live top-level entity of the list at the end of the test
  // (each once, also when adopted again).
  void adopt(const ENTITY_LIST& entities);
  // A small model in `tops`: two points; the first carries a generic
  // attribute (itself carrying a probe and a generic attribute), a probe that
  // refers to the second point, and a generic attribute; the second carries
  // a probe with a null text and no reference, and a NUV_PROBE_ATTRIB.
  void sample_model(ENTITY_LIST& tops);

 private:
  std::vector<ENTITY*> owned_;
  long blocks_ = 0;
  long list_blocks_ = 0;
};

// Saves through api_save_entity_list_text; fails the test on error.
std::string save_text(const ENTITY_LIST& entities, int version);
// Restores through api_restore_entity_list_text.
outcome restore_text(const std::string& text, ENTITY_LIST& restored);
// The message of the kernel error, with its detail.
std::string error_text(const outcome& result);
// Deletes the live top-level entities of the list.
void delete_top_level(const ENTITY_LIST& entities);

// Fails unless the two entities have the same class, the same point
// coordinates or probe values, and attribute chains of the same shape, in
// the same order, attributes of attributes included.
void expect_same_model(const ENTITY* expected, const ENTITY* actual, const std::string& where);
