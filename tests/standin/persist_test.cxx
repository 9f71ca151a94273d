// Saving and restoring models: the record layout, round trips of points and
// attributes in both format versions, every kind of value, and how the
// drivers treat references, the restored list and the history.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tests/standin/persist_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// The two versions that UnsupportedVersionIsRefused finds at the ends of the supported range. A
// loop over both shows that a result does not depend on the newer notation of version 200.
const int versions[] = {199, 200};
// The last history test walks this table by index beside its own array of two expected texts, so a
// third format needs changes there as well.
const save_format formats[] = {SAVE_FORMAT_TEXT, SAVE_FORMAT_BINARY};

// The probe attribute of a one-point model, saved and restored.
PROBE_ATTRIB* probe_of(const ENTITY_LIST& restored) {
  // Restored entities stand in record order: the point first, then its attributes, so fewer than
  // two means that there is no probe. The cast below is unchecked; callers must have made the
  // probe the first attribute of the point.
  if (restored.count() < 2) return nullptr;
  return static_cast<PROBE_ATTRIB*>(restored[0]->attrib());
}

// Pins the exact text, so any change to the layout shows up here. The header gives the version and
// the number of records. The `$` numbers are record indexes: the point names its attribute as $1,
// and the attribute names its owner back as $0.
TEST_F(persist_test, RecordLayoutOfAPointWithAnAttribute) {
  POINT* p = point(1.5, -2, 0.1);
  new ATTRIB_GENERIC(p);
  ENTITY_LIST list;
  list.add(p);
  EXPECT_EQ(save_text(list, 200),
            "GATTR 200 2\n"
            "0 point i1 $1 r1.5 r-2 r0.1 ;\n"
            "1 gen-attrib i0 $0 ;\n"
            "end\n");
}

TEST_F(persist_test, RoundTripKeepsTheModelAndTheText) {
  for (int version : versions) {
    ENTITY_LIST tops;
    sample_model(tops);
    std::string first = save_text(tops, version);
    ENTITY_LIST restored;
    outcome result = restore_text(first, restored);
    ASSERT_TRUE(result.ok()) << version << ": " << error_text(result);
    adopt(restored);
    // Nine is the two points, five attributes under the first (the generic one with the two it
    // carries, the probe, the last generic one) and two under the second.
    ASSERT_EQ(restored.count(), 9) << version;
    // The identifier of a derived class is written as its whole chain, the most derived class
    // first, joined by hyphens.
    EXPECT_NE(first.find(" nuv_probe-attrib_nuv-attrib "), std::string::npos) << first;
    // The listed entities get the first records in list order, and the attributes they pull in
    // come after them, so index i means the same point in both lists.
    for (int i = 0; i < tops.count(); ++i)
      expect_same_model(tops[i], restored[i],
                        std::to_string(version) + " top " + std::to_string(i));

    // The probe that referred to the second point refers to its restored twin.
    const ATTRIB* referring = restored[0]->attrib()->next();
    // The second attribute of the first point should be the probe. Its class is checked first,
    // because the cast below would accept anything.
    ASSERT_EQ(referring->identity(2), PROBE_ATTRIB_TYPE) << version;
    EXPECT_EQ(static_cast<const PROBE_ATTRIB*>(referring)->ref, restored[1]) << version;

    // The restored list is in record order, so saving it gives the same text.
    EXPECT_EQ(save_text(restored, version), first) << version;
  }
}

