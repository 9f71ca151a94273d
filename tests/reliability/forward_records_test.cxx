// Records of classes this version does not know, as a newer version writes
// them: each restores as the nearest class this version knows, keeps the
// fields it cannot read, and is written back unchanged, its references
// numbered afresh for the save at hand. Chains that contradict the
// registry, or whose root is unknown, are still refused.
#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// Builds small save files as text inside a shared header and `end` line, restores them through the
// kernel API and compares the result with the text it came from. Tests of valid files use the
// fixture's restore(), which returns entities in record order, so a record number in the text
// doubles as an index into the result. The main check is to save again: saved_text() has to give
// back the input byte for byte, or a text renumbered by hand. The refusal table calls the API
// directly, since it expects an error and measures what stays allocated.
std::string file_of(int count, const std::string& records) {
  return "GATTR 200 " + std::to_string(count) + "\n" + records + "end\n";
}

// What restore() returns is already tracked, so a test that leaves early through an ASSERT still
// has its entities on the fixture's list. A test that deletes one of them itself has to untrack it
// first.
class ForwardRecordsTest : public reliability_test {
 protected:
  // Restores `text`, tracks what came back and returns it in record order.
  std::vector<ENTITY*> restore(const std::string& text, const char* label) {
    ENTITY_LIST list;
    outcome result = api_restore_entity_list_text(text.data(), text.size(), list);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a failure the function still returns what the list holds, so callers check the size before
    // they index the vector.
    EXPECT_TRUE(result.ok()) << label << ": " << error_text(result);
    track_tops(list);
    std::vector<ENTITY*> restored;
    // Entry i stands for record i of the text. The `holder` column and fixed indexes such as
    // restored[1] depend on this order.
    for (int i = 0; i < list.count(); ++i) restored.push_back(list[i]);
    return restored;
  }
};

