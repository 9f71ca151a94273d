// Hand-made hostile save files, text and binary. Each is refused with
// KERNEL_BAD_SAVE_FILE and a detail that says what is wrong, leaves nothing
// behind, and is read with memory bounded by the size of the file, whatever
// counts and lengths it claims; so is every binary file cut short. Deeply nested but valid
// structures restore, up to the nesting limit, and so does a file of one million attributes.
#include <cstdio>
#include <cstring>

#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// Feeds malformed save files, written by hand as text or assembled byte by byte, to the restore
// call and checks the error, the memory used and that nothing is left behind. Small builders make
// the common parts, two functions list the cases, and expect_refused() runs one case against an
// entity list that already holds a point. Further tests cut a valid binary file at each length,
// and take valid but extreme structures through restore, save, copy, transform and delete.
// Expected messages often quote byte offsets or record numbers, so a change to a builder can shift
// them.
std::string file_of(long count, const std::string& records) {
  return "GATTR 200 " + std::to_string(count) + "\n" + records + "end\n";
}

// A point carrying one record of the given text (record 1).
std::string on_a_point(const std::string& attribute) {
  // The header says 2 and the point refers to $1, so `attribute` has to be one record without its
  // closing \";\". An attribute that is meant to be well placed names its owner as $0.
  return file_of(2, "0 point i1 $1 r0 r0 r0 ;\n1 " + attribute + " ;\n");
}

// Stops after the attribute's name, so that a case adds just the value field, for example \"
// rnan\".
const char* const real_head =
    "real_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:r";
const char* const string_head =
    "string_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:s";

// Attributes nested `depth` deep: record k (k >= 1) is owned by record k - 1
// and carries record k + 1.
std::string nested(int depth) {
  // nested(2) gives \"0 point i1 $1 ...\", \"1 gen-attrib i1 $2 $0 ;\" and \"2 gen-attrib i0 $1
  // ;\". In an attribute record the carried attributes come before the owner, and the deepest one
  // carries none.
  std::string records = "0 point i1 $1 r0 r0 r0 ;\n";
  for (int k = 1; k <= depth; ++k) {
    records += std::to_string(k) + " gen-attrib ";
    records += k < depth ? "i1 $" + std::to_string(k + 1) : std::string("i0");
    records += " $" + std::to_string(k - 1) + " ;\n";
  }
  // The point is not counted in `depth`, so nested(1000) is a file of 1001 records.
  return file_of(depth + 1, records);
}

// An identifier chain of `parts` parts in front of "gen-attrib".
std::string chain_of(int parts, const char* part) {
  // chain_of(2, \"future\") gives \"future-future-gen-attrib i0 $0\". With 10000 parts the chain
  // is about 70000 bytes, far beyond the 255 the reader accepts.
  std::string chain;
  for (int i = 0; i < parts; ++i) chain += std::string(part) + "-";
  return chain + "gen-attrib i0 $0";
}

// `count` records, each a point carrying the same generic attribute.
std::string repeated_points(int count) {
  // Makes two records per point: point k is record 2k and its attribute is 2k + 1, so k = 1 gives
  // records 2 and 3, which refer to each other. The caller's header needs 2 * count; for 10000
  // points the next free record number is 20000.
  std::string records;
  for (int k = 0; k < count; ++k) {
    records += std::to_string(2 * k) + " point i1 $" + std::to_string(2 * k + 1) + " r0 r0 r0 ;\n";
    records += std::to_string(2 * k + 1) + " gen-attrib i0 $" + std::to_string(2 * k) + " ;\n";
  }
  return records;
}

// One input that has to be refused, shared by the text and the binary table and by the test that
// cuts a file short.
struct hostile_case {
  // Not owned. A caller that builds the name at run time has to keep the string alive for as long
  // as the case is used.
  const char* name;
  // A std::string, because some cases hold NUL bytes; it is handed to the reader as pointer and
  // size, so a NUL does not end it.
  std::string text;
  const char* fragment;  // in the error's detail
};

