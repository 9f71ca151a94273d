// Hand-made hostile save files. Each is refused with KERNEL_BAD_SAVE_FILE
// and a detail that says what is wrong, leaves nothing behind, and is read
// with memory bounded by the size of the file, whatever counts and lengths
// it claims. Deeply nested but valid structures restore, up to the nesting
// limit, and so does a file of one million attributes.
#include <cstdio>

#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

std::string file_of(long count, const std::string& records) {
  return "GATTR 200 " + std::to_string(count) + "\n" + records + "end\n";
}

// A point carrying one record of the given text (record 1).
std::string on_a_point(const std::string& attribute) {
  return file_of(2, "0 point i1 $1 r0 r0 r0 ;\n1 " + attribute + " ;\n");
}

const char* const real_head =
    "real_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:r";
const char* const string_head =
    "string_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:s";

// Attributes nested `depth` deep: record k (k >= 1) is owned by record k - 1
// and carries record k + 1.
std::string nested(int depth) {
  std::string records = "0 point i1 $1 r0 r0 r0 ;\n";
  for (int k = 1; k <= depth; ++k) {
    records += std::to_string(k) + " gen-attrib ";
    records += k < depth ? "i1 $" + std::to_string(k + 1) : std::string("i0");
    records += " $" + std::to_string(k - 1) + " ;\n";
  }
  return file_of(depth + 1, records);
}

// An identifier chain of `parts` parts in front of "gen-attrib".
std::string chain_of(int parts, const char* part) {
  std::string chain;
  for (int i = 0; i < parts; ++i) chain += std::string(part) + "-";
  return chain + "gen-attrib i0 $0";
}

// `count` records, each a point carrying the same generic attribute.
std::string repeated_points(int count) {
  std::string records;
  for (int k = 0; k < count; ++k) {
    records += std::to_string(2 * k) + " point i1 $" + std::to_string(2 * k + 1) + " r0 r0 r0 ;\n";
    records += std::to_string(2 * k + 1) + " gen-attrib i0 $" + std::to_string(2 * k) + " ;\n";
  }
  return records;
}

struct hostile_case {
  const char* name;
  std::string text;
  const char* fragment;  // in the error's detail
};

std::vector<hostile_case> hostile_cases() {
  std::string real = real_head;
  std::string text = string_head;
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

class HostileFilesTest : public reliability_test {};

TEST_F(HostileFilesTest, EachIsRefusedClearlyWithBoundedMemory) {
  int cases = 0;
  for (const hostile_case& c : hostile_cases()) {
    ++cases;
    POINT* kept = new POINT(position(1, 1, 1));
    track(kept);
    ENTITY_LIST restored;
    restored.add(kept);
    const live_blocks before = live_blocks::now();
    kernel_fail_allocation(0, 0, false);
    outcome result = api_restore_entity_list_text(c.text.data(), c.text.size(), restored);
    const long allocations = kernel_allocations_since_arming();
    const size_t largest = kernel_largest_allocation_since_arming();
    EXPECT_EQ(result.error_number, KERNEL_BAD_SAVE_FILE) << c.name;
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(restored.count(), 1) << c.name;
    EXPECT_EQ(kept->attrib(), nullptr) << c.name;
    EXPECT_EQ(describe(live_blocks::now()), describe(before)) << c.name;
    // What the reader allocates grows with what it has read.
    EXPECT_LE(allocations, 32 + static_cast<long>(c.text.size())) << c.name;
    EXPECT_LE(largest, 4096 + 64 * c.text.size()) << c.name;
  }
  std::printf("hostile files: %d refused\n", cases);
}

// Valid structures at the edges: nesting at the limit, an entity reference
// that leads back to its owner, and attributes that refer to each other.
// Each restores, and then saves, copies, transforms and deletes.
TEST_F(HostileFilesTest, ValidExtremesRestoreAndCanBeUsed) {
  const std::string entity_head =
      "entity_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @apply s1:e";
  static const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"attributes nested at the limit", nested(1000)},
      {"a reference cycle through two points",
       file_of(4,
               "0 point i1 $1 r0 r0 r0 ;\n"
               "1 " +
                   entity_head +
                   " $2 ;\n"
                   "2 point i1 $3 r1 r1 r1 ;\n"
                   "3 entity_attrib-name_attrib-gen-attrib i0 $2 @copy @keep_all @apply s1:e $0 ;\n")},
      {"a reference to its own owner",
       file_of(2, "0 point i1 $1 r0 r0 r0 ;\n"
                  "1 " + entity_head + " $0 ;\n")},
      {"a reference to itself",
       file_of(2, "0 point i1 $1 r0 r0 r0 ;\n"
                  "1 entity_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @apply s1:e $1 ;\n")},
      {"ten thousand points", file_of(20000, repeated_points(10000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ENTITY_LIST restored;
    outcome result = api_restore_entity_list_text(c.text.data(), c.text.size(), restored);
    ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result);
    track_tops(restored);
    std::vector<ENTITY*> all;
    for (int i = 0; i < restored.count(); ++i) all.push_back(restored[i]);
    EXPECT_EQ(saved_text(all), c.text) << c.name;
    ENTITY* copy = nullptr;
    EXPECT_TRUE(api_copy_entity(restored[0], copy).ok()) << c.name;
    track(copy);
    EXPECT_TRUE(api_apply_transf(restored[0], translate_transf(vector(1, 0, 0))).ok()) << c.name;
    delete_tracked();
  }
}

// One million valid attributes on one point: the file restores (the reader
// is linear in the records), saves back to the same text and is deleted.
TEST_F(HostileFilesTest, AMillionAttributesRestore) {
  const int count = 1000000;
  std::string text =
      "GATTR 200 " + std::to_string(count + 1) + "\n0 point i" + std::to_string(count);
  text.reserve(40u * count);
  for (int k = 1; k <= count; ++k) text += " $" + std::to_string(k);
  text += " r0 r0 r0 ;\n";
  for (int k = 1; k <= count; ++k) text += std::to_string(k) + " gen-attrib i0 $0 ;\n";
  text += "end\n";
  ENTITY_LIST restored;
  outcome result = api_restore_entity_list_text(text.data(), text.size(), restored);
  ASSERT_TRUE(result.ok()) << error_text(result);
  track(restored[0]);
  EXPECT_EQ(restored.count(), count + 1);
  int chain = 0;
  for (const ATTRIB* a = restored[0]->attrib(); a != nullptr; a = a->next()) ++chain;
  EXPECT_EQ(chain, count);
  EXPECT_EQ(saved_text({restored[0]}), text);
  std::printf("hostile files: %d attributes restored from %zu bytes\n", count, text.size());
}

}  // namespace
