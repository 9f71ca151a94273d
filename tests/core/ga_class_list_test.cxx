// Every class of the class list is whole: a program that includes the one
// header an application includes, and refers to each listed class's
// protocol names, compiles (the class's header is in its family's umbrella
// header, and installed with the header set: the installed-package test
// builds the same header), links (its unit is among the component's
// sources), and finds the class registered under the name it saves with
// (its unit's start-up ran from the list).
#include <gtest/gtest.h>

#include <string>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

struct listed_class {
  const char* name;
  const int* type;
  int (*is)(const ENTITY*);
  void (*force_link)();
  const char* save_identifier;
  size_t size;  // needs the class's whole declaration
};

const listed_class listed[] = {
#define GA_CLASS(X, family, short_name, kind) \
  {#X, &X##_TYPE, is_##X, X##_FORCE_LINK, X::save_identifier, sizeof(X)},
#include "core/ga_classes.def"
};

TEST(ClassListTest, EveryListedClassIsDeclaredLinkedAndRegistered) {
  ASSERT_TRUE(api_initialize_generic_attributes().ok());
  EXPECT_EQ(sizeof listed / sizeof listed[0], 16u);
  for (const listed_class& c : listed) {
    SCOPED_TRACE(c.name);
    c.force_link();
    EXPECT_NE(*c.type, 0) << "registered at load";
    EXPECT_EQ(c.is(nullptr), 0);
    ASSERT_NE(c.save_identifier, nullptr);
    EXPECT_FALSE(std::string(c.save_identifier).empty());
  }
  // No two classes share a type number or a save identifier.
  for (const listed_class& a : listed) {
    for (const listed_class& b : listed) {
      if (&a == &b) continue;
      EXPECT_NE(*a.type, *b.type) << a.name << " and " << b.name;
      EXPECT_NE(std::string(a.save_identifier), b.save_identifier) << a.name << " and " << b.name;
    }
  }
  EXPECT_TRUE(api_terminate_generic_attributes().ok());
}

}  // namespace