std::vector<hostile_case> hostile_cases() {
  // Copied into strings so that the rows can append with +; two character pointers cannot be
  // added.
  std::string real = real_head;
  std::string text = string_head;
  // Several rows come in pairs around a limit. A text length of 2147483646 is accepted as a number
  // and fails because the file is shorter, while 2147483647 is refused as a length. A record count
  // of 2147483647 is read and then found unmet after one record, while 2147483648 is not taken as
  // a count at all. Nesting 1001 deep and 10000 deep both report 1001, since the reader stops at
  // the first level past the limit.
  return {
      {"string length larger than the file", on_a_point(text + " s2147483646:abc"),
       "a text of 2147483646 bytes runs past the end of the text"},
      {"string length at 2^31 - 1", on_a_point(text + " s2147483647:abc"),
       "\"s2147483647:abc\" has no valid length"},
      {"string length beyond 32 bits", on_a_point(text + " s4294967296:abc"),
       "has no valid length"},
      {"carried text longer than the file", on_a_point("future-gen-attrib i0 $0 u1000000:x"),
       "a text of 1000000 bytes runs past the end of the text"},
      {"negative owner index", on_a_point("gen-attrib i0 $-5"),
       "expected the owner reference, found \"$-5\""},
      {"negative index in a chain", file_of(1, "0 point i1 $-7 r0 r0 r0 ;\n"),
       "expected an attribute reference, found \"$-7\""},
      {"huge pointer index", on_a_point("gen-attrib i0 $2147483647"),
       "reference \"$2147483647\" is beyond the 2 records of the header"},
      {"pointer index beyond 32 bits", on_a_point("gen-attrib i0 $99999999999999999999"),
       "expected the owner reference"},
      {"record count 2^31 - 1", "GATTR 200 2147483647\n0 point i0 r0 r0 r0 ;\nend\n",
       "record 1: \"end\" after 1 of 2147483647 records"},
      {"record count 2^31", "GATTR 200 2147483648\nend\n", "expected the record count"},
      {"pointer index just below a huge count",
       "GATTR 200 2147483647\n0 point i1 $2147483646 r0 r0 r0 ;\nend\n",
       "record 1: \"end\" after 1 of 2147483647 records"},
      {"attribute count 2^31 - 1", file_of(1, "0 point i2147483647 $0 r0 r0 r0 ;\n"),
       "expected an attribute reference, found \"r0\""},
      {"attribute count 2^31", file_of(1, "0 point i2147483648 r0 r0 r0 ;\n"),
       "expected the attribute count, found \"i2147483648\""},
      {"owner cycle",
       file_of(3, "0 point i0 r0 r0 r0 ;\n1 gen-attrib i1 $2 $2 ;\n2 gen-attrib i1 $1 $1 ;\n"),
       "the owners of the attributes form a cycle"},
      {"attribute its own owner", file_of(1, "0 gen-attrib i1 $0 $0 ;\n"),
       "the owners of the attributes form a cycle"},
      {"levels that contradict the registry",
       on_a_point("integer_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:n i1"),
       "class \"integer_attrib\" in \"integer_attrib-gen-attrib\" is not a subclass of \"gen\""},
      {"a family root under the other family", on_a_point("named_attribute-gen-attrib i0 $0 s1:n"),
       "is not a subclass of \"gen\""},
      {"ten thousand nested identifiers", on_a_point(chain_of(10000, "future")),
       "the identifier chain is longer than 255 bytes"},
      {"ten thousand repeated known identifiers", on_a_point(chain_of(10000, "gen")),
       "the identifier chain is longer than 255 bytes"},
      {"a NUL byte in an identifier", on_a_point(std::string("gen\0x-gen-attrib i0 $0", 21)),
       "expected an identifier chain, found \"gen\\x00x-gen-attrib\""},
      {"a known identifier repeated", on_a_point("gen-gen-attrib i0 $0"),
       "class \"gen\" in \"gen-gen-attrib\" is not a subclass of \"gen\""},
      {"attributes nested ten thousand deep", nested(10000),
       "attributes are nested 1001 deep; at most 1000 levels are allowed"},
      {"attributes nested one too deep", nested(1001),
       "attributes are nested 1001 deep; at most 1000 levels are allowed"},
      {"ten thousand records, then a bad one",
       file_of(20001, repeated_points(10000) + "20000 x ;\n"),
       "record 20000: unknown class \"x\" in \"x\""},
      {"real written as nan", on_a_point(real + " rnan"), "\"rnan\" is not a finite real"},
      {"real written as 1e999", on_a_point(real + " r1e999"), "\"r1e999\" is not a finite real"},
      {"real written as -inf", on_a_point(real + " r-inf"), "\"r-inf\" is not a finite real"},
      {"position with a nan",
       on_a_point("position_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:p "
                  "r0 rnan r0"),
       "\"rnan\" is not a finite real"},
      {"point at 1e999", file_of(1, "0 point i0 r0 r1e999 r0 ;\n"),
       "\"r1e999\" is not a finite real"},
      {"real given as the bits of a finite value", on_a_point(real + " r#3ff0000000000000"),
       "\"r#3ff0000000000000\" is not the bits of a non-finite real"},
      {"non-finite real in a version 199 file",
       "GATTR 199 1\n0 point i0 r0 r#7ff0000000000000 r0 ;\nend\n",
       "\"r#7ff0000000000000\" is not a finite real"},
      {"split action named from the merge table",
       on_a_point("name_attrib-gen-attrib i0 $0 @keep_all @keep_kept @ignore s1:n"),
       "enum name \"@keep_all\" is not in its table"},
      {"merge action named from the transform table",
       on_a_point("name_attrib-gen-attrib i0 $0 @keep @apply @ignore s1:n"),
       "enum name \"@apply\" is not in its table"},
      {"transform action named from the split table",
       on_a_point("name_attrib-gen-attrib i0 $0 @keep @keep_kept @copy s1:n"),
       "enum name \"@copy\" is not in its table"},
  };
}

