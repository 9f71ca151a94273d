// The binary save format: its bytes for a small model, that it holds the
// same records and values as the text (each converts to the other and
// back unchanged), that chains, enum names and repeated texts are written
// once, and that carried records of unknown classes pass through it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/standin/persist_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The binary token of a real: a whole number as its zigzag varint, any
// other as its tag and its bits, least significant first.
std::string real_token(double value) {
  if (value == 0 && !std::signbit(value)) return bytes({0x0f, 0x00});
  if (value == -2) return bytes({0x0f, 0x03});
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out(1, '\x03');
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}

size_t occurrences(const std::string& data, const std::string& part) {
  size_t n = 0;
  for (size_t at = data.find(part); at != std::string::npos; at = data.find(part, at + 1)) ++n;
  return n;
}

// Two points, each with a generic attribute: the header, then each record's
// chain (given whole the first time, by its number after), its fields and
// its end, then the end of the records.
TEST_F(persist_test, BinaryRecordLayoutOfTwoPointsWithAnAttribute) {
  ENTITY_LIST list;
  for (double x : {1.5, -2.0}) {
    POINT* p = point(x, 0, 0.1);
    new ATTRIB_GENERIC(p);
    list.add(p);
  }
  // The points are records 0 and 1, their attributes 2 and 3.
  const std::string expected =
      std::string("GATTR\x1a", 6) + bytes({0xc8, 0x01, 0x04}) +
      // record 0: chain 0 "point", one attribute ($2), the position
      bytes({0x0b, 0x01, 0x05}) + "point" + bytes({0x81, 0x43}) + real_token(1.5) + real_token(0) +
      real_token(0.1) + bytes({0x0d}) +
      // record 1: chain 0 by its number
      bytes({0x20, 0x81, 0x44}) + real_token(-2) + real_token(0) + real_token(0.1) + bytes({0x0d}) +
      // record 2: chain 1 "gen-attrib", no attributes, owner $0
      bytes({0x0b, 0x02, 0x03}) + "gen" + bytes({0x06}) + "attrib" + bytes({0x80, 0x41, 0x0d}) +
      // record 3: chain 1 by its number, owner $1; then the end
      bytes({0x21, 0x80, 0x42, 0x0d}) + bytes({0x0e});
  EXPECT_EQ(save_data(list, 200, SAVE_FORMAT_BINARY), expected);
}

// Binary data restores to the model whose text is the text save, and the
// text restores to the model whose binary data is the binary save: at
// both versions, for a model with every kind of field, and smaller.
TEST_F(persist_test, BinaryAndTextConvertToEachOtherUnchanged) {
  for (int version : {199, 200}) {
    SCOPED_TRACE(version);
    ENTITY_LIST tops;
    sample_model(tops);
    const std::string text = save_text(tops, version);
    const std::string binary = save_data(tops, version, SAVE_FORMAT_BINARY);
    EXPECT_LT(binary.size(), text.size());

    ENTITY_LIST from_binary;
    outcome result = restore_text(binary, from_binary);
    ASSERT_TRUE(result.ok()) << error_text(result);
    adopt(from_binary);
    for (int i = 0; i < tops.count(); ++i)
      expect_same_model(tops[i], from_binary[i], "from binary " + std::to_string(i));
    EXPECT_EQ(save_text(from_binary, version), text);

    ENTITY_LIST from_text;
    ASSERT_TRUE(api_restore_entity_list_data(text.data(), text.size(), from_text).ok());
    adopt(from_text);
    EXPECT_EQ(save_data(from_text, version, SAVE_FORMAT_BINARY), binary);
  }
}

// A text met again is written in full once more with a number, and from
// then on by its number; each enum name is written once. Every value reads
// back.
TEST_F(persist_test, RepeatedTextsAndEnumNamesAreWrittenOnce) {
  POINT* p = point(0, 0, 0);
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    PROBE_ATTRIB* probe = new PROBE_ATTRIB(p);
    probe->set_text(i % 2 == 0 ? "the same words" : "other words");
    probe->choice = 1 + i % 2;
    probe->integer = i;
  }
  ENTITY_LIST list;
  list.add(p);
  const std::string binary = save_data(list, 200, SAVE_FORMAT_BINARY);
  EXPECT_EQ(occurrences(binary, "the same words"), 2u);
  EXPECT_EQ(occurrences(binary, "other words"), 2u);
  EXPECT_EQ(occurrences(binary, "probe"), 1u);
  const std::string text = save_text(list, 200);
  ENTITY_LIST restored;
  ASSERT_TRUE(restore_text(binary, restored).ok());
  adopt(restored);
  int i = 0;
  for (const ATTRIB* a = restored[0]->attrib(); a != nullptr; a = a->next(), ++i) {
    const PROBE_ATTRIB* probe = static_cast<const PROBE_ATTRIB*>(a);
    EXPECT_STREQ(probe->text, i % 2 == 0 ? "the same words" : "other words") << i;
    EXPECT_EQ(probe->choice, 1 + i % 2) << i;
    EXPECT_EQ(probe->integer, i) << i;
  }
  EXPECT_EQ(i, count);
  EXPECT_EQ(save_text(restored, 200), text);
}

// Records of classes this version does not know, with carried fields of
// every kind (some not in the text the writer would give their values),
// and carried text of a known class, go through binary data and come back
// as the same text.
TEST_F(persist_test, CarriedRecordsPassThroughBinary) {
  const std::string text =
      "GATTR 200 4\n"
      "0 point i2 $1 $2 r0 r0 r0 u11:later field ;\n"
      "1 later-gen-attrib i0 $0 i-5 i2147483647 r0.1 r#7ff80000deadbeef s3:a b @up $3 $-1 u2:xy "
      "s0: i007 i-0 r0. r1e308 r1.50 s03:a b u01:z ;\n"
      "2 newer-later-gen-attrib i0 $0 @up s3:a b ;\n"
      "3 point i0 r1 r2 r3 ;\n"
      "end\n";
  ENTITY_LIST restored;
  outcome result = restore_text(text, restored);
  ASSERT_TRUE(result.ok()) << error_text(result);
  adopt(restored);
  const std::string binary = save_data(restored, 200, SAVE_FORMAT_BINARY);
  ENTITY_LIST again;
  result = restore_text(binary, again);
  ASSERT_TRUE(result.ok()) << error_text(result);
  adopt(again);
  EXPECT_EQ(save_text(again, 200), text);
  EXPECT_EQ(save_data(again, 200, SAVE_FORMAT_BINARY), binary);
}

TEST_F(persist_test, AFormatThatIsNeitherIsRefused) {
  ENTITY_LIST list;
  list.add(point(0, 0, 0));
  char* data = reinterpret_cast<char*>(1);
  size_t length = 1;
  outcome result = api_save_entity_list_data(list, 200, static_cast<save_format>(7), data, length);
  EXPECT_EQ(result.error_num(), KERNEL_BAD_ARGUMENT);
  EXPECT_NE(error_text(result).find("neither text nor binary"), std::string::npos)
      << error_text(result);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
