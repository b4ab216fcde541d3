// SPDX-License-Identifier: MIT
// MPFR as the reference for crmath.h: correctly rounded e^x and ln x on the
// double grid (subnormals included), the exact error of an unrounded pair,
// and how close an exact value comes to a rounding boundary. Used by the MPFR
// tests and the sweep; each call sets MPFR's exponent range for itself, which
// MPFR keeps per thread.
#ifndef GRIT_TESTS_CRMATH_REFERENCE_H
#define GRIT_TESTS_CRMATH_REFERENCE_H

#include <mpfr.h>

#include <cmath>

namespace grit::test {

// The exponent range for the duration of one computation.
class MpfrRange {
 public:
  MpfrRange(mpfr_exp_t emin, mpfr_exp_t emax) : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~MpfrRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  MpfrRange(const MpfrRange &) = delete;
  MpfrRange &operator=(const MpfrRange &) = delete;

 private:
  mpfr_exp_t emin_, emax_;
};

// f(x) rounded to nearest on the grid of doubles: 53 bits, MPFR exponents
// -1073..1024 (values 2^-1074 to below 2^1024), subnormals rounded on their
// own grid.
inline double mpfrDouble(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  MpfrRange range(-1073, 1024);
  mpfr_t t;
  mpfr_init2(t, 53);
  mpfr_set_d(t, x, MPFR_RNDN);
  const int inexact = f(t, t, MPFR_RNDN);
  mpfr_subnormalize(t, inexact, MPFR_RNDN);
  const double y = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return y;
}

inline double mpfrExp(double x) { return mpfrDouble(x, mpfr_exp); }
inline double mpfrLog(double x) { return mpfrDouble(x, mpfr_log); }

// |hi + lo - v| for v = f(x) 2^-scale, exactly enough (at 320 bits), and the
// same relative to |v|.
struct ApproxError {
  double absolute;
  double relative;
};

inline ApproxError mpfrApproxError(double x, int32_t scale, double hi, double lo,
                                   int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  MpfrRange range(mpfr_get_emin_min(), mpfr_get_emax_max());
  mpfr_t v, a;
  mpfr_inits2(320, v, a, (mpfr_ptr)0);
  mpfr_set_d(v, x, MPFR_RNDN);
  f(v, v, MPFR_RNDN);
  mpfr_mul_2si(v, v, -scale, MPFR_RNDN);
  mpfr_set_d(a, hi, MPFR_RNDN);
  mpfr_add_d(a, a, lo, MPFR_RNDN);
  mpfr_sub(a, a, v, MPFR_RNDN);
  mpfr_abs(a, a, MPFR_RNDN);
  ApproxError e;
  e.absolute = mpfr_get_d(a, MPFR_RNDN);
  mpfr_div(a, a, v, MPFR_RNDN);
  e.relative = std::fabs(mpfr_get_d(a, MPFR_RNDN));
  mpfr_clears(v, a, (mpfr_ptr)0);
  return e;
}

// How many bits after the rounding bit of f(x) repeat it (a one followed by
// zeros, or a zero followed by ones): -log2 of the distance from the nearest
// midpoint between doubles, in units of the result's last place, less one.
// The larger, the closer the exact value comes to a rounding boundary.
inline double mpfrRunAfterRoundingBit(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  MpfrRange range(mpfr_get_emin_min(), mpfr_get_emax_max());
  mpfr_t y;
  mpfr_init2(y, 400);
  mpfr_set_d(y, x, MPFR_RNDN);
  f(y, y, MPFR_RNDN);
  mpfr_abs(y, y, MPFR_RNDN);
  // y lies in [2^(e-1), 2^e); its last place is 2^(e-53), or 2^-1074 below.
  long last = (long)mpfr_get_exp(y) - 53;
  if (last < -1074) last = -1074;
  mpfr_mul_2si(y, y, -last, MPFR_RNDN);
  mpfr_frac(y, y, MPFR_RNDN);
  mpfr_sub_d(y, y, 0.5, MPFR_RNDN);
  const double distance = std::fabs(mpfr_get_d(y, MPFR_RNDN));
  mpfr_clear(y);
  return -std::log2(distance) - 1.0;
}

}  // namespace grit::test

#endif  // GRIT_TESTS_CRMATH_REFERENCE_H