// Binary tokens, as doc/save-format.md describes them; a varint here may
// be longer than any the writer makes, to build what it never would.
std::string varint(unsigned long long v) {
  // Writes seven bits at a time, lowest first, with 0x80 set on all bytes but the last. 200 is
  // 0xc8: the low bits 0x48 with the flag give 0xc8 again, then 200 >> 7 gives 0x01, so the
  // version takes two bytes, c8 01.
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  return out + static_cast<char>(v);
}
// Also makes a string that holds a single zero byte, which a literal \"\\0\" turned into a
// std::string would lose.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
std::string header_of(unsigned long long version, unsigned long long count) {
  // The magic takes bytes 0 to 5, so the version starts at byte 6. Version 200 fills two bytes and
  // puts the record count at byte 8; the offsets in the expected messages follow from this.
  return std::string("GATTR\x1a", 6) + varint(version) + varint(count);
}
// Adds the byte that ends the records. Cases that need a wrong version, or bytes placed by hand,
// start from header_of() or the bare magic instead.
std::string binary_of(unsigned long long count, const std::string& records) {
  return header_of(200, count) + records + byte(0x0e);
}
// A chain given whole (it gets the next chain number).
std::string chain(std::initializer_list<const char*> names) {
  // chain({\"point\"}) is 0b 01 05 followed by the five letters, eight bytes in all. Lengths come
  // from strlen, so a name that claims more bytes than it has must be built by hand, as some cases
  // do.
  std::string out = byte(0x0b) + varint(names.size());
  for (const char* n : names) out += varint(std::strlen(n)) + n;
  return out;
}
// Fits small values only: 65 would give 0xc1, the byte that integer_head() uses to open a text of
// one byte.
std::string small_int(int v) { return byte(0x80 + v); }
// The index is stored plus one so that -1, no entity, has a form too: ref(-1) is 0x40, ref(0) is
// 0x41. An index of 63 would already give 0x80, which is small_int(0).
std::string ref(int index) { return byte(0x40 + index + 1); }
std::string zero_real() { return byte(0x0f) + byte(0x00); }
const std::string end_of_record = byte(0x0d);
// A point (chain 0) carrying record 1, and record 1 made of `attribute`.
std::string binary_on_a_point(const std::string& attribute) {
  // Unlike on_a_point(), this does not close the attribute's record. Cases that need a complete
  // record add end_of_record themselves, and the others break off inside a field.
  return binary_of(2, chain({"point"}) + small_int(1) + ref(1) + zero_real() + zero_real() +
                          zero_real() + end_of_record + attribute);
}
// The head of an integer attribute of the generic family up to its value:
// the chain, the entity part, owner $0, the three actions by name, the name.
std::string integer_head() {
  // The last two bytes are the name, 0xc1 and \"n\". Cases that need a different text there cut
  // them off with substr(0, size() - 2), so the name has to stay last and two bytes long.
  return chain({"integer_attrib", "name_attrib", "gen", "attrib"}) + small_int(0) + ref(0) +
         byte(0x08) + varint(4) + "copy" + byte(0x08) + varint(8) + "keep_all" + byte(0x08) +
         varint(6) + "ignore" + byte(0xc1) + "n";
}
// Built from end_of_record, so it has to be defined after it: globals of one source file are
// initialized in the order they are written.
const std::string gen_attrib = chain({"gen", "attrib"}) + small_int(0) + ref(0) + end_of_record;

