// Everything the component requires of the host modeling kernel.
#pragma once

#include "api.hxx"
#include "debug.hxx"
#include "entity.hxx"
#include "geometry.hxx"
#include "memory.hxx"
#include "persist.hxx"
#include "platform.hxx"

// Copies the entity together with everything that must be copied with it
// (its attributes and the entities they copy along). The outcome reports a
// kernel error; on failure nothing of the copy remains and `copy` is null.
KERNEL_API outcome api_copy_entity(ENTITY* entity, ENTITY*& copy);
// Applies the transform to the entity's geometry and then to its
// attributes. An entity already being transformed by the same outermost
// call is not transformed again.
KERNEL_API outcome api_apply_transf(ENTITY* entity, const transf& t);
