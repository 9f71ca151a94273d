// Tests of the name field and of the key that finds compare it with: a key
// matches exactly the fields whose text is equal byte for byte, whatever
// the two lengths and wherever the field's text came from.
#include "core/ga_text.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A copy in a block of exactly its size, so that a memory checker sees any
// read past its end.
char* exact_copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Texts of every length around the inline capacity, and for each length a
// second text that differs in its last character only.
std::vector<std::string> texts() {
  const std::string letters = "abcdefghijklmnopqrstu";
  std::vector<std::string> all;
  for (size_t length = 0; length <= ga_text::inline_capacity + 3; ++length) {
    all.push_back(letters.substr(0, length));
    if (length > 0) all.push_back(letters.substr(0, length - 1) + "#");
  }
  return all;
}

TEST(TextKeyTest, MatchesExactlyTheFieldsOfEqualText) {
  const std::vector<std::string> all = texts();
  for (const std::string& stored : all) {
    // Once written straight, once over a long text first, so that a short
    // text that replaced a heap one is compared too.
    for (bool over_long : {false, true}) {
      ga_text field;
      if (over_long) field.assign("a text longer than the field's own bytes");
      char* source = exact_copy(stored);
      field.assign(source);
      std::free(source);
      for (const std::string& asked : all) {
        char* text = exact_copy(asked);
        ga_text_key const key(text);
        EXPECT_EQ(field.equals(key), stored == asked)
            << "field \"" << stored << "\", key \"" << asked << "\"";
        std::free(text);
      }
      EXPECT_FALSE(field.equals(ga_text_key(nullptr))) << stored;
      field.release();
    }
  }
}

TEST(TextKeyTest, ANullKeyMatchesANullFieldOnly) {
  ga_text field;
  EXPECT_TRUE(field.equals(ga_text_key(nullptr)));
  EXPECT_FALSE(field.equals(ga_text_key("")));
  field.assign("");
  EXPECT_TRUE(field.equals(ga_text_key("")));
  EXPECT_FALSE(field.equals(ga_text_key(nullptr)));
  field.release();
}

TEST(TextKeyTest, AShortKeyHoldsItsTextZeroPadded) {
  for (const std::string& text : texts()) {
    if (text.size() > ga_text::inline_capacity) continue;
    char* copy = exact_copy(text);
    ga_text_key const key(copy);
    std::free(copy);
    ASSERT_TRUE(key.is_short()) << text;
    unsigned char expected[16] = {};
    std::memcpy(expected, text.data(), text.size());
    unsigned long long words[2];
    std::memcpy(words, expected, sizeof words);
    EXPECT_EQ(key.word(0), words[0]) << text;
    EXPECT_EQ(key.word(1), words[1]) << text;
  }
}

}  // namespace