std::vector<hostile_case> hostile_binary_cases() {
  const std::string point_head = chain({"point"}) + small_int(0);
  // Offsets can be worked out from the builders. For the attribute count beyond an int, the header
  // takes 6 + 2 + 1 = 9 bytes and the point's chain 8, so the integer starts at byte 17.
  // References are stored plus one, so the varint 0xffffffff is reported as $4294967294. Chain
  // numbers count from 0 within a file: in the owner cycle, byte 0x20 uses chain 0 again for the
  // second record.
  return {
      {"binary: version 201", header_of(201, 0) + byte(0x0e),
       "header: format version 201 is not supported"},
      {"binary: the magic alone", header_of(200, 0).substr(0, 6),
       "header: the format version at byte 6 runs past the end of the data"},
      {"binary: a six-byte varint", std::string("GATTR\x1a", 6) + "\xc8\x81\x80\x80\x80\x00",
       "the format version at byte 6 does not fit in 32 bits"},
      {"binary: a varint beyond 32 bits", header_of(200, 1ull << 32) + byte(0x0e),
       "the record count at byte 8 does not fit in 32 bits"},
      {"binary: a record count of 2^31", header_of(200, 1ull << 31) + byte(0x0e),
       "the record count 2147483648 is beyond 2^31 - 1"},
      {"binary: a varint not in its shortest form",
       std::string("GATTR\x1a", 6) + "\xc8\x01\x81" + byte(0x00) + point_head,
       "the record count at byte 8 is not in its shortest form"},
      {"binary: fewer records than the header's count",
       binary_of(3, point_head + zero_real() + zero_real() + zero_real() + end_of_record),
       "record 1: the end of the records after 1 of 3 records"},
      {"binary: a text longer than the file",
       binary_on_a_point(integer_head().substr(0, integer_head().size() - 2) + byte(0x04) +
                         varint(1000000) + "abc"),
       "record 1: the text of 1000000 bytes at byte"},
      {"binary: a text holding a NUL",
       binary_on_a_point(integer_head().substr(0, integer_head().size() - 2) + byte(0xc3) +
                         std::string("a\0b", 3) + small_int(1) + end_of_record),
       "holds a NUL byte"},
      {"binary: an attribute count past the end",
       binary_of(1, chain({"point"}) + byte(0x01) + varint(2000000000)),
       "record 0: expected an attribute reference, found the end of the records at byte"},
      {"binary: an attribute count beyond an int",
       binary_of(1, chain({"point"}) + byte(0x01) + varint(1ull << 31)),
       "record 0: the integer at byte 17 is beyond the range of an int"},
      {"binary: a reference beyond the records",
       binary_on_a_point(chain({"gen", "attrib"}) + small_int(0) + ref(5)),
       "record 1: reference $5 at byte"},
      {"binary: a huge reference",
       binary_on_a_point(chain({"gen", "attrib"}) + small_int(0) + byte(0x07) +
                         varint(0xffffffffull)),
       "reference $4294967294 at byte"},
      {"binary: an attribute without an owner",
       binary_on_a_point(chain({"gen", "attrib"}) + small_int(0) + ref(-1)),
       "record 1: an attribute must have an owner"},
      {"binary: a text given again that was never numbered",
       binary_on_a_point(integer_head().substr(0, integer_head().size() - 2) + byte(0x06) +
                         varint(5)),
       "record 1: text number 5 at byte"},
      {"binary: an enum name given again that was never numbered",
       binary_on_a_point(chain({"integer_attrib", "name_attrib", "gen", "attrib"}) + small_int(0) +
                         ref(0) + byte(0x13)),
       "enum name number 3 at byte"},
      {"binary: a chain given again that was never numbered", binary_on_a_point(byte(0x25)),
       "record 1: chain number 5 at byte"},
      {"binary: a chain number far beyond", binary_on_a_point(byte(0x0c) + varint(1u << 30)),
       "chain number 1073741824 at byte"},
      {"binary: an unknown class", binary_on_a_point(chain({"x"}) + small_int(0) + ref(0)),
       "record 1: unknown class \"x\" in \"x\""},
      {"binary: levels that contradict the registry",
       binary_on_a_point(chain({"integer_attrib", "gen", "attrib"})),
       "class \"integer_attrib\" in \"integer_attrib-gen-attrib\" is not a subclass of \"gen\""},
      {"binary: a chain of no identifiers", binary_on_a_point(byte(0x0b) + varint(0)),
       "the identifier chain at byte"},
      {"binary: a chain of a million identifiers", binary_on_a_point(byte(0x0b) + varint(1000000)),
       "has 1000000 identifiers (1 to 128)"},
      {"binary: an identifier holding a '-'", binary_on_a_point(chain({"gen-x", "attrib"})),
       "holds byte 0x2d, not a letter, a digit or '_'"},
      {"binary: an empty identifier", binary_on_a_point(chain({"", "attrib"})),
       "identifier 0 of the chain at byte"},
      {"binary: an identifier longer than the file",
       binary_on_a_point(byte(0x0b) + varint(1) + varint(100000) + "gen"),
       "identifier 0 of the chain at byte"},
      {"binary: a chain longer than 255 bytes",
       binary_on_a_point(byte(0x0b) + varint(2) + varint(250) + std::string(250, 'x') + varint(6) +
                         "attrib"),
       "the identifier chain is longer than 255 bytes"},
      {"binary: a string where the attribute count belongs",
       binary_of(1, chain({"point"}) + byte(0xc1) + "x"),
       "record 0: expected the attribute count, found a text at byte"},
      {"binary: a byte that starts no token", binary_of(1, chain({"point"}) + byte(0x00)),
       "found byte 0x00, which starts no token, at byte"},
      {"binary: a real cut short", binary_of(1, point_head + byte(0x03) + "\x01\x02"),
       "record 0: the real at byte"},
      {"binary: a non-finite real at version 199",
       header_of(199, 1) + point_head + byte(0x03) + std::string("\0\0\0\0\0\0\xf0\x7f", 8) +
           zero_real() + zero_real() + end_of_record + byte(0x0e),
       "is not finite, which version 199 has no form for"},
      {"binary: an action named from the merge table",
       binary_on_a_point(chain({"name_attrib", "gen", "attrib"}) + small_int(0) + ref(0) +
                         byte(0x08) + varint(8) + "keep_all"),
       "enum name \"@keep_all\" at byte"},
      {"binary: an empty enum name",
       binary_on_a_point(chain({"name_attrib", "gen", "attrib"}) + small_int(0) + ref(0) +
                         byte(0x08) + varint(0)),
       "is empty"},
      {"binary: a field after the record's last one",
       binary_on_a_point(chain({"gen", "attrib"}) + small_int(0) + ref(0) + small_int(3) +
                         end_of_record),
       "record 1: expected the end of the record, found an integer at byte"},
      {"binary: the end of the records inside carried fields",
       binary_on_a_point(chain({"later", "gen", "attrib"}) + small_int(0) + ref(0) + small_int(3)),
       "record 1: expected a field or the end of the record, found the end of the records"},
      {"binary: a carried field that is no field",
       binary_on_a_point(chain({"later", "gen", "attrib"}) + small_int(0) + ref(0) + byte(0x1f) +
                         varint(3) + "x12" + end_of_record),
       "record 1: the carried field at byte"},
      {"binary: a carried text of the wrong length",
       binary_on_a_point(chain({"later", "gen", "attrib"}) + small_int(0) + ref(0) + byte(0x1f) +
                         varint(5) + "s3:ab" + end_of_record),
       "is not an integer, real, text or enum name"},
      {"binary: bytes after the end", binary_on_a_point(gen_attrib) + "\x0e",
       "end: 1 bytes follow the end of the records"},
      {"binary: an owner cycle",
       binary_of(2, chain({"gen", "attrib"}) + small_int(1) + ref(1) + ref(1) + end_of_record +
                        byte(0x20) + small_int(1) + ref(0) + ref(0) + end_of_record),
       "the owners of the attributes form a cycle"},
  };
}

