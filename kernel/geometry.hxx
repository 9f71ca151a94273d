// Points, directions and rigid/scaling transforms of model space.
//
// position and vector are plain values of three doubles. A transf maps
// positions affinely (linear part, then translation) and vectors by its
// linear part only. All of these are value types, free to copy and to use
// from any thread.
#pragma once

#include <cstdio>

#include "kernel_export.hxx"

class transf;

class KERNEL_API position {
 public:
  position() : c_{0.0, 0.0, 0.0} {}
  position(double x, double y, double z) : c_{x, y, z} {}

  double x() const { return c_[0]; }
  double y() const { return c_[1]; }
  double z() const { return c_[2]; }
  double coordinate(int i) const { return c_[i]; }
  void set_coordinate(int i, double v) { c_[i] = v; }

  // Moves the point by the transform: linear part, then translation.
  position& operator*=(const transf& t);

  // Writes the three coordinates to `fp` (nothing when fp is null).
  void debug(FILE* fp) const;

 private:
  double c_[3];
};

class KERNEL_API vector {
 public:
  vector() : c_{0.0, 0.0, 0.0} {}
  vector(double x, double y, double z) : c_{x, y, z} {}

  double x() const { return c_[0]; }
  double y() const { return c_[1]; }
  double z() const { return c_[2]; }
  double component(int i) const { return c_[i]; }
  void set_component(int i, double v) { c_[i] = v; }

  // Turns and scales the vector by the transform's linear part; a
  // translation does not change a vector.
  vector& operator*=(const transf& t);

  void debug(FILE* fp) const;

 private:
  double c_[3];
};

// An affine transform: a 3x3 linear part (rotation times uniform scale) and
// a translation. The default transform is the identity.
class KERNEL_API transf {
 public:
  transf();

  // Applies `first`, then `second`.
  friend KERNEL_API transf operator*(const transf& first, const transf& second);

  double matrix(int row, int col) const { return m_[row][col]; }
  const vector& translation() const { return t_; }
  double scaling() const { return scale_; }
  bool is_identity() const;

 private:
  friend KERNEL_API transf translate_transf(const vector& offset);
  friend KERNEL_API transf rotate_transf(double angle, const vector& axis);
  friend KERNEL_API transf scale_transf(double factor);
  double m_[3][3];
  vector t_;
  double scale_;
};

KERNEL_API transf operator*(const transf& first, const transf& second);
KERNEL_API transf translate_transf(const vector& offset);
// Rotation by `angle` radians about `axis` through the origin (right hand).
KERNEL_API transf rotate_transf(double angle, const vector& axis);
KERNEL_API transf scale_transf(double factor);

// Positions closer than the kernel's absolute resolution are equal.
KERNEL_API int is_equal(const position& a, const position& b);
// Vectors whose difference is shorter than the absolute resolution are equal.
KERNEL_API int is_equal(const vector& a, const vector& b);

// The absolute resolution used by is_equal.
KERNEL_API double get_resabs();
// The machine resolution: the smallest meaningful difference of two reals.
KERNEL_API double get_resmch();
