// Save and restore through the kernel's API, for tests: the saved text as a
// string, and a kernel error as its message.
#pragma once

#include <string>
#include <vector>

#include "standin/standin.hxx"

// Saves the entities (and what they refer to) at `version` with
// api_save_entity_list_text. A kernel error fails the test and gives an
// empty text.
std::string save_text(const ENTITY_LIST& entities, int version);
std::string save_text(const std::vector<ENTITY*>& entities, int version);
// The same in either format (binary data in a string).
std::string save_data(const ENTITY_LIST& entities, int version, save_format format);
std::string save_data(const std::vector<ENTITY*>& entities, int version, save_format format);

// Restores `text` (text or binary) with api_restore_entity_list_text into
// `restored`.
outcome restore_text(const std::string& text, ENTITY_LIST& restored);

// The message of the outcome's kernel error, with its detail; "no error"
// for success.
std::string error_text(const outcome& result);