// The first point of every file carries the attribute records; point 0 is
// therefore always the one to save again.
TEST_F(ForwardRecordsTest, UnknownClassesRestoreAsTheNearestKnownOneAndSaveBackUnchanged) {
  // The fields after those of the nearest known class are the carried ones. In the first row
  // integer_attrib ends with i7, so r2.5, s7:two  sp, i-3 and @up are carried; the length 7 counts
  // both spaces, so a carried text cannot be split at blanks. In the row with references, $2 is a
  // reference while s2:$3 is a text of two bytes that merely looks like one.
  static const struct {
    const char* name;
    // Goes into the header and is also the expected number of restored entities, so it has to
    // match the record lines of the row.
    int count;
    // The result is compared as text, so a row has to use the writer's own form: single spaces
    // between fields, and records in the order a save that starts from point 0 gives them.
    const char* records;
    int holder;               // the record of the unknown class
    const char* restored_as;  // type_name of the class it restores as
  } cases[] = {
      {"a generic value class of a newer version", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 counter_attrib-integer_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore "
       "s5:count i7 r2.5 s7:two  sp i-3 @up ;\n",
       1, "integer_attrib"},
      {"two unknown levels", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 newest-newer-real_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @apply s1:r "
       "r7.5 i1 i2 ;\n",
       1, "real_attrib"},
      {"directly under the generic root", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 future-gen-attrib i0 $0 s3:abc ;\n",
       1, "gen"},
      {"a named value class of a newer version", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 named_color_attribute-named_attribute-attrib_nuv-attrib i0 $0 s5:color r0.5 r1 r0 ;\n",
       1, "named_attribute"},
      {"no fields of its own", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 marker_attribute-named_attribute-attrib_nuv-attrib i0 $0 s1:m ;\n",
       1, "named_attribute"},
      {"a model entity of a newer version, with attributes", 2,
       "0 solid-point i1 $1 r1 r2 r3 i4 s4:cube ;\n"
       "1 integer_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:n i1 ;\n",
       0, "point"},
      {"an attribute of a newer version carrying attributes", 3,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 tag_attrib-name_attrib-gen-attrib i1 $2 $0 @keep @keep_kept @ignore s3:tag i9 ;\n"
       "2 named_int_attribute-named_attribute-attrib_nuv-attrib i0 $1 s4:size i4 ;\n",
       1, "name_attrib"},
      {"references among the unknown fields", 4,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 link_attrib-entity_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore "
       "s4:link $2 $3 $-1 $0 $1 s2:$3 ;\n"
       "2 point i0 r4 r5 r6 ;\n"
       "3 point i0 r7 r8 r9 ;\n",
       1, "entity_attrib"},
      {"a carried text after the unknown fields", 2,
       "0 point i1 $1 r1 r2 r3 ;\n"
       "1 next_attrib-string_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore "
       "s1:s s3:abc i5 u9:even more ;\n",
       1, "string_attrib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const std::string text = file_of(c.count, c.records);
    std::vector<ENTITY*> restored = restore(text, c.name);
    // Has to stop the test on a mismatch, because the next lines index the vector with `holder`
    // and 0.
    ASSERT_EQ(static_cast<int>(restored.size()), c.count) << c.name;
    EXPECT_STREQ(restored[c.holder]->type_name(), c.restored_as) << c.name;
    // Only point 0 is handed to the save. In the row with references, points 2 and 3 appear in the
    // output because the carried $2 and $3 bring them in; if carried references were treated as
    // plain text, those two records would be missing.
    EXPECT_EQ(saved_text({restored[0]}), text) << c.name;
    delete_tracked();
  }
}

// Looks the attribute up from the point by name, as a client would, and not by record number. That
// shows the unknown class is linked to its owner and answers as an integer attribute, with value
// and actions taken from the record.
TEST_F(ForwardRecordsTest, TheKnownFieldsAreRead) {
  std::vector<ENTITY*> restored =
      restore(file_of(2,
                      "0 point i1 $1 r1 r2 r3 ;\n"
                      "1 counter_attrib-integer_attrib-name_attrib-gen-attrib i0 $0 @copy "
                      "@keep_all @apply s5:count i7 r2.5 ;\n"),
              "counter");
  ASSERT_EQ(restored.size(), 2u);
  ATTRIB_GEN_NAME* found = find_named_attrib(restored[0], "count");
  ASSERT_NE(found, nullptr);
  // The cast on the next line is unchecked, so the class has to be confirmed first, and a mismatch
  // has to end the test.
  ASSERT_TRUE(is_ATTRIB_GEN_INTEGER(found));
  EXPECT_EQ(static_cast<ATTRIB_GEN_INTEGER*>(found)->value(), 7);
  EXPECT_EQ(found->split_action(), SPLIT_COPY);
  EXPECT_EQ(found->merge_action(), MERGE_KEEP_ALL);
  EXPECT_EQ(found->trans_action(), TRANS_APPLY);
}

// Saved in another order, or without the entities they refer to, the
// references are numbered for that save, and what they refer to is saved
// with them.
TEST_F(ForwardRecordsTest, ReferencesAreNumberedAfreshOnSave) {
  // In record 1 the first $0 is the owner, and $2 $0 $1 are carried: the other point, the owner
  // again, and the record itself.
  const std::string text = file_of(3,
                                   "0 point i1 $1 r1 r2 r3 ;\n"
                                   "1 link_attrib-gen-attrib i0 $0 $2 $0 $1 ;\n"
                                   "2 point i0 r4 r5 r6 ;\n");
  std::vector<ENTITY*> restored = restore(text, "links");
  ASSERT_EQ(restored.size(), 3u);
  // The second point first: every index changes.
  const std::string reversed = saved_text({restored[2], restored[0]});
  // The two points given take 0 and 1 in the order given, and the attribute follows as 2. Old 0
  // becomes 1, old 1 becomes 2 and old 2 becomes 0, so owner $0 turns into $1 and the carried $2
  // $0 $1 into $0 $1 $2.
  EXPECT_EQ(reversed, file_of(3,
                              "0 point i0 r4 r5 r6 ;\n"
                              "1 point i1 $2 r1 r2 r3 ;\n"
                              "2 link_attrib-gen-attrib i0 $1 $0 $1 $2 ;\n"));
  std::vector<ENTITY*> again = restore(reversed, "reversed");
  ASSERT_EQ(again.size(), 3u);
  // again[1] is the first point, which was record 1 of the reversed text. Starting from it
  // restores the original numbering, so two renumberings cancel out.
  EXPECT_EQ(saved_text({again[1]}), text) << "back in the first order";
  // The first point alone brings the second along through the reference.
  EXPECT_EQ(saved_text({restored[0]}), text);
}

TEST_F(ForwardRecordsTest, ACopyCarriesTheRecordAndAGoneEntityBecomesNoEntity) {
  const std::string text = file_of(3,
                                   "0 point i1 $1 r1 r2 r3 ;\n"
                                   "1 link_attrib-gen-attrib i0 $0 $2 i5 ;\n"
                                   "2 point i0 r4 r5 r6 ;\n");
  std::vector<ENTITY*> restored = restore(text, "link");
  ASSERT_EQ(restored.size(), 3u);
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(restored[0], copy).ok());
  track(copy);
  // The copied attribute is owned by the copy ($0) but its carried reference still leads to the
  // original second point ($1). Copying an entity does not copy what its carried fields refer to.
  EXPECT_EQ(saved_text({copy, restored[2]}), file_of(3,
                                                     "0 point i1 $2 r1 r2 r3 ;\n"
                                                     "1 point i0 r4 r5 r6 ;\n"
                                                     "2 link_attrib-gen-attrib i0 $0 $1 i5 ;\n"))
      << "the copy refers to the same point";
  // With the history off the deleted point is destroyed at once; the
  // references to it no longer name anything.
  untrack(restored[2]);
  // The point is taken off the tracked list before this call, so that the fixture does not delete
  // it a second time. From here on restored[2] must not be used.
  ASSERT_TRUE(api_delete_entity(restored[2]).ok());
  // The carried $2 has become $-1 and the header count drops from 3 to 2, while i5 stays. The
  // original and the copy each hold their own record, so both are checked.
  const std::string without = file_of(2,
                                      "0 point i1 $1 r1 r2 r3 ;\n"
                                      "1 link_attrib-gen-attrib i0 $0 $-1 i5 ;\n");
  EXPECT_EQ(saved_text({restored[0]}), without);
  EXPECT_EQ(saved_text({copy}), without);
}

