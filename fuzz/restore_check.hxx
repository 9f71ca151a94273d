// The check behind the restore fuzz target and the replay of its corpus:
// whatever the bytes (text or binary), restoring them either fails with a
// kernel error and leaves nothing behind, or gives a model that saves,
// restores again to a model that saves to the same text, does the same
// through the binary format, copies, and deletes without leaving a block
// behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs the check on `size` bytes as save data. Empty when it held, else
// what went wrong. On return the model is gone again and the history off.
// `restored` (if not null) tells whether the bytes restored.
// REQUIRES: the component is started.
std::string check_restore(const uint8_t* data, size_t size, bool* restored = nullptr);
