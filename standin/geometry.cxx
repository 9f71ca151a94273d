// Positions, vectors and affine transforms of model space.
#include "kernel/geometry.hxx"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "standin/internal.hxx"

namespace {

// Absolute distance in model units: both is_equal functions treat a smaller separation as none.
const double resabs = 1e-6;
// Tolerance for numbers near 0 or 1: matrix entries and offsets in is_identity, and the axis
// length in rotate_transf.
const double resmch = 1e-11;

void print_triple(const double c[3], FILE* fp) {
  if (fp == nullptr) return;
  char x[32], y[32], z[32];
  format_real(c[0], x, sizeof x);
  format_real(c[1], y, sizeof y);
  format_real(c[2], z, sizeof z);
  std::fprintf(fp, "(%s, %s, %s)", x, y, z);
}

}  // namespace

void format_real(double value, char* text, size_t size) {
  // The shortest of the usual precisions that reads back bit for bit.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, size, "%.*g", digits, value);
    // 0.1 returns at 15 digits as "0.1", while 0.1 + 0.2 needs all 17. NaN never compares equal,
    // even to itself, so it has its own test to stop at the first pass.
    if (std::strtod(text, nullptr) == value || std::isnan(value)) return;
  }
}

// The sums go to p first because each row reads all three old coordinates; writing c_ directly
// would feed new values into later rows.
position& position::operator*=(const transf& t) {
  double p[3];
  for (int row = 0; row < 3; ++row) {
    p[row] = t.translation().component(row);
    for (int col = 0; col < 3; ++col) p[row] += t.matrix(row, col) * c_[col];
  }
  for (int i = 0; i < 3; ++i) c_[i] = p[i];
  return *this;
}

void position::debug(FILE* fp) const { print_triple(c_, fp); }

// Only the matrix acts on a vector: a displacement between two points is unchanged when both are
// translated.
vector& vector::operator*=(const transf& t) {
  double v[3] = {0.0, 0.0, 0.0};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) v[row] += t.matrix(row, col) * c_[col];
  }
  for (int i = 0; i < 3; ++i) c_[i] = v[i];
  return *this;
}

void vector::debug(FILE* fp) const { print_triple(c_, fp); }

transf::transf() : m_{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, t_(), scale_(1.0) {}

// scale_ is not consulted, since scale_transf also puts its factor on the diagonal, where this
// test sees it.
bool transf::is_identity() const {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double expected = row == col ? 1.0 : 0.0;
      if (std::fabs(m_[row][col] - expected) > resmch) return false;
    }
    if (std::fabs(t_.component(row)) > resmch) return false;
  }
  return true;
}

// Order matters: moving by (1, 0, 0) and then scaling by 2 gives offset 0 + 2 * 1 = 2 in x, the
// reverse order 1 + 1 * 0 = 1.
transf operator*(const transf& first, const transf& second) {
  // Applying first then second: x -> S (F x + f) + s.
  transf result;
  for (int row = 0; row < 3; ++row) {
    double offset = second.t_.component(row);
    for (int col = 0; col < 3; ++col) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += second.m_[row][k] * first.m_[k][col];
      result.m_[row][col] = sum;
      offset += second.m_[row][col] * first.t_.component(col);
    }
    result.t_.set_component(row, offset);
  }
  result.scale_ = first.scale_ * second.scale_;
  return result;
}

transf translate_transf(const vector& offset) {
  transf result;
  result.t_ = offset;
  return result;
}

// The angle is in radians and the axis may have any length. A quarter turn about (0, 0, 2) gives k
// = (0, 0, 1), so entry [1][0] is 1 and x turns to y.
transf rotate_transf(double angle, const vector& axis) {
  transf result;
  double length = std::sqrt(axis.x() * axis.x() + axis.y() * axis.y() + axis.z() * axis.z());
  if (length < resmch) return result;  // no axis: no rotation
  double k[3] = {axis.x() / length, axis.y() / length, axis.z() / length};
  double c = std::cos(angle);
  double s = std::sin(angle);
  double one_minus_c = 1.0 - c;
  // Rodrigues: R = c I + s [k]x + (1 - c) k k^T.
  const double cross[3][3] = {{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      result.m_[row][col] =
          (row == col ? c : 0.0) + s * cross[row][col] + one_minus_c * k[row] * k[col];
    }
  }
  return result;
}

transf scale_transf(double factor) {
  transf result;
  for (int i = 0; i < 3; ++i) result.m_[i][i] = factor;
  result.scale_ = factor;
  return result;
}

// Offsets of 6e-7 in x and y are 8.5e-7 apart, hence equal; the same in z too makes 1.04e-6, hence
// not. Equality does not chain: a may equal b and b equal c while a and c differ.
int is_equal(const position& a, const position& b) {
  double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
  return std::sqrt(dx * dx + dy * dy + dz * dz) < resabs ? 1 : 0;
}

// The tolerance is not relative to length, so two vectors shorter than 5e-7 are equal whatever
// their directions.
int is_equal(const vector& a, const vector& b) {
  double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
  return std::sqrt(dx * dx + dy * dy + dz * dz) < resabs ? 1 : 0;
}

double get_resabs() { return resabs; }
double get_resmch() { return resmch; }
