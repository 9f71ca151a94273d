// The kernel's class registry as the loader tests read it: how many times
// each identifier is registered below ATTRIB, and the check that a loaded
// component has registered each of its classes once.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kernel/entity.hxx"

namespace ga_load_test {

inline void count_registrations(const restore_def* list, std::map<std::string, int>& counts) {
  for (const restore_def* def = list; def != nullptr; def = def->next_sibling()) {
    ++counts[def->identifier() != nullptr ? def->identifier() : "(none)"];
    count_registrations(def->first_subclass(), counts);
  }
}

inline std::map<std::string, int> attribute_registrations() {
  std::map<std::string, int> counts;
  count_registrations(ATTRIB_subclasses, counts);
  return counts;
}

// The component's classes (its sixteen and any private ones) are
// registered, each once, on top of the kernel's own.
inline void expect_registered_once(const std::map<std::string, int>& kernel_only,
                                   const std::string& when) {
  size_t added = 0;
  for (const auto& [identifier, count] : attribute_registrations()) {
    if (kernel_only.count(identifier) != 0) continue;
    EXPECT_EQ(count, 1) << when << ": " << identifier;
    ++added;
  }
  EXPECT_GE(added, 16u) << when << ": the sixteen classes and the component's own";
}

}  // namespace ga_load_test
