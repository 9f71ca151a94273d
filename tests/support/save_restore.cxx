/*
 * The save overloads all end in the save_data that takes an ENTITY_LIST, which turns the kernel's
 * buffer into a string; restoring passes a string's bytes and length back.
 */
#include "tests/support/save_restore.hxx"

#include <gtest/gtest.h>

std::string save_text(const ENTITY_LIST& entities, int version) {
  return save_data(entities, version, SAVE_FORMAT_TEXT);
}

std::string save_data(const ENTITY_LIST& entities, int version, save_format format) {
  char* text = nullptr;
  size_t length = 0;
  const outcome result = api_save_entity_list_data(entities, version, format, text, length);
  EXPECT_TRUE(result.ok()) << error_text(result);
  // EXPECT_TRUE does not leave the function, so a null text must be caught before text[length] is
  // read.
  if (text == nullptr) return std::string();
  EXPECT_EQ(text[length], '\0') << "the saved text ends with a NUL";
  // The explicit length keeps NUL bytes inside binary data.
  std::string copy(text, length);
  // The buffer is the caller's to free, once copied.
  kora_delete(text);
  return copy;
}

std::string save_text(const std::vector<ENTITY*>& entities, int version) {
  return save_data(entities, version, SAVE_FORMAT_TEXT);
}

std::string save_data(const std::vector<ENTITY*>& entities, int version, save_format format) {
  ENTITY_LIST list;
  for (ENTITY* e : entities) list.add(e);
  return save_data(list, version, format);
}

outcome restore_text(const std::string& text, ENTITY_LIST& restored) {
  return api_restore_entity_list_text(text.data(), text.size(), restored);
}

std::string error_text(const outcome& result) {
  if (result.ok()) return "no error";
  return find_err_mess(result.error_number);
}
