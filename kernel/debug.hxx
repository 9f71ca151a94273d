// Debug printers: each writes one aligned "label value" line to the stream.
// A null stream prints nothing.
#pragma once

#include <cstdio>

#include "entity.hxx"
#include "kernel_export.hxx"

KERNEL_API void debug_title(const char* label, FILE* fp);
KERNEL_API void debug_int(const char* label, int value, FILE* fp);
KERNEL_API void debug_real(const char* label, double value, FILE* fp);
// A null text prints as "(null)".
KERNEL_API void debug_string(const char* label, const char* text, FILE* fp);
// Prints the entity as its type name and a stable number, or "(null)".
KERNEL_API void debug_new_pointer(const char* label, const ENTITY* entity, FILE* fp);
KERNEL_API void debug_newline(FILE* fp);