// The history exchanges an entity's own fields, never the kernel's part
// that holds the carried record.
TEST_F(ForwardRecordsTest, UndoAndRedoKeepTheRecord) {
  // Undo needs the history on. The test before this one relies on it being off, where a deletion
  // takes effect at once.
  history_set_enabled(true);
  const std::string text = file_of(2,
                                   "0 point i1 $1 r1 r2 r3 ;\n"
                                   "1 counter_attrib-integer_attrib-name_attrib-gen-attrib i0 $0 "
                                   "@keep @keep_kept @ignore s5:count i7 r2.5 ;\n");
  std::vector<ENTITY*> restored = restore(text, "counter");
  ASSERT_EQ(restored.size(), 2u);
  // Closes the restore into a state of its own. Without it, the single undo below could take back
  // the restore together with the change of value.
  ASSERT_TRUE(api_note_state().ok());
  static_cast<ATTRIB_GEN_INTEGER*>(restored[1])->set_value(8);
  ASSERT_TRUE(api_note_state().ok());
  const std::string changed = saved_text({restored[0]});
  // The known field comes from the live attribute (i8) and the carried r2.5 still follows it, so a
  // save joins the current value with the stored record.
  EXPECT_NE(changed.find("s5:count i8 r2.5 ;"), std::string::npos) << changed;
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(saved_text({restored[0]}), text);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(saved_text({restored[0]}), changed);
}

TEST_F(ForwardRecordsTest, ChainsThatContradictTheRegistryAreRefused) {
  // Each record stands as record 1 behind the same point. The row without a \";\" shows how the
  // text is joined: after i1 the reader meets the \"end\" that file_of() appends, and so the
  // message names \"end\" as the token found.
  static const struct {
    const char* name;
    const char* record;
    // Searched for inside the error text, so a row can leave out the record number and other
    // surrounding words.
    const char* fragment;
  } cases[] = {
      {"unknown root", "1 widget i0 ;\n", "unknown class \"widget\" in \"widget\""},
      {"a known class under the wrong base",
       "1 integer_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:n i1 ;\n",
       "class \"integer_attrib\" in \"integer_attrib-gen-attrib\" is not a subclass of \"gen\""},
      {"a known class above an unknown one",
       "1 integer_attrib-future-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:n ;\n",
       "class \"integer_attrib\" in \"integer_attrib-future-name_attrib-gen-attrib\" is not a "
       "subclass of a class this version does not know"},
      {"a level left out of the named family",
       "1 named_int_attribute-named_attribute-attrib i0 $0 s1:n i1 ;\n",
       "class \"named_attribute\" in \"named_int_attribute-named_attribute-attrib\" is not a "
       "subclass of \"attrib\""},
      {"unknown under a class that cannot be restored", "1 future-attrib i0 $0 ;\n",
       "class \"attrib\" cannot be restored"},
      {"an empty unknown part", "1 a--future-gen-attrib i0 $0 ;\n", "has an empty part"},
      {"a carried token of no kind", "1 future-gen-attrib i0 $0 x5 ;\n",
       "expected a field or \";\" (the end of the record), found \"x5\""},
      {"a carried reference beyond the records", "1 future-gen-attrib i0 $0 $9 ;\n",
       "reference \"$9\" is beyond the 2 records of the header"},
      {"a carried real that is not finite", "1 future-gen-attrib i0 $0 rnan ;\n",
       "\"rnan\" is not a finite real"},
      {"a carried text that runs past the end", "1 future-gen-attrib i0 $0 s99:ab ;\n",
       "runs past the end of the text"},
      {"a carried record that does not end", "1 future-gen-attrib i0 $0 i1\n",
       "expected a field or \";\" (the end of the record), found \"end\""},
      {"a bare enum sign", "1 future-gen-attrib i0 $0 @ ;\n", "expected a field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const std::string text = file_of(2, std::string("0 point i1 $1 r1 r2 r3 ;\n") + c.record);
    // Taken after the text is built and before the restore, so that a difference at the end of the
    // iteration comes from the refused restore and not from the test's own strings.
    const live_blocks before = live_blocks::now();
    ENTITY_LIST restored;
    outcome result = api_restore_entity_list_text(text.data(), text.size(), restored);
    EXPECT_EQ(result.error_number, KERNEL_BAD_SAVE_FILE) << c.name;
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(restored.count(), 0) << c.name;
    EXPECT_EQ(describe(live_blocks::now()), describe(before)) << c.name;
  }
}

}  // namespace