// Holds the check shared by the tables and the cut test. It uses EXPECT throughout, so one failing
// case does not keep the remaining ones from running.
class HostileFilesTest : public reliability_test {
 protected:
  // The case is refused as it says, nothing of it is left, and what the
  // reader allocated is bounded by the size of the file.
  void expect_refused(const hostile_case& c) {
    // A point that is in the caller's list before the restore. It shows that a refused file
    // neither clears nor extends the list, and does not hang an attribute on an entity that was
    // there already.
    POINT* kept = new POINT(position(1, 1, 1));
    track(kept);
    ENTITY_LIST restored;
    restored.add(kept);
    // Taken once the point and its list entry exist, so they are part of both snapshots. The
    // points of earlier cases stay alive as well and cancel out in the same way.
    const live_blocks before = live_blocks::now();
    // Starts the allocation counters read below. It has to stand directly before the restore, or
    // the test's own allocations would be counted as the reader's.
    kernel_fail_allocation(0, 0, false);
    outcome result = api_restore_entity_list_text(c.text.data(), c.text.size(), restored);
    // Both counters are read before error_text() and the checks run, since these may allocate too.
    const long allocations = kernel_allocations_since_arming();
    const size_t largest = kernel_largest_allocation_since_arming();
    EXPECT_EQ(result.error_number, KERNEL_BAD_SAVE_FILE) << c.name;
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    // The count is 1 and not 0, because `kept` was in the list from the start.
    EXPECT_EQ(restored.count(), 1) << c.name;
    EXPECT_EQ(kept->attrib(), nullptr) << c.name;
    EXPECT_EQ(describe(live_blocks::now()), describe(before)) << c.name;
    // What the reader allocates grows with what it has read.
    EXPECT_LE(allocations, 32 + static_cast<long>(c.text.size())) << c.name;
    // The text file that claims 2147483647 records is 47 bytes long, so its largest block may be
    // 4096 + 64 * 47 = 7104 bytes. A reader that sized a table from the claimed count would go far
    // past that.
    EXPECT_LE(largest, 4096 + 64 * c.text.size()) << c.name;
  }
};

