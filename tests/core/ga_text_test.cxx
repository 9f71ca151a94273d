// Tests of owned texts and of the key that finds compare them with: a key
// matches exactly the texts equal to its own byte for byte, whatever the
// two lengths, reading no byte past either text; a replaced or adopted
// text leaves one block of its length plus one.
#include "core/ga_text.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/memory.hxx"
#include "standin/standin.hxx"

namespace {

// A copy in a block of exactly its size, so that a memory checker sees any
// read past its end.
char* exact_copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Texts of every length up to a few past a short key's capacity, and for
// each length two more: one that differs in its first character only and
// one that differs in its last.
std::vector<std::string> texts() {
  const std::string letters = "abcdefghijklmnopqrstu";
  std::vector<std::string> all;
  for (size_t length = 0; length <= ga_text_key::short_capacity + 3; ++length) {
    all.push_back(letters.substr(0, length));
    if (length == 0) continue;
    all.push_back("#" + letters.substr(1, length - 1));
    if (length > 1) all.push_back(letters.substr(0, length - 1) + "#");
  }
  return all;
}

TEST(TextKeyTest, MatchesExactlyTheTextsOfEqualBytes) {
  const std::vector<std::string> all = texts();
  for (const std::string& stored : all) {
    char* field = exact_copy(stored);
    for (const std::string& asked : all) {
      char* text = exact_copy(asked);
      ga_text_key const key(text);
      EXPECT_EQ(ga_text_matches(field, key), stored == asked)
          << "field \"" << stored << "\", key \"" << asked << "\"";
      std::free(text);
    }
    EXPECT_FALSE(ga_text_matches(field, ga_text_key(nullptr))) << stored;
    EXPECT_FALSE(ga_text_matches(nullptr, ga_text_key(field))) << stored;
    std::free(field);
  }
}

TEST(TextKeyTest, ANullKeyMatchesANullTextOnly) {
  EXPECT_TRUE(ga_text_matches(nullptr, ga_text_key(nullptr)));
  EXPECT_FALSE(ga_text_matches(nullptr, ga_text_key("")));
  EXPECT_TRUE(ga_text_matches("", ga_text_key("")));
  EXPECT_FALSE(ga_text_matches("", ga_text_key(nullptr)));
  EXPECT_TRUE(ga_text_key(nullptr).is_null());
  EXPECT_FALSE(ga_text_key("").is_null());
}

TEST(TextKeyTest, AShortKeyHoldsItsTextZeroPaddedAndItsLength) {
  for (const std::string& text : texts()) {
    char* copy = exact_copy(text);
    ga_text_key const key(copy);
    std::free(copy);
    ASSERT_EQ(key.is_short(), text.size() <= ga_text_key::short_capacity) << text;
    if (!key.is_short()) continue;
    unsigned char expected[16] = {};
    std::memcpy(expected, text.data(), text.size());
    unsigned long long words[2];
    std::memcpy(words, expected, sizeof words);
    EXPECT_EQ(key.word(0), words[0]) << text;
    EXPECT_EQ(key.word(1), words[1]) << text;
    EXPECT_EQ(key.short_length(), text.size()) << text;
  }
}

// Replacing leaves one block of the new text's length plus one and none of
// the old text's, also when the new text is the old one or a part of it.
TEST(OwnedTextTest, AReplacedTextLeavesOneBlockOfItsLengthPlusOne) {
  static const struct {
    const char* name;
    const char* from;  // null: no text
    const char* to;    // null: no text, unless offset >= 0
    long offset;       // >= 0: the new text is the old one from here
  } cases[] = {
      {"null to null", nullptr, nullptr, -1},
      {"null to empty", nullptr, "", -1},
      {"text to null", "width", nullptr, -1},
      {"short to long", "w", "a text of some forty characters, or more", -1},
      {"own whole text", "width", nullptr, 0},
      {"own tail", "width", nullptr, 2},
      {"own terminator", "width", nullptr, 5},
  };
  for (const auto& c : cases) {
    const long blocks = kora_live_blocks();
    const long bytes = kora_live_bytes();
    char* field = ga_copy_text(c.from);
    const std::string expected =
        c.offset >= 0 ? std::string(c.from + c.offset) : std::string(c.to ? c.to : "");
    const bool expect_null = c.offset < 0 && c.to == nullptr;
    ga_replace_text(field, c.offset >= 0 ? field + c.offset : c.to);
    if (expect_null) {
      EXPECT_EQ(field, nullptr) << c.name;
    } else {
      ASSERT_NE(field, nullptr) << c.name;
      EXPECT_EQ(std::string(field), expected) << c.name;
    }
    EXPECT_EQ(kora_live_blocks() - blocks, expect_null ? 0 : 1) << c.name;
    EXPECT_EQ(kora_live_bytes() - bytes, expect_null ? 0 : static_cast<long>(expected.size()) + 1)
        << c.name;
    kora_delete(field);
    EXPECT_EQ(kora_live_blocks(), blocks) << c.name;
  }
}

// A copy of a text of any length holds its bytes and terminator in a block
// of its own of that size; the source, in a block of exactly its size,
// shows a memory checker any byte read past it.
TEST(OwnedTextTest, ACopyHoldsEveryByteOfItsTextInABlockOfItsSize) {
  std::vector<std::string> all = texts();
  all.push_back(std::string(40, 'x') + "y");
  for (const std::string& text : all) {
    char* source = exact_copy(text);
    const long bytes = kora_live_bytes();
    char* copy = ga_copy_text(source);
    ASSERT_NE(copy, nullptr) << text;
    EXPECT_NE(copy, source) << text;
    EXPECT_EQ(std::memcmp(copy, text.c_str(), text.size() + 1), 0) << text;
    EXPECT_EQ(kora_live_bytes() - bytes, static_cast<long>(text.size()) + 1) << text;
    kora_delete(copy);
    std::free(source);
  }
}

// An adopted text is kept as it is, and the one it replaces is released.
TEST(OwnedTextTest, AnAdoptedTextReplacesTheOldOne) {
  const long blocks = kora_live_blocks();
  char* field = ga_copy_text("old");
  char* text = ga_copy_text("new");
  ga_adopt_text(field, text);
  EXPECT_EQ(field, text);
  EXPECT_EQ(kora_live_blocks() - blocks, 1);
  ga_adopt_text(field, nullptr);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

}  // namespace
