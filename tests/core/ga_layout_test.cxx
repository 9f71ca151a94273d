// The size of every class whose fields an application reads is what a
// program compiled against the declared data model expects: each class is
// its kernel base followed by its declared fields, in their order and of
// their types. The mirrors below derive from the kernel bases and declare
// those fields, so they are laid out as such a program lays the class out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

struct generic_mirror : ATTRIB {};
struct gen_name_mirror : ATTRIB {
  split_action split;
  merge_action merge;
  trans_action trans;
  char* name;
};
struct gen_integer_mirror : gen_name_mirror {
  int value;
};
struct gen_real_mirror : gen_name_mirror {
  double value;
};
struct gen_string_mirror : gen_name_mirror {
  char* value;
};
struct gen_position_mirror : gen_name_mirror {
  position value;
};
struct gen_vector_mirror : gen_name_mirror {
  vector value;
};

struct named_mirror : ATTRIB_NUV {
  char* name;
};
struct named_int_mirror : named_mirror {
  int value;
};
struct named_logical_mirror : named_mirror {
  int value;
};
struct named_pos_mirror : named_mirror {
  position value;
};
struct named_real_mirror : named_mirror {
  double value;
};
struct named_string_mirror : named_mirror {
  char* value;
};
struct named_vec_mirror : named_mirror {
  vector value;
};

TEST(LayoutTest, EveryClassIsItsBaseAndItsDeclaredFields) {
  static const struct {
    const char* name;
    std::size_t size;
    std::size_t expected;
  } cases[] = {
      {"ATTRIB_GENERIC", sizeof(ATTRIB_GENERIC), sizeof(generic_mirror)},
      {"ATTRIB_GEN_NAME", sizeof(ATTRIB_GEN_NAME), sizeof(gen_name_mirror)},
      {"ATTRIB_GEN_INTEGER", sizeof(ATTRIB_GEN_INTEGER), sizeof(gen_integer_mirror)},
      {"ATTRIB_GEN_REAL", sizeof(ATTRIB_GEN_REAL), sizeof(gen_real_mirror)},
      {"ATTRIB_GEN_STRING", sizeof(ATTRIB_GEN_STRING), sizeof(gen_string_mirror)},
      {"ATTRIB_GEN_POSITION", sizeof(ATTRIB_GEN_POSITION), sizeof(gen_position_mirror)},
      {"ATTRIB_GEN_VECTOR", sizeof(ATTRIB_GEN_VECTOR), sizeof(gen_vector_mirror)},
      {"NAMED_ATTRIB", sizeof(NAMED_ATTRIB), sizeof(named_mirror)},
      {"NAMED_INT_ATTRIB", sizeof(NAMED_INT_ATTRIB), sizeof(named_int_mirror)},
      {"NAMED_LOGICAL_ATTRIB", sizeof(NAMED_LOGICAL_ATTRIB), sizeof(named_logical_mirror)},
      {"NAMED_POS_ATTRIB", sizeof(NAMED_POS_ATTRIB), sizeof(named_pos_mirror)},
      {"NAMED_REAL_ATTRIB", sizeof(NAMED_REAL_ATTRIB), sizeof(named_real_mirror)},
      {"NAMED_STRING_ATTRIB", sizeof(NAMED_STRING_ATTRIB), sizeof(named_string_mirror)},
      {"NAMED_VEC_ATTRIB", sizeof(NAMED_VEC_ATTRIB), sizeof(named_vec_mirror)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

// The field of type T that a program compiled against the data model
// reads `at` bytes into the instance `e`.
template <class T>
T field_at(const ENTITY* e, std::size_t at) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(e) + at, sizeof value);
  return value;
}

// The last field of each mirror below is a pointer, so it ends the
// instance: a program finds it sizeof(pointer) before the end.
template <class Mirror>
std::size_t last_pointer_at() {
  static_assert(alignof(Mirror) <= sizeof(char*), "no padding after the last pointer");
  return sizeof(Mirror) - sizeof(char*);
}

class LayoutFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api_initialize_generic_attributes().ok());
    owner_ = new POINT(position(0, 0, 0));
  }
  void TearDown() override {
    EXPECT_TRUE(api_delete_entity(owner_).ok());
    EXPECT_TRUE(api_terminate_generic_attributes().ok());
  }
  POINT* owner_ = nullptr;
};

// Such a program reads the actions, the names and the string values where
// the attributes keep them, a null one as null.
TEST_F(LayoutFieldsTest, AProgramReadsTheDeclaredFields) {
  for (const char* name : {"width", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    ATTRIB_GEN_STRING* s =
        new ATTRIB_GEN_STRING(owner_, name, name, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
    EXPECT_EQ(field_at<int>(s, sizeof(ATTRIB)), SPLIT_COPY);
    EXPECT_EQ(field_at<int>(s, sizeof(ATTRIB) + sizeof(int)), MERGE_KEEP_ALL);
    EXPECT_EQ(field_at<int>(s, sizeof(ATTRIB) + 2 * sizeof(int)), TRANS_APPLY);
    EXPECT_EQ(field_at<const char*>(s, last_pointer_at<gen_name_mirror>()), s->name());
    EXPECT_EQ(field_at<const char*>(s, last_pointer_at<gen_string_mirror>()), s->value());

    NAMED_STRING_ATTRIB* n = new NAMED_STRING_ATTRIB(owner_, name, name);
    EXPECT_EQ(field_at<const char*>(n, last_pointer_at<named_mirror>()), n->name());
    EXPECT_EQ(field_at<const char*>(n, last_pointer_at<named_string_mirror>()), n->value());
    if (name != nullptr) {
      EXPECT_STREQ(field_at<const char*>(s, last_pointer_at<gen_name_mirror>()), name);
      EXPECT_STREQ(field_at<const char*>(n, last_pointer_at<named_string_mirror>()), name);
    }
    s->lose();
    n->lose();
  }
}

}  // namespace