TEST_F(HostileFilesTest, EachIsRefusedClearlyWithBoundedMemory) {
  int cases = 0;
  for (const hostile_case& c : hostile_cases()) {
    ++cases;
    expect_refused(c);
  }
  // The binary cases pass through the same restore call as the text ones, so the reader has to
  // recognize the format from the content.
  for (const hostile_case& c : hostile_binary_cases()) {
    ++cases;
    expect_refused(c);
  }
  std::printf("hostile files: %d refused\n", cases);
}

// A binary file with every kind of token, cut after each of its bytes: each
// cut is refused as data that ends too soon.
TEST_F(HostileFilesTest, EveryCutOfABinaryFileIsRefused) {
  sample_model model;
  build_sample_model(model);
  for (ENTITY* e : model.tops()) track(e);
  const std::string binary = save_data(model.tops(), 200, SAVE_FORMAT_BINARY);
  // Guards the loop below: with an empty or tiny file it would run few cuts or none, and the test
  // would pass without checking much.
  ASSERT_GT(binary.size(), 200u);
  // Stops at size() - 1, because the whole file is valid and would not be refused.
  for (size_t cut = 0; cut < binary.size(); ++cut) {
    const std::string text = binary.substr(0, cut);
    hostile_case c = {"cut", text, cut < 6 ? "" : "end of the data"};
    std::string name = "cut at " + std::to_string(cut);
    // Points into the local `name`, which outlives the use of `c` in this iteration. The text
    // \"cut\" given at first is just a placeholder until the name is built.
    c.name = name.c_str();
    if (cut < 6) {
      // Too short for the magic: not a save file at all.
      ENTITY_LIST restored;
      outcome result = api_restore_entity_list_text(text.data(), text.size(), restored);
      EXPECT_EQ(result.error_number, KERNEL_BAD_SAVE_FILE) << name;
      EXPECT_EQ(restored.count(), 0) << name;
      // Skips expect_refused(), whose expected fragment applies once the six bytes of the magic
      // are complete and the data is read as binary.
      continue;
    }
    expect_refused(c);
  }
  // Releases the sample model together with the points that expect_refused() tracked, one for each
  // cut from 6 on.
  delete_tracked();
}

