// What the assembly needs of every unit of the class list, declared from
// the list itself: each unit's start-up function (run at load in the
// list's order) and each class's link anchor. So the frame knows the units
// by name alone, not the families' headers. Private to the component.
#pragma once

#include "core/ga_export.hxx"

#define GA_CLASS(X, family, short_name, kind) \
  void X##_unit_init();                       \
  GA_API void X##_FORCE_LINK();
#define GA_PRIVATE_UNIT(X) void X##_unit_init();
#include "core/ga_classes.def"
