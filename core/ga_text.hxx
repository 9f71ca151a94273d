// Owned texts, shared by both families: a name or a string value is a
// NUL-terminated copy in a kora_new block of its own (length plus one byte),
// or null; it is released with kora_delete.
#pragma once

// A new kora_new copy of `text`, or null when text is null. Raises a kernel
// error when no memory is left.
char* ga_copy_text(const char* text);

// True when both are null, or both are non-null and equal byte for byte.
// Never reads through a null pointer.
bool ga_names_equal(const char* a, const char* b);

// Makes `field` hold a new kora_new copy of `text` (null when text is null)
// and releases what it held. The copy is made before the old text is
// released, so `text` may point into the old text; when the allocation
// raises a kernel error, `field` is left as it was.
void ga_replace_text(char*& field, const char* text);