TEST_F(persist_test, EnumsByNameFromVersion200) {
  // The choices are those of choice_entries in probe_attrib.cxx. A name is written only if it
  // reads back as the same value: 3 shares the name "two" with 2, and the name of 4 holds a blank
  // that would split the token, so both are written as numbers. Version 199 writes numbers even
  // where a name would do.
  static const struct {
    const char* name;
    int choice;
    int version;
    const char* token;
  } cases[] = {
      {"named value, 200", 1, 200, " @one "},
      {"named value, 199", 1, 199, " i1 "},
      {"second name, 200", 2, 200, " @two "},
      {"name taken by an earlier value", 3, 200, " i3 "},
      {"name that is not a token", 4, 200, " i4 "},
      {"value outside the table", 77, 200, " i77 "},
      {"negative value outside the table", -9999, 200, " i-9999 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = point(0, 0, 0);
    PROBE_ATTRIB* probe = new PROBE_ATTRIB(p);
    probe->choice = c.choice;
    ENTITY_LIST list;
    list.add(p);
    std::string text = save_text(list, c.version);
    // The blanks around each token make the whole token match, so that " i3 " is not found inside
    // a longer number such as i33.
    EXPECT_NE(text.find(c.token), std::string::npos) << c.name << "\n" << text;
    ENTITY_LIST restored;
    outcome result = restore_text(text, restored);
    ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result);
    adopt(restored);
    ASSERT_NE(probe_of(restored), nullptr) << c.name;
    // Whether written as a name or as a number, the value itself must come back unchanged.
    EXPECT_EQ(probe_of(restored)->choice, c.choice) << c.name;
  }
}

TEST_F(persist_test, ValuesRoundTripExactly) {
  // The reals sit at the edges of the double range or need many digits. The texts hold blanks,
  // line breaks, a record end and whole tokens such as "s3:abc i0 $-1", all of which must be read
  // as content of the string and not as syntax.
  static const struct {
    const char* name;
    int integer;
    double real;
    const char* text;
  } cases[] = {
      {"zero", 0, 0.0, ""},
      {"negative zero", -1, -0.0, " "},
      {"smallest denormal", INT_MAX, std::numeric_limits<double>::denorm_min(), "two words"},
      {"largest denormal", INT_MIN, 2.2250738585072009e-308, "line\nbreak"},
      {"smallest normal", 1, DBL_MIN, "\t\r\n"},
      {"largest", 2, DBL_MAX, "; end"},
      {"most negative", 3, -DBL_MAX, "s3:abc i0 $-1"},
      {"tenth", 4, 0.1, "\x01\x7f\x80\xff"},
      {"third", 5, 1.0 / 3.0, "a"},
      {"next after one", 6, 1.0000000000000002, nullptr},
      {"pi", 7, 3.141592653589793, "   leading and trailing   "},
  };
  for (save_format format : formats) {
    for (int version : versions) {
      for (const auto& c : cases) {
        SCOPED_TRACE(table_row(cases, c));
        SCOPED_TRACE(format == SAVE_FORMAT_BINARY ? "binary" : "text");
        // The derived values are only negated, halved or divided by three, so even DBL_MAX stays
        // finite, which version 199 requires. At the smallest denormal, dividing by three rounds
        // to zero.
        POINT* p = point(c.real, -c.real, c.real / 3);
        PROBE_ATTRIB* probe = new PROBE_ATTRIB(p);
        probe->integer = c.integer;
        probe->real = c.real;
        probe->set_text(c.text);
        probe->where = position(c.real, 1, -c.real);
        probe->direction = vector(-c.real, c.real * 0.5, 0);
        ENTITY_LIST list;
        list.add(p);
        std::string text = save_data(list, version, format);
        ENTITY_LIST restored;
        // Neither format nor version is passed, so the reader has to find both in the data itself.
        outcome result = restore_text(text, restored);
        ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result) << "\n" << text;
        adopt(restored);
        expect_same_model(p, restored[0], c.name);
        const PROBE_ATTRIB* back = probe_of(restored);
        ASSERT_NE(back, nullptr) << c.name;
        // A std::string must not be built from a null pointer, so the row with a null text is
        // checked apart.
        if (c.text == nullptr) {
          EXPECT_EQ(back->text, nullptr) << c.name;
        } else {
          ASSERT_NE(back->text, nullptr) << c.name;
          EXPECT_EQ(std::string(back->text), std::string(c.text)) << c.name;
        }
        // Compared byte by byte because -0.0 == 0.0 holds: a lost sign in the "negative zero" row
        // would pass a comparison by value.
        EXPECT_EQ(std::memcmp(&back->where, &probe->where, sizeof(position)), 0) << c.name;
        EXPECT_EQ(std::memcmp(&back->direction, &probe->direction, sizeof(vector)), 0) << c.name;
        EXPECT_EQ(save_data(restored, version, format), text) << c.name;
      }
    }
  }
}

