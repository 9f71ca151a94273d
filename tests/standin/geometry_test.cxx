// Positions, vectors and transforms.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/geometry.hxx"
#include "standin/standin.hxx"
#include "tests/support/table_row.hxx"

namespace {

const double pi = 3.14159265358979323846;

void expect_near(const position& got, const position& want, const char* name) {
  EXPECT_NEAR(got.x(), want.x(), 1e-12) << name;
  EXPECT_NEAR(got.y(), want.y(), 1e-12) << name;
  EXPECT_NEAR(got.z(), want.z(), 1e-12) << name;
}

// In a product the left transform acts first. "Translate, then turn" takes the origin to (1, 0, 0)
// and then to (0, 1, 0); in the other order the turn leaves the origin alone and the result is (1,
// 0, 0).
TEST(GeometryTest, TransformsMovePositions) {
  static const struct {
    const char* name;
    transf t;
    position from;
    position to;
  } cases[] = {
      {"identity", transf(), position(1, 2, 3), position(1, 2, 3)},
      {"translation", translate_transf(vector(1, -2, 0.5)), position(1, 2, 3), position(2, 0, 3.5)},
      {"quarter turn about z", rotate_transf(pi / 2, vector(0, 0, 1)), position(1, 0, 0),
       position(0, 1, 0)},
      {"axis length does not matter", rotate_transf(pi / 2, vector(0, 0, 7)), position(0, 1, 0),
       position(-1, 0, 0)},
      {"half turn about x", rotate_transf(pi, vector(1, 0, 0)), position(0, 1, 2),
       position(0, -1, -2)},
      {"third turn about the diagonal", rotate_transf(2 * pi / 3, vector(1, 1, 1)),
       position(1, 0, 0), position(0, 1, 0)},
      {"scale", scale_transf(2), position(1, -2, 3), position(2, -4, 6)},
      {"translate, then turn", translate_transf(vector(1, 0, 0)) * rotate_transf(pi / 2, vector(0, 0, 1)),
       position(0, 0, 0), position(0, 1, 0)},
      {"turn, then translate", rotate_transf(pi / 2, vector(0, 0, 1)) * translate_transf(vector(1, 0, 0)),
       position(0, 0, 0), position(1, 0, 0)},
      {"scale, then translate", scale_transf(3) * translate_transf(vector(0, 0, 1)),
       position(1, 1, 1), position(3, 3, 4)},
      {"no axis: no turn", rotate_transf(1.0, vector(0, 0, 0)), position(1, 2, 3), position(1, 2, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // The rows are const and *= changes its left side in place, so each row moves a copy.
    position p = c.from;
    p *= c.t;
    expect_near(p, c.to, c.name);
  }
}

// The vector turns from (1, 0, 0) to (0, 1, 0), skips the shift by 5 and is doubled to (0, 2, 0).
// The shift itself is doubled to 10, because the scale comes after it in the product.
TEST(GeometryTest, VectorsIgnoreTheTranslation) {
  transf t = rotate_transf(pi / 2, vector(0, 0, 1)) * translate_transf(vector(5, 5, 5)) * scale_transf(2);
  vector v(1, 0, 0);
  v *= t;
  EXPECT_NEAR(v.x(), 0, 1e-12);
  EXPECT_NEAR(v.y(), 2, 1e-12);
  EXPECT_NEAR(v.z(), 0, 1e-12);
  EXPECT_DOUBLE_EQ(t.scaling(), 2.0);
  EXPECT_DOUBLE_EQ(t.translation().x(), 10.0) << "the later scale scales the translation";
}

TEST(GeometryTest, IdentityIsRecognised) {
  EXPECT_TRUE(transf().is_identity());
  // The two turns cancel only up to rounding, so the check needs a tolerance, yet one tight enough
  // that a shift of 1e-6 in the next line still counts as a change.
  EXPECT_TRUE((rotate_transf(0.5, vector(0, 1, 0)) * rotate_transf(-0.5, vector(0, 1, 0))).is_identity());
  EXPECT_FALSE(translate_transf(vector(0, 0, 1e-6)).is_identity());
  EXPECT_FALSE(scale_transf(1.001).is_identity());
}

// Two values are equal only when they differ by less than the resolution; a difference of exactly
// 1e-6 is already unequal. The vector check compares against zero, so its offset arrives exact,
// while the position check adds it to 3 and gets a rounded one.
TEST(GeometryTest, EqualityIsWithinTheAbsoluteResolution) {
  double r = get_resabs();
  EXPECT_DOUBLE_EQ(r, 1e-6);
  EXPECT_GT(r, get_resmch());
  static const struct {
    const char* name;
    double offset;
    int equal;
  } cases[] = {
      {"same", 0.0, 1},
      {"just under the resolution", 0.999e-6, 1},
      {"at the resolution", 1e-6, 0},
      {"beyond it", 2e-6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    EXPECT_EQ(is_equal(position(1, 2, 3), position(1, 2, 3 + c.offset)), c.equal) << c.name;
    EXPECT_EQ(is_equal(vector(0, c.offset, 0), vector(0, 0, 0)), c.equal) << c.name;
  }
}

TEST(GeometryTest, DebugPrintsTheCoordinatesSoTheyReadBack) {
  FILE* fp = kernel_text_stream_open();
  ASSERT_NE(fp, nullptr);
  // The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to read back,
  // while -0.5 must still print short.
  position(1, -0.5, 0.1 + 0.2).debug(fp);
  vector(1e-300, 2, 3).debug(fp);
  // A null stream must be accepted and must add nothing to the text compared below.
  position().debug(nullptr);
  char* text = kernel_text_stream_close(fp, nullptr);
  EXPECT_STREQ(text, "(1, -0.5, 0.30000000000000004)(1e-300, 2, 3)");
  // The closed stream's text belongs to the caller and is released with free.
  std::free(text);
}

}  // namespace
