// Shared parts of the named family's tests: a fixture that starts the
// component on a fresh point and checks, at the end, that every block the
// test made has been released; a value description of one named attribute
// that can be added, removed and found through the public functions; and a
// text form of an attribute chain to compare with a model.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ga_init.hxx"
#include "named/named_attributes.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"

// Which class of the family, and so which overload, a model_attr stands for.
enum class named_kind { plain, integer, logical, pos, real, text, vec };

// One named attribute as an application describes it: class, name and
// value. Only the value field of its kind is read.
struct model_attr {
  named_kind kind;
  const char* name;
  int integer;
  double real;
  const char* text;
  double xyz[3];
};

model_attr plain_attr(const char* name);
model_attr int_attr(const char* name, int value);
model_attr logical_attr(const char* name, int value);
model_attr pos_attr(const char* name, double x, double y, double z);
model_attr real_attr(const char* name, double value);
model_attr text_attr(const char* name, const char* value);
model_attr vec_attr(const char* name, double x, double y, double z);

// The add, remove and find function of the entry's kind, with its name and
// value.
outcome add_model(ENTITY* entity, const model_attr& entry);
outcome remove_model(ENTITY* entity, const model_attr& entry);
NAMED_ATTRIB* find_model(ENTITY* entity, const model_attr& entry);

// "class name value" of an entry, and of a real attribute in the same form;
// a null name or text shows as "-", other texts are quoted.
std::string describe(const model_attr& entry);
std::string describe(const ATTRIB* attribute);
// The descriptions of an entity's attribute chain, in chain order.
std::vector<std::string> describe_chain(const ENTITY* entity);
// The attributes of the chain, in chain order.
std::vector<const ATTRIB*> chain_of(const ENTITY* entity);
// The last attribute of the chain (the one added last), or null.
ATTRIB* last_attrib(const ENTITY* entity);

// Starts the component with the history on, makes a point to hang
// attributes on, and takes the allocation counters. At the end it deletes
// every entity it was given, clears the history and expects the counters
// back at their start values: every text released, every block returned.
class NamedTest : public live_blocks_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new point that the fixture deletes at the end.
  POINT* make_point();
  // Has the fixture delete `entity` (a top-level entity) at the end.
  void adopt(ENTITY* entity) { track(entity); }
  // Deletes an adopted entity now; the fixture forgets it.
  void delete_now(ENTITY* entity);

  POINT* owner_ = nullptr;
};
