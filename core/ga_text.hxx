// Text helpers shared by the generic family's units: name comparison with
// the family's rule for null, and replacement of an owned text.
#pragma once

// True when both are null, or both are non-null and equal byte for byte.
// Never reads through a null pointer.
bool ga_names_equal(const char* a, const char* b);

// Makes `field` hold a new kora_new copy of `text` (null when text is null)
// and releases what it held. The copy is made before the old text is
// released, so `text` may point into the old text; when the allocation
// raises a kernel error, `field` is left as it was.
void ga_replace_text(char*& field, const char* text);
