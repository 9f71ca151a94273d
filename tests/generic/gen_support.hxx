// Shared pieces of the generic family's tests: a fixture that builds models
// on the stand-in kernel and checks, when a test ends, that deleting the
// model and clearing the history gives back every block; save/restore
// helpers; a capture of printed output; and a description of each value
// kind so that one table can run a scenario over all seven classes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/ga_init.hxx"
#include "generic/generic_attributes_generic.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"
#include "tests/support/save_restore.hxx"

// Starts the component (and with it the kernel) once for the test program.
class gen_kernel_environment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The live-block fixture of tests/support/: at the end it deletes every
// tracked entity that is still alive, clears the history and checks that
// the allocator and the free lists are back where the test started (plus
// what keep() let stay). Tests track the top-level entities they did not
// make with make_point (a piece, a copy) with track().
class GenericTest : public live_blocks_test {
 protected:
  POINT* make_point(double x, double y, double z);

  // Saves the entities at `version`; fails the test on a kernel error.
  std::string save_text(const std::vector<ENTITY*>& entities, int version) {
    return ::save_text(entities, version);
  }
  // Restores `text`, tracks the restored top-level entities and returns
  // every restored entity in record order.
  std::vector<ENTITY*> restore_text(const std::string& text);
};

// The first restored entity that is not an attribute (the first saved).
ENTITY* first_top_level(const std::vector<ENTITY*>& restored);

// The generic attributes of `e` named `name`, in chain order, through the
// finders.
std::vector<ATTRIB_GEN_NAME*> named_attribs(const ENTITY* e, const char* name);
// Every attribute of `e` (any class), in chain order.
std::vector<ATTRIB*> all_attribs(const ENTITY* e);

// What `print` writes to a stream, as text.
template <class Print>
std::string printed(Print print) {
  FILE* fp = kernel_text_stream_open();
  if (fp == nullptr) return "(no text stream)";
  print(fp);
  size_t size = 0;
  char* buffer = kernel_text_stream_close(fp, &size);
  if (buffer == nullptr) return "(the text stream cannot be read)";
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A printable form of a position or vector, exact to the last bit.
std::string coords_text(double x, double y, double z);
std::string point_text(const ENTITY* e);  // "(x, y, z)" of a POINT, "null" otherwise

// One value class as the tables see it.
struct value_kind {
  const char* name;
  // Makes an attribute of the class on `owner`. `ref` is the entity an
  // ATTRIB_GEN_ENTITY or ATTRIB_GEN_POINTER refers to; others ignore it.
  ATTRIB_GEN_NAME* (*make)(ENTITY* owner, const char* name, split_action split,
                           merge_action merge, trans_action trans, ENTITY* ref);
  // Gives the attribute a different value through set_value.
  void (*change)(ATTRIB_GEN_NAME* a, ENTITY* other_ref);
  // The class's type test.
  int (*is_kind)(const ENTITY* e);
  // The value as text; a referenced entity is described by its place, so
  // that a copy describes like its original.
  std::string (*describe)(const ATTRIB_GEN_NAME* a);
  // The referenced entity of ATTRIB_GEN_ENTITY / ATTRIB_GEN_POINTER, else null.
  ENTITY* (*referenced)(const ATTRIB_GEN_NAME* a);
};

// The seven value classes, each with a non-trivial value.
extern const value_kind value_kinds[7];