TEST_F(persist_test, NullTextIsSavedAsIntegerZeroAndReadAsNull) {
  POINT* p = point(0, 0, 0);
  new PROBE_ATTRIB(p);
  ENTITY_LIST list;
  list.add(p);
  std::string text = save_text(list, 200);
  // These are, in the order of PROBE_ATTRIB::save, the real 0, the null text as i0, the choice 0,
  // and the null reference as $-1.
  EXPECT_NE(text.find(" r0 i0 i0 $-1 "), std::string::npos) << text;
  ENTITY_LIST restored;
  ASSERT_TRUE(restore_text(text, restored).ok());
  adopt(restored);
  ASSERT_NE(probe_of(restored), nullptr);
  EXPECT_EQ(probe_of(restored)->text, nullptr);
  EXPECT_EQ(probe_of(restored)->ref, nullptr);
}

// The non-finite doubles that a model can hold: both infinities, and NaNs
// of either sign, quiet and signalling, with and without a payload.
struct non_finite_case {
  const char* name;
  std::uint64_t bits;
};
// All of these have every exponent bit set. An empty mantissa makes an infinity, anything else a
// NaN, and the top mantissa bit makes the NaN quiet: 0x7ff8... is quiet, while 0x7ff0...01 is
// signalling.
const non_finite_case non_finite_cases[] = {
    {"infinity", 0x7ff0000000000000ull},
    {"minus infinity", 0xfff0000000000000ull},
    {"quiet nan", 0x7ff8000000000000ull},
    {"negative quiet nan", 0xfff8000000000000ull},
    {"quiet nan with a payload", 0x7ff80000deadbeefull},
    {"signalling nan", 0x7ff0000000000001ull},
    {"negative nan, every mantissa bit", 0xffffffffffffffffull},
};

