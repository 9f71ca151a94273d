// The named attribute family: NAMED_ATTRIB (a name alone) and its six value
// classes, with the functions that add, remove and find them on an entity by
// name and value.
//
// Names and texts are compared exactly and case-sensitively; a null name
// in a search or remove matches every named attribute. Add and remove run in
// the API entry frame and report kernel errors through their outcome; find
// only reads and returns null when nothing matches. The kernel owns every
// attribute; callers hold plain pointers and never delete them.
#pragma once

#include "named/nm_attr.hxx"
#include "named/nmi_attr.hxx"
#include "named/nml_attr.hxx"
#include "named/nmp_attr.hxx"
#include "named/nmr_attr.hxx"
#include "named/nms_attr.hxx"
#include "named/nmv_attr.hxx"
