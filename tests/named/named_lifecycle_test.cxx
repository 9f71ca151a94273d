// The named classes through the kernel's object protocol: type queries, save
// and restore in every writable version, copies with the owner, backups and
// undo, transforms of the owner, and debug output. The fixture checks at the
// end of each test that every text was released and every block returned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "generic_attributes.hxx"
#include "named_support.hxx"
#include "tests/support/save_restore.hxx"
#include "tests/support/table_row.hxx"

namespace {

// One attribute of every class, with the null and empty names and texts
// that must stay apart.
const model_attr every_kind[] = {
    plain_attr("plain"),
    plain_attr(nullptr),
    plain_attr(""),
    int_attr("int", -7),
    int_attr(nullptr, 2147483647),
    logical_attr("logical", 5),
    logical_attr("false", 0),
    pos_attr("pos", 1.0 / 3.0, -2.5, 1e-300),
    real_attr("real", 0.1),
    real_attr("negative zero", -0.0),
    text_attr("text", "some text"),
    text_attr("null text", nullptr),
    text_attr("empty text", ""),
    text_attr(nullptr, "unnamed"),
    vec_attr("vec", 0.0, -1.0, 1.0 / 7.0),
};

POINT* point_with_every_kind(POINT* point) {
  for (const model_attr& s : every_kind) EXPECT_TRUE(add_model(point, s).ok()) << describe(s);
  return point;
}

class NamedLifecycleTest : public NamedTest {};

TEST_F(NamedLifecycleTest, EveryClassAnswersItsTypeQueries) {
  const struct {
    model_attr entry;
    const char* identifier;
    const int* type;
    int (*is_class)(const ENTITY*);
  } cases[] = {
      {plain_attr("n"), "named_attribute", &NAMED_ATTRIB_TYPE, is_NAMED_ATTRIB},
      {int_attr("n", 1), "named_int_attribute", &NAMED_INT_ATTRIB_TYPE, is_NAMED_INT_ATTRIB},
      {logical_attr("n", 1), "named_logical_attribute", &NAMED_LOGICAL_ATTRIB_TYPE,
       is_NAMED_LOGICAL_ATTRIB},
      {pos_attr("n", 1, 2, 3), "named_pos_attribute", &NAMED_POS_ATTRIB_TYPE, is_NAMED_POS_ATTRIB},
      {real_attr("n", 1), "named_real_attribute", &NAMED_REAL_ATTRIB_TYPE, is_NAMED_REAL_ATTRIB},
      {text_attr("n", "t"), "named_string_attribute", &NAMED_STRING_ATTRIB_TYPE,
       is_NAMED_STRING_ATTRIB},
      {vec_attr("n", 1, 2, 3), "named_vec_attribute", &NAMED_VEC_ATTRIB_TYPE, is_NAMED_VEC_ATTRIB},
  };

  for (const auto& c : cases) {

    SCOPED_TRACE(table_row(cases, c));
    ASSERT_TRUE(add_model(owner_, c.entry).ok()) << c.identifier;
    const ATTRIB* a = last_attrib(owner_);
    const bool value_class = c.entry.kind != named_kind::plain;
    EXPECT_STREQ(a->type_name(), c.identifier);
    EXPECT_NE(*c.type, 0) << c.identifier;
    EXPECT_EQ(a->identity(0), *c.type) << c.identifier;
    EXPECT_EQ(a->identity(2), ATTRIB_NUV_TYPE) << c.identifier;
    EXPECT_EQ(a->identity(3), value_class ? NAMED_ATTRIB_TYPE : *c.type) << c.identifier;
    EXPECT_EQ(a->identity(4), value_class ? *c.type : -1) << c.identifier;
    EXPECT_EQ(a->identity(5), -1) << c.identifier;
    EXPECT_EQ(a->identity(-1), value_class ? NAMED_ATTRIB_TYPE : ATTRIB_NUV_TYPE) << c.identifier;
    // is_NAMED_ATTRIB holds for the whole family, every other is_X for X only.
    for (const auto& other : cases) {
      const int expected = other.is_class == is_NAMED_ATTRIB || &other == &c ? 1 : 0;
      EXPECT_EQ(other.is_class(a), expected) << c.identifier << " asked as " << other.identifier;
      if (&other == &c) continue;
      EXPECT_NE(*other.type, *c.type) << c.identifier << " " << other.identifier;
    }
    EXPECT_EQ(c.is_class(nullptr), 0) << c.identifier;
  }

  // The cases cover every named class of the class list, once.
  std::vector<const int*> listed;
#define GA_CLASS(X, family, short_name, kind) \
  if (std::string(#family) == "named") listed.push_back(&X##_TYPE);
#include "core/ga_classes.def"
  std::vector<const int*> covered;
  for (const auto& c : cases) covered.push_back(c.type);
  std::sort(listed.begin(), listed.end());
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, listed);
}

// Null names and texts are written as the integer 0 and must read back as
// null, apart from the empty ones; the restored model saves to the same
// text.
TEST_F(NamedLifecycleTest, EveryClassSurvivesSaveAndRestoreInEveryVersion) {
  const int versions[] = {199, 200};
  for (int version : versions) {
    ASSERT_GE(version, save_version_oldest());
    ASSERT_LE(version, save_version_current());
    POINT* point = point_with_every_kind(make_point());
    const std::string saved = save_text({point}, version);
    for (const char* id : {"named_attribute", "named_int_attribute", "named_logical_attribute",
                           "named_pos_attribute", "named_real_attribute", "named_string_attribute",
                           "named_vec_attribute"}) {
      EXPECT_NE(saved.find(id), std::string::npos) << version << " " << id;
    }

    ENTITY_LIST restored;
    outcome back = api_restore_entity_list_text(saved.data(), saved.size(), restored);
    ASSERT_TRUE(back.ok()) << version << ": " << find_err_mess(back.error_number) << "\n" << saved;
    ENTITY* copy = nullptr;
    for (int i = 0; i < restored.count(); ++i) {
      if (!is_POINT(restored[i])) continue;
      EXPECT_EQ(copy, nullptr) << version << ": one point was saved";
      copy = restored[i];
      adopt(copy);
    }
    ASSERT_NE(copy, nullptr) << version;
    EXPECT_EQ(describe_chain(copy), describe_chain(point)) << version;
    EXPECT_EQ(save_text({copy}, version), saved) << version;
  }
}

// The copy carries every value, and owns texts of its own: it stays intact
// once the original is deleted and destroyed.
TEST_F(NamedLifecycleTest, ACopyOfTheOwnerCarriesEveryValueInItsOwnTexts) {
  point_with_every_kind(owner_);
  const std::vector<std::string> original = describe_chain(owner_);
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  ASSERT_NE(copy, nullptr);
  adopt(copy);
  ASSERT_EQ(describe_chain(copy), original);

  const std::vector<const ATTRIB*> from = chain_of(owner_);
  const std::vector<const ATTRIB*> to = chain_of(copy);
  for (size_t i = 0; i < from.size(); ++i) {
    const auto* a = static_cast<const NAMED_ATTRIB*>(from[i]);
    const auto* b = static_cast<const NAMED_ATTRIB*>(to[i]);
    EXPECT_NE(a, b) << original[i];
    if (a->name() != nullptr) {
      EXPECT_NE(a->name(), b->name()) << original[i];
    }
    if (!is_NAMED_STRING_ATTRIB(a)) continue;
    const char* text = static_cast<const NAMED_STRING_ATTRIB*>(a)->value();
    if (text != nullptr) {
      EXPECT_NE(text, static_cast<const NAMED_STRING_ATTRIB*>(b)->value()) << original[i];
    }
  }

  delete_now(owner_);
  api_clear_history();
  EXPECT_EQ(describe_chain(copy), original);
}

// backup() has the kernel keep a make_copy of each attribute; undoing their
// loss brings back that state, redo loses them again. Each copy must own its
// texts, or the history's copies and the live attributes would release the
// same text twice.
TEST_F(NamedLifecycleTest, BackupsBringTheAttributesBackOnUndo) {
  point_with_every_kind(owner_);
  ASSERT_TRUE(api_note_state().ok());
  const std::vector<std::string> before = describe_chain(owner_);
  const std::vector<const ATTRIB*> before_chain = chain_of(owner_);

  const long backups = history_backup_count();
  for (const ATTRIB* a : before_chain) const_cast<ATTRIB*>(a)->backup();
  EXPECT_EQ(history_backup_count() - backups, static_cast<long>(before_chain.size()));
  ASSERT_TRUE(remove_named_attribute(owner_, nullptr).ok());
  ASSERT_EQ(owner_->attrib(), nullptr);
  ASSERT_TRUE(api_note_state().ok());

  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(describe_chain(owner_), before);
  EXPECT_EQ(chain_of(owner_), before_chain);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(owner_->attrib(), nullptr);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(describe_chain(owner_), before);
}

// The record of each class: its identifier before the kernel's, then the
// name and the value after the kernel's base record. A null name or text
// stands as the integer 0, an empty one as a string of length 0.
TEST_F(NamedLifecycleTest, EveryRecordCarriesTheIdentifiersTheNameAndTheValue) {
  const struct {
    model_attr entry;
    const char* identifiers;
    const char* fields;
  } cases[] = {
      {plain_attr("nm"), "named_attribute-attrib_nuv", " s2:nm ;"},
      {plain_attr(""), "named_attribute-attrib_nuv", " s0: ;"},
      {plain_attr(nullptr), "named_attribute-attrib_nuv", " i0 ;"},
      {int_attr(nullptr, 7), "named_int_attribute-named_attribute-attrib_nuv", " i0 i7 ;"},
      {logical_attr("l", 5), "named_logical_attribute-named_attribute-attrib_nuv", " s1:l i5 ;"},
      {pos_attr("p", 1, 2, 3), "named_pos_attribute-named_attribute-attrib_nuv",
       " s1:p r1 r2 r3 ;"},
      {real_attr("r", 2.5), "named_real_attribute-named_attribute-attrib_nuv", " s1:r r2.5 ;"},
      {text_attr("s", nullptr), "named_string_attribute-named_attribute-attrib_nuv", " s1:s i0 ;"},
      {text_attr("s", ""), "named_string_attribute-named_attribute-attrib_nuv", " s1:s s0: ;"},
      {vec_attr("v", 0, 1, 0), "named_vec_attribute-named_attribute-attrib_nuv",
       " s1:v r0 r1 r0 ;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* point = make_point();
    ASSERT_TRUE(add_model(point, c.entry).ok()) << describe(c.entry);
    std::istringstream lines(save_text({point}, save_version_current()));
    std::string record;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("1 ", 0) == 0) record = line;
    }
    const std::string fields = c.fields;
    EXPECT_EQ(record.find(std::string("1 ") + c.identifiers + "-attrib "), 0u)
        << describe(c.entry) << ": " << record;
    ASSERT_GE(record.size(), fields.size()) << describe(c.entry) << ": " << record;
    EXPECT_EQ(record.substr(record.size() - fields.size()), fields)
        << describe(c.entry) << ": " << record;
  }
}

// The default constructors, which restore and copies start from.
TEST_F(NamedLifecycleTest, DefaultConstructedAttributesHoldTheirDefaults) {
  const struct {
    ATTRIB* (*make)();
    const char* expected;
  } cases[] = {
      {[]() -> ATTRIB* { return new NAMED_ATTRIB; }, "named -"},
      {[]() -> ATTRIB* { return new NAMED_INT_ATTRIB; }, "int - 0"},
      {[]() -> ATTRIB* { return new NAMED_LOGICAL_ATTRIB; }, "logical - 0"},
      {[]() -> ATTRIB* { return new NAMED_POS_ATTRIB; }, "pos - (0 0 0)"},
      {[]() -> ATTRIB* { return new NAMED_REAL_ATTRIB; }, "real - 0"},
      {[]() -> ATTRIB* { return new NAMED_STRING_ATTRIB; }, "string - -"},
      {[]() -> ATTRIB* { return new NAMED_VEC_ATTRIB; }, "vec - (0 0 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB* a = c.make();
    EXPECT_EQ(describe(a), c.expected) << c.expected;
    EXPECT_EQ(a->owner(), nullptr) << c.expected;
    a->lose();
  }
}

// The n-th allocation of a backup fails, for n = 1, 2, ... until the backup
// succeeds. The half-made copy is destroyed before the error reaches the
// frame; it must not take the texts it was copied from with it.
TEST_F(NamedLifecycleTest, ABackupCutShortByAFailedAllocationLeavesTheSourceIntact) {
  // Every non-null name and text is a block of its own, so the copy
  // allocates one for each.
  const model_attr cases[] = {
      plain_attr("plain"),
      int_attr("int", 7),
      text_attr("text", "value"),
      text_attr(nullptr, "value"),
      text_attr("null text", nullptr),
      text_attr("", ""),
      pos_attr("pos", 1, 2, 3),
      vec_attr("vec", 0, 1, 0),
  };
  for (const model_attr& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const std::string label = describe(c);
    ASSERT_TRUE(add_model(owner_, c).ok()) << label;
    ATTRIB* a = last_attrib(owner_);
    int failures = 0;
    bool succeeded = false;
    for (long n = 1; n <= 16 && !succeeded; ++n) {
      const outcome result = api_application_call([&] {
        kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
        a->backup();
      });
      const bool reached = kernel_allocations_since_arming() >= n;
      kernel_fail_allocation(0, 0, false);
      EXPECT_EQ(describe(a), label) << label << " n=" << n;
      if (!reached) {
        EXPECT_TRUE(result.ok()) << label << " n=" << n;
        succeeded = true;
        break;
      }
      ++failures;
      EXPECT_EQ(result.error_number, KERNEL_NO_MEMORY) << label << " n=" << n;
    }
    EXPECT_TRUE(succeeded) << label;
    // The copy's block is always allocated, and one text per non-null text.
    EXPECT_EQ(failures, 1 + (c.name != nullptr) + (c.kind == named_kind::text && c.text != nullptr))
        << label;
  }
}

// A transform moves a position as a point and turns a vector by the linear
// part only; the other values stay. Undo restores the old values exactly.
TEST_F(NamedLifecycleTest, TransformsMovePositionsAndVectorsAndUndoRestoresThem) {
  const std::vector<model_attr> setup = {
      pos_attr("p", 1, 2, 3), vec_attr("v", 1, 0, 0), int_attr("i", 7), logical_attr("l", 5),
      real_attr("r", 2.5),    text_attr("s", "text"), plain_attr("n"),
  };
  for (const model_attr& s : setup) ASSERT_TRUE(add_model(owner_, s).ok()) << describe(s);
  ASSERT_TRUE(api_note_state().ok());
  const std::vector<std::string> before = describe_chain(owner_);

  // A quarter turn about z, then a shift along x.
  const transf t =
      rotate_transf(std::acos(-1.0) / 2, vector(0, 0, 1)) * translate_transf(vector(10, 0, 0));
  ASSERT_TRUE(api_apply_transf(owner_, t).ok());

  const auto* p =
      static_cast<const NAMED_POS_ATTRIB*>(find_named_attribute(owner_, "p", position(8, 1, 3)));
  ASSERT_NE(p, nullptr) << describe_chain(owner_)[0];
  EXPECT_NEAR(p->value().x(), 8.0, 1e-12);
  EXPECT_NEAR(p->value().y(), 1.0, 1e-12);
  EXPECT_NEAR(p->value().z(), 3.0, 1e-12);
  const auto* v =
      static_cast<const NAMED_VEC_ATTRIB*>(find_named_attribute(owner_, "v", vector(0, 1, 0)));
  ASSERT_NE(v, nullptr) << describe_chain(owner_)[1];
  EXPECT_NEAR(v->value().x(), 0.0, 1e-12);
  EXPECT_NEAR(v->value().y(), 1.0, 1e-12);
  EXPECT_NEAR(v->value().z(), 0.0, 1e-12);
  const std::vector<std::string> after = describe_chain(owner_);
  for (size_t i = 2; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);

  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(describe_chain(owner_), before);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(describe_chain(owner_), after);
}

std::vector<std::string> debug_lines(const ATTRIB* a) {
  FILE* fp = kernel_text_stream_open();
  if (fp == nullptr) return {};
  a->debug_ent(fp);
  size_t size = 0;
  char* buffer = kernel_text_stream_close(fp, &size);
  if (buffer == nullptr) return {};
  std::vector<std::string> lines;
  std::istringstream in(std::string(buffer, size));
  std::free(buffer);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of `lines` whose first word is `label`, or "" when there is none.
std::string labelled(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && first == label) return line;
  }
  return std::string();
}

TEST_F(NamedLifecycleTest, DebugOutputShowsTheNameAndTheValue) {
  const struct {
    model_attr entry;
    const char* value;  // expected in the value line; null: no value line
  } cases[] = {
      {plain_attr("plain name"), nullptr},       {int_attr("int name", -7), "-7"},
      {logical_attr("logical name", 5), "TRUE"}, {logical_attr("logical name", 0), "FALSE"},
      {real_attr("real name", 2.5), "2.5"},      {text_attr("text name", "some text"), "some text"},
      {pos_attr("pos name", 1.5, 2, 3), "1.5"},  {vec_attr("vec name", 0.25, 0, 1), "0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ASSERT_TRUE(add_model(owner_, c.entry).ok()) << describe(c.entry);
    const ATTRIB* a = last_attrib(owner_);
    const std::vector<std::string> lines = debug_lines(a);
    EXPECT_NE(labelled(lines, "name").find(c.entry.name), std::string::npos) << describe(c.entry);
    const std::string value = labelled(lines, "value");
    if (c.value == nullptr) {
      EXPECT_EQ(value, "") << describe(c.entry);
    } else {
      EXPECT_NE(value.find(c.value), std::string::npos) << describe(c.entry) << ": " << value;
    }
    if (c.entry.kind == named_kind::logical && c.entry.integer == 0) {
      EXPECT_EQ(value.find("TRUE"), std::string::npos) << describe(c.entry);
    }
    a->debug_ent(nullptr);
  }
}

}  // namespace
