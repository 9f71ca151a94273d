// The value tests that the named family's valued finds and removes share
// for reals, positions and vectors. Private to the component.
//
// Finite values match by the kernel's tolerance: two reals whose distance is
// strictly less than get_resmch(), two positions or vectors that the
// kernel's is_equal(given, stored) finds equal. A value that is not finite
// is a value of its own, which that tolerance cannot see (inf - inf and any
// difference with a NaN are NaN, and a NaN is less than nothing): an
// infinity matches the same infinity, and a NaN matches any NaN, whatever
// its sign and payload. A position or vector matches when each coordinate
// that is not finite on either side matches so, and is_equal finds the
// rest equal, asked with those coordinates set to 0 on both sides.
#pragma once

#include <cmath>

#include "kernel/geometry.hxx"

// Whether two reals, one of them at least not finite, are the same value.
inline bool ga_same_non_finite(double given, double stored) {
  if (std::isnan(given) || std::isnan(stored)) return std::isnan(given) && std::isnan(stored);
  return given == stored;  // an infinity equals only the same infinity
}

// The resolution is read anew for each pair, as the finds ask it for every
// attribute they test.
inline bool ga_reals_match(double given, double stored) {
  if (std::isfinite(given) && std::isfinite(stored))
    return std::fabs(stored - given) < get_resmch();
  return ga_same_non_finite(given, stored);
}

// Triple is position or vector.
template <class Triple>
bool ga_triples_match(const Triple& given, const Triple& stored) {
  double g[3] = {given.x(), given.y(), given.z()};
  double s[3] = {stored.x(), stored.y(), stored.z()};
  bool finite = true;
  for (int i = 0; i < 3; ++i) {
    if (std::isfinite(g[i]) && std::isfinite(s[i])) continue;
    if (!ga_same_non_finite(g[i], s[i])) return false;
    g[i] = 0.0;
    s[i] = 0.0;
    finite = false;
  }
  if (finite) return is_equal(given, stored) != 0;
  return is_equal(Triple(g[0], g[1], g[2]), Triple(s[0], s[1], s[2])) != 0;
}