// Copies the bytes instead of converting the number; reading the integer through a double pointer
// would break the aliasing rules of the language.
double from_bits(std::uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The inverse of from_bits. The tests compare these bits because a NaN is unequal even to itself.
std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Version 199 readers know finite decimal reals only: a model holding a
// non-finite real cannot be written for them.
TEST_F(persist_test, NonFiniteRealIsNotSavedAtVersion199) {
  for (save_format format : formats) {
    for (const auto& c : non_finite_cases) {
      SCOPED_TRACE(table_row(non_finite_cases, c));
      POINT* p = point(0, 0, 0);
      // Stands before the probe in the chain, so that the probe becomes record 2, after the point
      // (0) and this attribute (1). The error message must name that record.
      new ATTRIB_GENERIC(p);
      PROBE_ATTRIB* probe = new PROBE_ATTRIB(p);
      probe->real = from_bits(c.bits);
      ENTITY_LIST list;
      list.add(p);
      // Both outputs start with values that a failed call must overwrite; starting from null and
      // zero, the test could not tell whether the call had reset them.
      char* text = reinterpret_cast<char*>(1);
      size_t length = 1;
      outcome result = api_save_entity_list_data(list, 199, format, text, length);
      EXPECT_EQ(result.error_num(), KERNEL_SAVE_FAILED) << c.name;
      EXPECT_NE(error_text(result).find("record 2: a real that is not finite"), std::string::npos)
          << c.name << ": " << error_text(result);
      EXPECT_NE(error_text(result).find("at version 199"), std::string::npos)
          << c.name << ": " << error_text(result);
      EXPECT_EQ(text, nullptr) << c.name;
      EXPECT_EQ(length, 0u) << c.name;
      // The failed save at 199 must not leave its own version behind in this global, where later
      // code would find it.
      EXPECT_EQ(save_version_number, 200) << c.name;
    }
  }
}

// From version 200 a non-finite real is written as its bits and reads back
// bit for bit, in every kind of field that holds reals: a real, each
// coordinate of a position and a vector, and a point's coordinates.
TEST_F(persist_test, NonFiniteRealsRoundTripBitForBit) {
  for (save_format format : formats) {
    for (const auto& c : non_finite_cases) {
      SCOPED_TRACE(table_row(non_finite_cases, c));
      const double v = from_bits(c.bits);
      // A finite coordinate stands between two non-finite ones, so the two notations must mix
      // within one record.
      POINT* p = point(v, 1, -v);
      PROBE_ATTRIB* probe = new PROBE_ATTRIB(p);
      probe->real = v;
      probe->where = position(1, v, 2);
      probe->direction = vector(v, v, 0.5);
      ENTITY_LIST list;
      list.add(p);
      const std::string text = save_data(list, 200, format);
      char token[24];
      // The bits are padded to sixteen hexadecimal digits, so infinity gives "
      // r#7ff0000000000000". That is 19 characters and the terminator, which fit in the 24 of the
      // token.
      std::snprintf(token, sizeof token, " r#%016llx", static_cast<unsigned long long>(c.bits));
      // The token is looked for in the text format only; the binary format is judged by the round
      // trip below.
      if (format == SAVE_FORMAT_TEXT) {
        EXPECT_NE(text.find(token), std::string::npos) << c.name << ": " << text;
      }
      ENTITY_LIST restored;
      ASSERT_TRUE(restore_text(text, restored).ok()) << c.name;
      adopt(restored);
      const PROBE_ATTRIB* back = probe_of(restored);
      ASSERT_NE(back, nullptr) << c.name;
      const POINT* owner = static_cast<const POINT*>(back->entity());
      const double got[] = {back->real,
                            back->where.coordinate(0),
                            back->where.coordinate(1),
                            back->direction.component(0),
                            back->direction.component(1),
                            owner->coords().coordinate(0),
                            owner->coords().coordinate(2)};
      // Entry by entry the bits expected of `got`. Negating v flips its sign bit, so the last
      // coordinate of the point is expected as bits_of(-v): for plus infinity that is
      // 0xfff0000000000000.
      const std::uint64_t want[] = {c.bits, bits_of(1.0), c.bits,     c.bits,
                                    c.bits, c.bits,       bits_of(-v)};
      // Compares bits, since EXPECT_EQ on the doubles would fail for every NaN. The 7 must follow
      // the length of both arrays.
      for (int i = 0; i < 7; ++i) EXPECT_EQ(bits_of(got[i]), want[i]) << c.name << " field " << i;
      EXPECT_EQ(save_data(restored, 200, format), text) << c.name << ": saved again";
    }
  }
}

TEST_F(persist_test, UnsupportedVersionIsRefused) {
  // 198 and 201 are the nearest versions outside the range 199 to 200 that is checked below; -200
  // would pass a check that ignored the sign.
  static const int bad[] = {0, 198, 201, -200};
  POINT* p = point(0, 0, 0);
  ENTITY_LIST list;
  list.add(p);
  for (int version : bad) {
    char* text = nullptr;
    size_t length = 0;
    outcome result = api_save_entity_list_text(list, version, text, length);
    EXPECT_EQ(result.error_num(), KERNEL_BAD_ARGUMENT) << version;
    EXPECT_NE(error_text(result).find("version"), std::string::npos) << error_text(result);
    EXPECT_EQ(text, nullptr) << version;
  }
  EXPECT_EQ(save_version_oldest(), 199);
  EXPECT_EQ(save_version_current(), 200);
}

TEST_F(persist_test, ReferencedEntitiesAreSavedToo) {
  static const struct {
    const char* name;
    bool list_attribute;  // else: list the point that refers
  } cases[] = {
      {"an attribute pulls in its owner and its owner's chain", true},
      {"a reference pulls in the entity it names", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* owner = point(1, 1, 1);
    POINT* target = point(2, 2, 2);
    new ATTRIB_GENERIC(owner);
    PROBE_ATTRIB* probe = new PROBE_ATTRIB(owner);
    probe->ref = target;
    ENTITY_LIST list;
    // The two pointer types have no common type of their own, so one branch is cast to ENTITY* and
    // the other converts to it.
    list.add(c.list_attribute ? static_cast<ENTITY*>(probe) : owner);
    std::string text = save_text(list, 200);
    // Either way the four records are the owner, its generic attribute, the probe and the target,
    // although only one entity was listed.
    EXPECT_NE(text.find("GATTR 200 4\n"), std::string::npos) << c.name << "\n" << text;
    ENTITY_LIST restored;
    outcome result = restore_text(text, restored);
    ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result);
    adopt(restored);
    ASSERT_EQ(restored.count(), 4) << c.name;
    // The listed entity is record 0. When that is the probe, its owner is pulled in next and
    // becomes record 1.
    const ENTITY* restored_owner = c.list_attribute ? restored[1] : restored[0];
    expect_same_model(owner, restored_owner, c.name);
  }
}

TEST_F(persist_test, RestoredEntitiesAreAppendedToTheList) {
  POINT* kept = point(5, 5, 5);
  POINT* p = point(1, 0, 0);
  new ATTRIB_GENERIC(p);
  ENTITY_LIST list;
  list.add(p);
  std::string text = save_text(list, 200);
  ENTITY_LIST restored;
  // With one entity already in the list, record 0 lands at index 1. References in the text count
  // records and not list places, so $0 and $1 must resolve to restored[1] and restored[2].
  restored.add(kept);
  ASSERT_TRUE(restore_text(text, restored).ok());
  adopt(restored);
  ASSERT_EQ(restored.count(), 3);
  EXPECT_EQ(restored[0], kept);
  expect_same_model(p, restored[1], "appended");
  EXPECT_EQ(restored[2], restored[1]->attrib());
}

TEST_F(persist_test, CarriedTextIsWrittenBack) {
  // A `u` token after the fields that the class reads carries a length and then that many bytes:
  // "later field" has 11. The reader keeps such a field with its entity, and the next save writes
  // it out again in the same place.
  const std::string text =
      "GATTR 200 2\n"
      "0 point i1 $1 r0 r0 r0 u11:later field ;\n"
      "1 gen-attrib i0 $0 u0: ;\n"
      "end\n";
  ENTITY_LIST restored;
  outcome result = restore_text(text, restored);
  ASSERT_TRUE(result.ok()) << error_text(result);
  adopt(restored);
  // Only the point is listed; the attribute follows through its reference, which gives the same
  // record order as in the text.
  ENTITY_LIST top;
  top.add(restored[0]);
  EXPECT_EQ(save_text(top, 200), text);
}

// A chain is walked once when saved; its attributes are kept aside on the
// way, in a buffer that grows for long chains and serves the next chains.
TEST_F(persist_test, ChainsOfEveryLengthRoundTripInOrder) {
  // The pairs place lengths on both sides of 32, the first room in the row names, and vary which
  // chain comes first. In {33, 1} the second chain reuses a buffer that has already grown, and
  // nothing left from the first may show up in it.
  static const struct {
    const char* name;
    int lengths[2];  // of the two points' chains
  } cases[] = {
      {"bare points", {0, 0}},
      {"one, then past the first room", {1, 33}},
      {"just fitting the first room", {32, 32}},
      {"past the first room, then one", {33, 1}},
      {"long, then shorter but long", {200, 65}},
      {"long, then longer", {65, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ENTITY_LIST tops;
    for (int length : c.lengths) {
      POINT* p = point(length, 0, 0);
      // Attributes are appended to the chain, so `integer` holds each one's place and any swap or
      // loss is visible after restoring.
      for (int k = 0; k < length; ++k) (new PROBE_ATTRIB(p))->integer = k;
      tops.add(p);
    }
    std::string text = save_text(tops, 200);
    ENTITY_LIST restored;
    outcome result = restore_text(text, restored);
    ASSERT_TRUE(result.ok()) << error_text(result);
    adopt(restored);
    for (int i = 0; i < 2; ++i) {
      expect_same_model(tops[i], restored[i], c.name);
      // Counts the attributes along the walk, so that a chain that ends early fails at the
      // comparison after the loop.
      int k = 0;
      for (const ATTRIB* a = restored[i]->attrib(); a != nullptr; a = a->next(), ++k)
        ASSERT_EQ(static_cast<const PROBE_ATTRIB*>(a)->integer, k) << i;
      EXPECT_EQ(k, c.lengths[i]) << i;
    }
    EXPECT_EQ(save_text(restored, 200), text);
  }
}

TEST_F(persist_test, LostEntityIsNotSaved) {
  history_set_enabled(true);
  // Lost with the history on, p stays in memory until the history is cleared.
  POINT* p = new POINT(position(0, 0, 0));
  POINT* q = point(1, 1, 1);
  PROBE_ATTRIB* probe = new PROBE_ATTRIB(q);
  // p was made with `new` and not with point(), because its block goes away with the history and
  // the fixture must not hold a pointer to it.
  ASSERT_TRUE(api_delete_entity(p).ok());
  static const struct {
    const char* name;
    bool listed;  // else: referred to by a probe
  } cases[] = {{"listed", true}, {"referred to", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ENTITY_LIST list;
    // In the first row the reference is null and p is listed itself; in the second only the
    // reference of the probe leads to p. Each row thus has a single cause of failure.
    probe->ref = c.listed ? nullptr : p;
    list.add(c.listed ? static_cast<ENTITY*>(p) : q);
    char* text = nullptr;
    size_t length = 0;
    outcome result = api_save_entity_list_text(list, 200, text, length);
    EXPECT_EQ(result.error_num(), KERNEL_SAVE_FAILED) << c.name;
    EXPECT_NE(error_text(result).find("no longer in the model"), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(text, nullptr) << c.name;
  }
  // Clearing the history frees p, so the reference to it is dropped first.
  probe->ref = nullptr;
  api_clear_history();
  history_set_enabled(false);
}

TEST_F(persist_test, UndoTakesARestoreBack) {
  history_set_enabled(true);
  POINT* p = point(3, 2, 1);
  new ATTRIB_GENERIC(p);
  ENTITY_LIST list;
  list.add(p);
  std::string text = save_text(list, 200);
  // Marks the state before the restore, so that the undo below takes back the restore and not the
  // making of p.
  ASSERT_TRUE(api_note_state().ok());
  ENTITY_LIST restored;
  ASSERT_TRUE(restore_text(text, restored).ok());
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  // The list keeps its pointers after the undo. They may still be asked because the history holds
  // the entities in memory until it is cleared.
  EXPECT_FALSE(restored[0]->is_alive());
  ASSERT_TRUE(api_redo().ok());
  EXPECT_TRUE(restored[0]->is_alive());
  // Redo brings back the same objects at the same addresses, with the link from point to attribute
  // intact.
  EXPECT_EQ(restored[0]->attrib(), restored[1]);
  adopt(restored);
  api_clear_history();
  history_set_enabled(false);
}

// While a save runs, its list keeps each entity's index in the entity; so
// do a copy's list and a construction log. What an earlier list left there
// must not change what a later save writes.
TEST_F(persist_test, WhatEarlierListsLeftInTheEntitiesChangesNoSave) {
  ENTITY_LIST tops;
  sample_model(tops);
  std::string expected[2];
  // Taken before any of the cases runs, in both formats, as the measure for all later saves.
  for (int f = 0; f < 2; ++f) expected[f] = save_data(tops, 200, formats[f]);
  // Two empty results would compare equal further down and hide a save that fails every time.
  ASSERT_FALSE(expected[0].empty());
  ASSERT_FALSE(expected[1].empty());

  static const struct {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and get the model as a
    // parameter. An ASSERT that fails inside one leaves only that lambda, and the loop goes on.
    void (*before)(const ENTITY_LIST& tops);
  } cases[] = {
      {"a save of the same entities in the other order",
       [](const ENTITY_LIST& tops) {
         // Numbers the second point 0 and the first 1, the reverse of what the expected texts
         // need.
         EXPECT_NE(save_text(std::vector<ENTITY*>{tops[1], tops[0]}, 200), "");
       }},
      {"a save of one attribute, which pulls in its owner's chain",
       [](const ENTITY_LIST& tops) {
         // Starts at the second attribute of the first point, so that the probe has index 0 and
         // its owner and siblings get indexes different from those of a normal save.
         EXPECT_NE(save_text(std::vector<ENTITY*>{tops[0]->attrib()->next()}, 200), "");
       }},
      {"a copy of the first point, which fails at the probe class that cannot be copied",
       [](const ENTITY_LIST& tops) {
         ENTITY* copy = nullptr;
         // The probe refers to the second point, and PROBE_ATTRIB::copy_scan adds that point to
         // the copy. Its chain ends in a NUV_PROBE_ATTRIB, which declares no copy functions of its
         // own, and there the copy fails.
         EXPECT_EQ(api_copy_entity(tops[0], copy).error_num(), KERNEL_BAD_ARGUMENT);
         EXPECT_EQ(copy, nullptr);
       }},
      {"a copy of a chain's attribute that has its own chain",
       [](const ENTITY_LIST& tops) {
         // The generic attribute that carries a probe and a generic one.
         ENTITY* copy = nullptr;
         outcome result = api_copy_entity(tops[0]->attrib(), copy);
         ASSERT_TRUE(result.ok()) << error_text(result);
         // The copy belongs to the caller; if it stayed, the fixture would find extra live blocks
         // at the end.
         EXPECT_TRUE(api_delete_entity(copy).ok());
       }},
      {"a save that fails after listing every entity of the model",
       [](const ENTITY_LIST& tops) {
         // With the history on, the deleted point stays in memory, so the reference to it can
         // still be followed during the save.
         history_set_enabled(true);
         POINT* gone = new POINT(position(0, 0, 0));
         ASSERT_TRUE(api_delete_entity(gone).ok());
         POINT* last = new POINT(position(4, 4, 4));
         PROBE_ATTRIB* probe = new PROBE_ATTRIB(last);
         probe->ref = gone;
         ENTITY_LIST list;
         list.add(tops[0]);
         list.add(tops[1]);
         // Listed last, after both points of the model, so that the model's entities have their
         // indexes from this save by the time it fails.
         list.add(last);
         char* text = nullptr;
         size_t length = 0;
         EXPECT_EQ(api_save_entity_list_data(list, 200, SAVE_FORMAT_BINARY, text, length)
                       .error_num(),
                   KERNEL_SAVE_FAILED);
         EXPECT_EQ(text, nullptr);
         EXPECT_TRUE(api_delete_entity(last).ok());
         // Run after `last` is deleted, so that the clearing frees both points made here and the
         // block count comes out even.
         api_clear_history();
         history_set_enabled(false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    c.before(tops);
    for (int f = 0; f < 2; ++f) EXPECT_EQ(save_data(tops, 200, formats[f]), expected[f]) << f;
  }
}

// Records the writers refuse to write are a fault of the class: the kernel
// stops with a message rather than write a file it cannot read.
TEST(persist_misuse, WriterRulesAreEnforced) {
  // In this style the child process runs the test binary anew up to the death test, instead of
  // going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // PROBE_ATTRIB::save turns each value into one broken rule: an integer written before the
  // identifier, level 3 in place of 2, or a missing save_end. Each message is matched as a pattern
  // anywhere in the error output.
  static const struct {
    const char* name;
    PROBE_ATTRIB::misuse misuse;
    const char* message;
  } cases[] = {
      {"field before the entity part", PROBE_ATTRIB::field_before_entity_part,
       "write_int called in the identifier chain"},
      {"level not one less", PROBE_ATTRIB::level_gap, "must be one less"},
      {"record not closed", PROBE_ATTRIB::no_save_end, "did not write one whole record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // The block runs in a child process. The leaked point and the changed save_misuse end with it,
    // so the next row starts from no_misuse again.
    EXPECT_DEATH(
        {
          POINT* p = new POINT(position(0, 0, 0));
          new PROBE_ATTRIB(p);
          PROBE_ATTRIB::save_misuse = c.misuse;
          ENTITY_LIST list;
          list.add(p);
          char* text = nullptr;
          size_t length = 0;
          api_save_entity_list_text(list, 200, text, length);
        },
        c.message)
        << c.name;
  }
}

}  // namespace
