// Malformed save texts: each is refused with KERNEL_BAD_SAVE_FILE and a
// detail that names the place and the fault, and leaves nothing behind; a
// text cut or damaged anywhere is refused cleanly or restores whole; and a
// restore that runs out of memory at any allocation undoes itself.
#include <string>

#include "tests/standin/persist_support.hxx"

namespace {

using namespace std::string_literals;

// Feeds damaged save data to the restore, and cuts off memory part way through restores and saves,
// to check that a failure leaves the caller's state as it was. A table pairs hand-written texts
// with the detail each must produce. Two sweeps then cut or alter a sample model's text at each
// byte and pass the result to restore_or_refuse_cleanly, which accepts either a full restore or a
// refusal without trace. The last two tests fail the first allocation, then the second, and so on
// until a run completes. The common pattern is to count live blocks, make the call, and compare
// the count on failure.
const char* const point0 = "0 point i0 r0 r0 r0 ;\n";

// One row of the table. The text is a std::string rather than a pointer because rows are assembled
// at run time and one of them holds a NUL byte.
struct malformed_case {
  const char* name;
  std::string text;
  const char* fragment;  // expected in the error's detail; null: the text is valid
};

// The count is passed separately and not derived from the records, so that a row can make the two
// disagree: with_header(2, point0) announces two records and holds one.
std::string with_header(int count, const std::string& records) {
  return "GATTR 200 " + std::to_string(count) + "\n" + records + "end\n";
}

// A point carrying one probe, with the probe's fields after its owner.
std::string probe_model(const std::string& probe_fields) {
  // The two records link to each other correctly: record 0 lists $1 as its one attribute, and
  // record 1 names $0 as its owner. Any fault therefore comes from probe_fields alone, and its
  // detail begins with "record 1".
  return with_header(2, std::string("0 point i1 $1 r0 r0 r0 ;\n") + "1 probe-attrib i0 $0 " +
                            probe_fields + " ;\n");
}

// The fields in the order the probe reads them: an integer, a real, a string, an enum name, a
// reference that is null as $-1, and six reals. The faulty probe rows repeat this line with one
// token changed, added or left out, so a new field in the probe means editing them all.
const char* const good_probe = "i5 r1 s3:abc @one $-1 r0 r0 r0 r0 r0 r0";

// Fragments are matched as substrings, so a row may give just the part of the detail that matters.
// Lengths in the rows are exact: in "s2:abc" the string takes "ab", and the "c" left over is the
// fault reported. The row with a NUL byte needs the s suffix on its literal, since a plain literal
// converted to std::string would stop at the NUL and test a shorter text. Rows with a null
// fragment must restore; they show that the base the other rows vary is itself valid.
std::vector<malformed_case> malformed_cases() {
  return {
      {"valid base", probe_model(good_probe), nullptr},
      {"valid, any white space", "GATTR\t200 1\r\n0  point\ti0 r0\n r0 r0\n;\tend", nullptr},
      {"empty", "", "header: the text is empty"},
      {"only white space", " \n\t",
       "header: expected \"GATTR\" (this is not a save text), "
       "found the end of the text"},
      {"wrong magic", "GATTX 200 0\nend\n",
       "header: expected \"GATTR\" (this is not a save "
       "text), found \"GATTX\""},
      {"magic glued to version", "GATTR200 0\nend\n", "header: expected \"GATTR\""},
      {"no version", "GATTR", "header: expected the format version, found the end of the text"},
      {"version too old", "GATTR 198 0\nend\n",
       "header: format version 198 is not supported (199 to 200)"},
      {"version too new", "GATTR 201 0\nend\n", "header: format version 201 is not supported"},
      {"version not a number", "GATTR 2x0 0\nend\n", "header: expected the format version"},
      {"negative count", "GATTR 200 -1\nend\n", "header: expected the record count, found \"-1\""},
      {"count overflows", "GATTR 200 99999999999\nend\n", "header: expected the record count"},
      {"more records than the count", with_header(0, point0),
       "end: expected \"end\" after the last record, found \"0\""},
      {"fewer records than the count", with_header(2, point0),
       "record 1: \"end\" after 1 of 2 records"},
      {"text ends after the header", "GATTR 200 1\n", "record 0: the text ends after 0 of 1"},
      {"huge count, text ends", "GATTR 200 2147483647\n" + std::string(point0),
       "record 1: the text ends after 1 of 2147483647 records"},
      {"no end line", "GATTR 200 1\n" + std::string(point0),
       "end: expected \"end\" after the last record, found the end of the text"},
      {"text after end", with_header(1, point0) + "x",
       "end: expected nothing after \"end\", found \"x\""},
      {"second end", with_header(1, point0) + "end\n", "end: expected nothing after \"end\""},
      {"index out of order", with_header(1, "1 point i0 r0 r0 r0 ;\n"),
       "record 0: the record is numbered 1"},
      {"index not a number", with_header(1, "x point i0 r0 r0 r0 ;\n"),
       "record 0: expected the record index, found \"x\""},
      {"unknown class", with_header(1, "0 pnt i0 r0 r0 r0 ;\n"),
       "record 0: unknown class \"pnt\" in \"pnt\""},
      {"unknown class under one that cannot be restored", with_header(1, "0 gen2-attrib i0 $0 ;\n"),
       "record 0: class \"attrib\" cannot be restored"},
      {"known class under the wrong base", with_header(1, "0 gen-point i0 r0 r0 r0 ;\n"),
       "record 0: class \"gen\" in \"gen-point\" is not a subclass of \"point\""},
      {"class without restore function",
       with_header(2,
                   "0 point i1 $1 r0 r0 r0 ;\n"
                   "1 attrib i0 $0 ;\n"),
       "record 1: class \"attrib\" cannot be restored"},
      {"empty chain part", with_header(1, "0 gen--attrib i0 $0 ;\n"),
       "record 0: the identifier chain \"gen--attrib\" has an empty part"},
      {"chain starts with a dash", with_header(1, "0 -point i0 r0 r0 r0 ;\n"), "has an empty part"},
      {"chain ends with a dash", with_header(1, "0 point- i0 r0 r0 r0 ;\n"), "has an empty part"},
      {"chain with a bad character", with_header(1, "0 po.int i0 r0 r0 r0 ;\n"),
       "record 0: expected an identifier chain, found \"po.int\""},
      {"integer where a real belongs", with_header(1, "0 point i0 i0 r0 r0 ;\n"),
       "record 0: expected a real, found \"i0\""},
      {"attribute count not an integer", with_header(1, "0 point $1 r0 r0 r0 ;\n"),
       "record 0: expected the attribute count, found \"$1\""},
      {"negative attribute count", with_header(1, "0 point i-1 r0 r0 r0 ;\n"),
       "record 0: negative attribute count -1"},
      {"attribute count beyond the references", with_header(1, "0 point i2147483647 r0 ;\n"),
       "record 0: expected an attribute reference, found \"r0\""},
      {"integer overflows", probe_model("i2147483648 r1 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: expected an integer, found \"i2147483648\""},
      {"integer with a sign only", probe_model("i- r1 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: expected an integer, found \"i-\""},
      {"infinite real", probe_model("i5 rinf s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"rinf\" is not a finite real"},
      {"nan real", probe_model("i5 rnan s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"rnan\" is not a finite real"},
      {"real overflows", probe_model("i5 r1e999 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r1e999\" is not a finite real"},
      {"real with trailing letters", probe_model("i5 r1.5x s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r1.5x\" is not a finite real"},
      {"empty real", probe_model("i5 r s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r\" is not a finite real"},
      {"non-finite real, bits valid",
       probe_model("i5 r#7ff8000000000000 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"), nullptr},
      {"non-finite real, bits of a finite value",
       probe_model("i5 r#3ff0000000000000 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r#3ff0000000000000\" is not the bits of a non-finite real"},
      {"non-finite real, too few digits",
       probe_model("i5 r#7ff000000000000 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r#7ff000000000000\" is not the bits of a non-finite real"},
      {"non-finite real, too many digits",
       probe_model("i5 r#7ff00000000000000 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "is not the bits of a non-finite real"},
      {"non-finite real, upper-case digits",
       probe_model("i5 r#7FF0000000000000 s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "is not the bits of a non-finite real"},
      {"non-finite real, no digits", probe_model("i5 r# s3:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"r#\" is not the bits of a non-finite real"},
      {"non-finite real in a version 199 file",
       "GATTR 199 1\n0 point i0 r#7ff0000000000000 r0 r0 ;\nend\n",
       "record 0: \"r#7ff0000000000000\" is not a finite real"},
      {"string beyond the end", probe_model("i5 r1 s1000:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: a text of 1000 bytes runs past the end of the text"},
      {"string length overflows",
       probe_model("i5 r1 s99999999999999999999:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"s99999999999999999999:ab...\" has no valid length"},
      {"negative string length", probe_model("i5 r1 s-1:a @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"s-1:a\" has no valid length"},
      {"string without length", probe_model("i5 r1 sabc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: \"sabc\" has no valid length"},
      {"string longer than its length", probe_model("i5 r1 s2:abc @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: a text of 2 bytes is followed by \"c\"; its length is wrong"},
      {"string with a NUL byte", probe_model("i5 r1 s3:a\0c @one $-1 r0 r0 r0 r0 r0 r0"s),
       "record 1: a text of 3 bytes holds a NUL byte"},
      {"integer other than 0 for a string", probe_model("i5 r1 i5 @one $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: expected a string, found \"i5\""},
      {"enum name not in the table", probe_model("i5 r1 s3:abc @three $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: enum name \"@three\" is not in its table"},
      {"enum name only a prefix", probe_model("i5 r1 s3:abc @on $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: enum name \"@on\" is not in its table"},
      {"enum as a real", probe_model("i5 r1 s3:abc r1 $-1 r0 r0 r0 r0 r0 r0"),
       "record 1: expected an enum value, found \"r1\""},
      {"reference beyond the count", probe_model("i5 r1 s3:abc @one $2 r0 r0 r0 r0 r0 r0"),
       "record 1: reference \"$2\" is beyond the 2 records of the header"},
      {"reference below -1", probe_model("i5 r1 s3:abc @one $-2 r0 r0 r0 r0 r0 r0"),
       "record 1: expected a reference, found \"$-2\""},
      {"record not closed", probe_model("i5 r1 s3:abc @one $-1 r0 r0 r0 r0 r0 r0 end"),
       "record 1: expected \";\" (the end of the record), found \"end\""},
      {"field too many", probe_model("i5 r1 s3:abc @one $-1 r0 r0 r0 r0 r0 r0 i1"),
       "record 1: expected \";\" (the end of the record), found \"i1\""},
      {"field too few", probe_model("i5 r1 s3:abc @one $-1 r0 r0 r0 r0 r0"),
       "record 1: expected a real, found \";\""},
      {"terminator glued to a field", with_header(1, "0 point i0 r0 r0 r0;\n"),
       "record 0: \"r0;\" is not a finite real"},
      {"bad carried text", with_header(1, "0 point i0 r0 r0 r0 u-1: ;\n"),
       "record 0: \"u-1:\" has no valid length"},
      {"attribute that no chain lists",
       with_header(2,
                   "0 point i0 r0 r0 r0 ;\n"
                   "1 gen-attrib i0 $0 ;\n"),
       "record 1: the owner is $0 but no chain lists the attribute"},
      {"attribute in two chains",
       with_header(3,
                   "0 point i1 $2 r0 r0 r0 ;\n"
                   "1 point i1 $2 r0 r0 r0 ;\n"
                   "2 gen-attrib i0 $0 ;\n"),
       "record 1: attribute $2 is already in the chain of record 0"},
      {"attribute twice in one chain",
       with_header(2,
                   "0 point i2 $1 $1 r0 r0 r0 ;\n"
                   "1 gen-attrib i0 $0 ;\n"),
       "record 0: attribute $1 is already in the chain of record 0"},
      {"attribute in another entity's chain",
       with_header(3,
                   "0 point i0 r0 r0 r0 ;\n"
                   "1 point i1 $2 r0 r0 r0 ;\n"
                   "2 gen-attrib i0 $0 ;\n"),
       "record 2: the owner is $0 but another record's chain lists the attribute"},
      {"attribute without owner",
       with_header(2,
                   "0 point i1 $1 r0 r0 r0 ;\n"
                   "1 gen-attrib i0 $-1 ;\n"),
       "record 1: an attribute must have an owner"},
      {"chain lists a point",
       with_header(2, "0 point i1 $1 r0 r0 r0 ;\n" + std::string("1 point i0 r0 r0 r0 ;\n")),
       "record 0: attribute reference $1 is not an attribute"},
      {"chain lists no entity", with_header(1, "0 point i1 $-1 r0 r0 r0 ;\n"),
       "record 0: attribute reference 0 of the chain is $-1"},
      {"owners form a cycle",
       with_header(2,
                   "0 gen-attrib i1 $1 $1 ;\n"
                   "1 gen-attrib i1 $0 $0 ;\n"),
       "record 0: the owners of the attributes form a cycle"},
      {"attribute owns itself", with_header(1, "0 gen-attrib i1 $0 $0 ;\n"),
       "record 0: the owners of the attributes form a cycle"},
      {"cycle below a point",
       with_header(3,
                   "0 point i0 r0 r0 r0 ;\n"
                   "1 gen-attrib i1 $2 $2 ;\n"
                   "2 gen-attrib i1 $1 $1 ;\n"),
       "record 1: the owners of the attributes form a cycle"},
  };
}

TEST_F(persist_test, MalformedTextsAreRefused) {
  // An entry that is in the list before each restore. A refused text must leave it there, alone
  // and unchanged.
  POINT* kept = point(9, 9, 9);
  for (const malformed_case& c : malformed_cases()) {
    ENTITY_LIST restored;
    restored.add(kept);
    // Counted after the list has been filled, because add may allocate. What differs later is then
    // due to the restore.
    const live_blocks blocks_before = live_blocks::now();
    outcome result = restore_text(c.text, restored);
    if (c.fragment == nullptr) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << error_text(result);
      adopt(restored);
      // The checks below describe a refusal and do not hold for a row that restores.
      continue;
    }
    EXPECT_EQ(result.error_num(), KERNEL_BAD_SAVE_FILE) << c.name;
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(restored.count(), 1) << c.name;
    EXPECT_EQ(restored[0], kept) << c.name;
    EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << c.name;
    // The kept point is entry 0 of the list, and many rows name $0 as an owner. References count
    // records of the text, not list entries, so no attribute may end up on this point.
    EXPECT_EQ(kept->attrib(), nullptr) << c.name;
  }
}

// Restores `text`; on failure checks that nothing changed, on success
// deletes what came back. Returns whether it restored.
bool restore_or_refuse_cleanly(const std::string& text, const std::string& label) {
  // The checks here are of the kind that does not stop the test, so a sweep goes on after a bad
  // case. The label is what tells the failing case from thousands of others.
  ENTITY_LIST restored;
  const live_blocks blocks_before = live_blocks::now();
  outcome result = restore_text(text, restored);
  if (result.ok()) {
    // A sweep calls this once per damaged text, so a restored model is deleted at once instead of
    // being kept until the test ends.
    delete_top_level(restored);
    return true;
  }
  EXPECT_EQ(result.error_num(), KERNEL_BAD_SAVE_FILE) << label << ": " << error_text(result);
  EXPECT_EQ(restored.count(), 0) << label;
  EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << label;
  return false;
}

TEST_F(persist_test, EveryTruncationIsRefusedOrWhole) {
  for (int version : {199, 200}) {
    ENTITY_LIST tops;
    sample_model(tops);
    std::string text = save_text(tops, version);
    int restored = 0;
    // The lengths run from 0 to one less than the whole: a text of 100 bytes is tried at 0 to 99
    // bytes, and the cut at 99 lacks just the newline after "end". The uncut text is not tried, so
    // it does not add to the count.
    for (size_t n = 0; n < text.size(); ++n) {
      std::string label = std::to_string(version) + " cut at " + std::to_string(n);
      if (restore_or_refuse_cleanly(text.substr(0, n), label)) ++restored;
    }
    // Only the cut of the final newline leaves a whole text.
    EXPECT_EQ(restored, 1) << version;
  }
}

TEST_F(persist_test, EveryDamagedByteIsRefusedOrRestores) {
  // White space splits or ends tokens, the digit and the minus sign alter numbers, and the other
  // marks turn one kind of field into another. A 9 can turn $1 into $9, a reference that may lie
  // beyond the record count.
  static const char replacements[] = {'\0', ' ', '\n', 'x', '9', '-', '$', ';', '@', 'i'};
  ENTITY_LIST tops;
  sample_model(tops);
  std::string text = save_text(tops, 200);
  int restored = 0;
  int refused = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    for (char c : replacements) {
      // Putting the same byte back would leave the text undamaged, and it would be counted as a
      // restore.
      if (text[at] == c) continue;
      // Damage is applied to a new copy each time, so each case has exactly one wrong byte.
      std::string damaged = text;
      damaged[at] = c;
      // std::to_string takes the character as an integer, so the label shows its code: an 'x'
      // appears as 120. This also keeps NUL and newline readable in the output.
      std::string label = "byte " + std::to_string(at) + " set to " + std::to_string(c);
      if (restore_or_refuse_cleanly(damaged, label)) {
        ++restored;
      } else {
        ++refused;
      }
    }
  }
  // Damage inside a string value, or in the digits of a real, can leave a
  // valid text; most damage cannot.
  EXPECT_GT(restored, 0);
  // Together the two checks show that both outcomes occur, so the sweep cannot pass by refusing
  // everything or by accepting nearly everything.
  EXPECT_GT(refused, restored);
}

TEST_F(persist_test, RestoreOutOfMemoryAtAnyAllocationUndoesItself) {
  for (save_format format : {SAVE_FORMAT_TEXT, SAVE_FORMAT_BINARY}) {
    ENTITY_LIST tops;
    sample_model(tops);
    std::string text = save_data(tops, 200, format);
    // Enough entries that appending the restored ones grows the list.
    ENTITY_LIST restored;
    for (int i = 0; i < 12; ++i) restored.add(point(i, 0, 0));
    bool done = false;
    // Declared outside the loop because its final value is checked after it. The break on success
    // skips the increment, so if runs 1 to 8 fail and run 9 succeeds, n stays 9.
    long n = 1;
    // The limit of 1000 ends the loop if no run ever succeeds; done then stays false and the
    // assertion below reports it.
    for (; !done && n < 1000; ++n) {
      const live_blocks blocks_before = live_blocks::now();
      // Armed just before the restore, after the block count and the setup, so that the allocation
      // that fails is one made by the restore.
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      outcome result = restore_text(text, restored);
      // Disarmed before anything else runs. On the run that succeeds the failure has not been
      // reached, and it would otherwise strike a later allocation, such as one made by the checks.
      kernel_fail_allocation(0, 0, false);
      if (result.ok()) {
        done = true;
        break;
      }
      EXPECT_EQ(result.error_num(), KERNEL_NO_MEMORY) << n << ": " << error_text(result);
      EXPECT_EQ(restored.count(), 12) << n;
      // The second condition keeps the index in range when the count check above has already
      // failed, since that check does not stop the test. Each point was made with its index as x,
      // so a lost or reordered entry shows.
      for (int i = 0; i < 12 && i < restored.count(); ++i)
        EXPECT_EQ(static_cast<POINT*>(restored[i])->coords().x(), i) << n;
      EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << n;
    }
    // Done before the assertion, which leaves the test when it fails.
    adopt(restored);
    ASSERT_TRUE(done);
    // A value above 5 means that at least the runs 1 to 5 failed, so the undo was tried at several
    // different stages.
    EXPECT_GT(n, 5) << "the restore should need several allocations";
    ENTITY_LIST again;
    // The restored entities follow the 12 points added at the start. Saved on their own they must
    // give the original data, which shows that the failed runs before had no effect on the one
    // that succeeded.
    for (int i = 12; i < restored.count(); ++i) again.add(restored[i]);
    EXPECT_EQ(save_data(again, 200, format), text);
  }
}

TEST_F(persist_test, SaveOutOfMemoryAtAnyAllocationReturnsNothing) {
  for (save_format format : {SAVE_FORMAT_TEXT, SAVE_FORMAT_BINARY}) {
    ENTITY_LIST tops;
    sample_model(tops);
    // Taken before any failure is armed, as the reference for the run that completes.
    std::string expected = save_data(tops, 200, format);
    bool done = false;
    for (long n = 1; !done && n < 1000; ++n) {
      long blocks = kora_live_blocks();
      char* text = nullptr;
      size_t length = 0;
      // The same scheme as in the restore test: fail allocation n, make the one call, then disarm
      // before the checks.
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      outcome result = api_save_entity_list_data(tops, 200, format, text, length);
      kernel_fail_allocation(0, 0, false);
      if (result.ok()) {
        // Built from pointer and length, because binary data holds zero bytes and a plain C string
        // would end at the first of them.
        EXPECT_EQ(std::string(text, length), expected);
        // On success the buffer belongs to the caller, who releases it with kora_delete. On
        // failure there is nothing to release, as the null check below confirms.
        kora_delete(text);
        done = true;
        break;
      }
      EXPECT_EQ(result.error_num(), KERNEL_NO_MEMORY) << n;
      EXPECT_EQ(text, nullptr) << n;
      EXPECT_EQ(kora_live_blocks(), blocks) << n;
      // The version number is a global, so it outlives the call. A save that stops half way must
      // still leave it at 200, or later saves and restores could work with the wrong version.
      EXPECT_EQ(save_version_number, 200) << n;
    }
    EXPECT_TRUE(done);
  }
}

}  // namespace