// Valid structures at the edges: nesting at the limit, an entity reference
// that leads back to its owner, and attributes that refer to each other.
// Each restores, and then saves, copies, transforms and deletes.
TEST_F(HostileFilesTest, ValidExtremesRestoreAndCanBeUsed) {
  // Leaves the reference open, so that a row ends it with \" $2 ;\" to reach the other point or \"
  // $0 ;\" to lead back to the owner.
  const std::string entity_head =
      "entity_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @apply s1:e";
  static const struct {
    const char* name;
    // Also the expected output of the save, so records have to be in the writer's form and
    // numbering. nested(1000) is the accepted neighbour of the nested(1001) case that the hostile
    // table refuses.
    std::string text;
  } cases[] = {
      {"attributes nested at the limit", nested(1000)},
      {"a reference cycle through two points",
       file_of(
           4,
           "0 point i1 $1 r0 r0 r0 ;\n"
           "1 " +
               entity_head +
               " $2 ;\n"
               "2 point i1 $3 r1 r1 r1 ;\n"
               "3 entity_attrib-name_attrib-gen-attrib i0 $2 @copy @keep_all @apply s1:e $0 ;\n")},
      {"a reference to its own owner", file_of(2,
                                               "0 point i1 $1 r0 r0 r0 ;\n"
                                               "1 " +
                                                   entity_head + " $0 ;\n")},
      {"a reference to itself",
       file_of(2,
               "0 point i1 $1 r0 r0 r0 ;\n"
               "1 entity_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @apply s1:e $1 ;\n")},
      {"ten thousand points", file_of(20000, repeated_points(10000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ENTITY_LIST restored;
    outcome result = api_restore_entity_list_text(c.text.data(), c.text.size(), restored);
    // Ends the test on failure, as restored[0] is used below.
    ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result);
    track_tops(restored);
    std::vector<ENTITY*> all;
    // Hands the save all restored entities in record order, attributes included. For ten thousand
    // points this is needed: the first point refers to none of the others, so saving it alone
    // would give two records.
    for (int i = 0; i < restored.count(); ++i) all.push_back(restored[i]);
    EXPECT_EQ(saved_text(all), c.text) << c.name;
    ENTITY* copy = nullptr;
    EXPECT_TRUE(api_copy_entity(restored[0], copy).ok()) << c.name;
    track(copy);
    // Comes after the text comparison, because the move by 1 along x changes the coordinates that
    // would be written.
    EXPECT_TRUE(api_apply_transf(restored[0], translate_transf(vector(1, 0, 0))).ok()) << c.name;
    // Deletion is part of what is tested: the rows hold references that form cycles, and the copy
    // goes together with the original.
    delete_tracked();
  }
}

// One million valid attributes on one point: the file restores (the reader
// is linear in the records), saves back to the same text, goes through
// binary data unchanged and is deleted.
TEST_F(HostileFilesTest, AMillionAttributesRestore) {
  const int count = 1000000;
  // The header counts the point as well, hence count + 1, while the point's own field gives the
  // number of attributes alone.
  std::string text =
      "GATTR 200 " + std::to_string(count + 1) + "\n0 point i" + std::to_string(count);
  // An attribute takes at most 36 bytes: 9 for \" $1000000\" in the point's list and 27 for its
  // own record. 40 for each therefore avoids growing the string again while it is filled.
  text.reserve(40u * count);
  for (int k = 1; k <= count; ++k) text += " $" + std::to_string(k);
  text += " r0 r0 r0 ;\n";
  for (int k = 1; k <= count; ++k) text += std::to_string(k) + " gen-attrib i0 $0 ;\n";
  text += "end\n";
  ENTITY_LIST restored;
  outcome result = api_restore_entity_list_text(text.data(), text.size(), restored);
  ASSERT_TRUE(result.ok()) << error_text(result);
  // Only the point is tracked; its attributes belong to it and go when it is deleted.
  track(restored[0]);
  EXPECT_EQ(restored.count(), count + 1);
  int chain = 0;
  // The list count shows that the records came back, and this walk that all of them hang on the
  // one point. It is a loop, so its cost in stack does not depend on the length of the chain.
  for (const ATTRIB* a = restored[0]->attrib(); a != nullptr; a = a->next()) ++chain;
  EXPECT_EQ(chain, count);
  EXPECT_EQ(saved_text({restored[0]}), text);
  // The same through binary data.
  const std::string binary = save_data({restored[0]}, 200, SAVE_FORMAT_BINARY);
  // A second, separate set of entities. The first one stays alive, so two million attributes exist
  // from here to the end of the test.
  ENTITY_LIST again;
  result = api_restore_entity_list_data(binary.data(), binary.size(), again);
  ASSERT_TRUE(result.ok()) << error_text(result);
  track(again[0]);
  EXPECT_EQ(again.count(), count + 1);
  // Compares with the original text rather than the binary bytes, so a loss on either the binary
  // writing or reading side shows up.
  EXPECT_EQ(saved_text({again[0]}), text);
  std::printf("hostile files: %d attributes restored from %zu bytes, and from %zu of binary\n",
              count, text.size(), binary.size());
}

}  // namespace
